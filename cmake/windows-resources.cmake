# brivane_windows_resources(<target> DESCRIPTION <text> [ICON])
# Gives a program of the Windows build its version resource (Brivane VPN,
# the project's version, <text> as the file description), the manifest of
# packaging/windows/brivane.manifest and, with ICON, the program's icon.
# Does nothing elsewhere.
function(brivane_windows_resources target)
  if(NOT WIN32)
    return()
  endif()
  cmake_parse_arguments(R "ICON" "DESCRIPTION" "" ${ARGN})
  set(dir "${PROJECT_SOURCE_DIR}/packaging/windows")
  get_target_property(BRIVANE_RC_NAME ${target} OUTPUT_NAME)
  if(NOT BRIVANE_RC_NAME)
    set(BRIVANE_RC_NAME ${target})
  endif()
  set(BRIVANE_RC_DESCRIPTION "${R_DESCRIPTION}")
  set(BRIVANE_RC_MANIFEST "${dir}/brivane.manifest")
  set(BRIVANE_RC_ICON "")
  if(R_ICON)
    set(BRIVANE_RC_ICON "1 ICON \"${dir}/brivane-vpn.ico\"")
  endif()
  set(rc "${CMAKE_CURRENT_BINARY_DIR}/${target}-resources.rc")
  configure_file("${dir}/resources.rc.in" "${rc}" @ONLY)
  target_sources(${target} PRIVATE "${rc}")
  set_property(SOURCE "${rc}" APPEND PROPERTY OBJECT_DEPENDS
               "${dir}/brivane.manifest" "${dir}/brivane-vpn.ico")
endfunction()

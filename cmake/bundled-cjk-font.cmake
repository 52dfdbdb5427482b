# The CJK face the client's own texts are drawn in, cut down at build time to
# the characters those texts use (tools/fonts/subset_cjk_font.py) and put
# into the target's resources as :/fonts/BrivaneSansCJKSC-{Regular,Bold}.otf.
# A few hundred glyphs open and draw at once, where the system's collection
# of five languages in one file costs the first frame its parsing and megabytes
# of resident memory. Beside it a second cut, the common characters
# (GB 2312's first level and symbols), :/fonts/BrivaneSansCJKSCCommon-*.otf,
# for what the service sends (plan and node names, announcements); only
# text beyond both falls back to the system face (src/bundled_cjk_font.cpp).
# Needs the system's "Noto Sans CJK SC" and fontTools (python3-fonttools);
# without either the client uses the system face alone.
function(brivane_bundled_cjk_font target)
  set(family "Noto Sans CJK SC")
  find_program(BRIVANE_FONTCONFIG_MATCH fc-match)
  if(NOT EXISTS /usr/bin/python3 OR NOT BRIVANE_FONTCONFIG_MATCH)
    message(STATUS "Bundled CJK face: off (no /usr/bin/python3 or fc-match)")
    return()
  endif()
  execute_process(COMMAND /usr/bin/python3 -c "import fontTools.subset"
                  RESULT_VARIABLE no_fonttools OUTPUT_QUIET ERROR_QUIET)
  if(no_fonttools)
    message(STATUS "Bundled CJK face: off (python3-fonttools is not installed)")
    return()
  endif()
  set(outputs)
  set(files)
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS
       ${PROJECT_SOURCE_DIR}/src/*.qml ${PROJECT_SOURCE_DIR}/src/*.cpp ${PROJECT_SOURCE_DIR}/src/*.h)
  foreach(weight Regular Bold)
    execute_process(COMMAND ${BRIVANE_FONTCONFIG_MATCH} -f "%{file}|%{family}" "${family}:style=${weight}"
                    OUTPUT_VARIABLE match OUTPUT_STRIP_TRAILING_WHITESPACE)
    string(REPLACE "|" ";" match "${match}")
    list(GET match 0 collection)
    if(NOT match MATCHES "${family}" OR NOT EXISTS "${collection}")
      message(STATUS "Bundled CJK face: off (no ${family} ${weight} on this system)")
      return()
    endif()
    set(out ${CMAKE_CURRENT_BINARY_DIR}/fonts/BrivaneSansCJKSC-${weight}.otf)
    add_custom_command(
      OUTPUT ${out}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_CURRENT_BINARY_DIR}/fonts
      COMMAND /usr/bin/python3 ${PROJECT_SOURCE_DIR}/tools/fonts/subset_cjk_font.py
              ${collection} ${family} ${weight} "Brivane Sans CJK SC" ${out} ${sources}
      DEPENDS ${PROJECT_SOURCE_DIR}/tools/fonts/subset_cjk_font.py ${sources}
      COMMENT "Cutting ${family} ${weight} down to the client's texts"
      VERBATIM)
    set(common ${CMAKE_CURRENT_BINARY_DIR}/fonts/BrivaneSansCJKSCCommon-${weight}.otf)
    add_custom_command(
      OUTPUT ${common}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_CURRENT_BINARY_DIR}/fonts
      COMMAND /usr/bin/python3 ${PROJECT_SOURCE_DIR}/tools/fonts/subset_cjk_font.py --common
              ${collection} ${family} ${weight} "Brivane Sans CJK SC Common" ${common}
      DEPENDS ${PROJECT_SOURCE_DIR}/tools/fonts/subset_cjk_font.py
      COMMENT "Cutting ${family} ${weight} down to the common characters"
      VERBATIM)
    list(APPEND outputs ${out} ${common})
  endforeach()
  # Uncompressed, so that the faces are read in place (src/bundled_cjk_font.cpp).
  qt_add_resources(${target} brivane_bundled_cjk_font
                   PREFIX /fonts BASE ${CMAKE_CURRENT_BINARY_DIR}/fonts FILES ${outputs}
                   OPTIONS --no-compress)
  message(STATUS "Bundled CJK face: from ${collection}")
endfunction()

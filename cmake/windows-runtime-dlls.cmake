# Run at install time (install(SCRIPT), cmake/windows-deploy.cmake): installs
# into CMAKE_INSTALL_PREFIX every DLL that BRIVANE_BINARIES import, and the
# ones those import in turn, found in BRIVANE_DLL_FOLDERS (Qt's, qtkeychain's,
# the compiler's runtime). A DLL in none of them is Windows' own (kernel32,
# user32 ...) and stays where Windows keeps it. Names are compared ignoring
# case, as Windows does: import tables name "KERNEL32.dll" and "Qt6Core.dll"
# alike. The imports are read with objdump (BRIVANE_OBJDUMP).

foreach(folder IN LISTS BRIVANE_DLL_FOLDERS)
  file(GLOB dlls LIST_DIRECTORIES false "${folder}/*")
  foreach(dll IN LISTS dlls)
    get_filename_component(name "${dll}" NAME)
    string(TOLOWER "${name}" name)
    if(name MATCHES "\\.dll$" AND NOT DEFINED "brivane_dll_${name}")
      set("brivane_dll_${name}" "${dll}")
    endif()
  endforeach()
endforeach()

set(pending ${BRIVANE_BINARIES})
set(seen "")
while(pending)
  list(POP_FRONT pending binary)
  execute_process(COMMAND "${BRIVANE_OBJDUMP}" -p "${binary}"
                  OUTPUT_VARIABLE dump RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${BRIVANE_OBJDUMP} cannot read ${binary}")
  endif()
  string(REGEX MATCHALL "DLL Name: [^\n]+" imports "${dump}")
  foreach(import IN LISTS imports)
    string(REGEX REPLACE "^DLL Name: " "" name "${import}")
    string(STRIP "${name}" name)
    string(TOLOWER "${name}" name)
    list(FIND seen "${name}" at)
    if(at GREATER -1 OR NOT DEFINED "brivane_dll_${name}")
      continue()
    endif()
    list(APPEND seen "${name}")
    list(APPEND pending "${brivane_dll_${name}}")
    file(INSTALL "${brivane_dll_${name}}" DESTINATION "${CMAKE_INSTALL_PREFIX}")
  endforeach()
endwhile()

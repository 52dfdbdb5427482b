# brivane_mingw_runtime_folders(<variable>)
# The folders that hold the MinGW-w64 compiler's runtime DLLs (libstdc++,
# libgcc_s, libwinpthread), as the compiler itself names them; empty for
# other compilers.
function(brivane_mingw_runtime_folders variable)
  set(folders "")
  foreach(runtime libstdc++-6.dll libgcc_s_seh-1.dll libwinpthread-1.dll)
    execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${runtime}
                    OUTPUT_VARIABLE found OUTPUT_STRIP_TRAILING_WHITESPACE)
    if(IS_ABSOLUTE "${found}")
      get_filename_component(folder "${found}" DIRECTORY)
      file(REAL_PATH "${folder}" folder)
      list(APPEND folders "${folder}")
    endif()
  endforeach()
  list(REMOVE_DUPLICATES folders)
  set(${variable} "${folders}" PARENT_SCOPE)
endfunction()

# Cross-compiles for 64-bit Windows with Debian's MinGW-w64 compilers of the
# posix thread model (g++-mingw-w64-x86-64-posix; the win32 model has no
# std::thread). scripts/windows-toolchain builds Qt, QCoro and qtkeychain with
# it; the client is built against that prefix the same way:
#
#   cmake -S . -B build-windows -G Ninja \
#         -DCMAKE_TOOLCHAIN_FILE=cmake/windows-toolchain.cmake \
#         -DCMAKE_PREFIX_PATH="$(scripts/windows-toolchain)" -DQT_HOST_PATH=/usr
#
# Libraries, headers and CMake packages are searched only below the MinGW
# sysroot and below the folders named in CMAKE_PREFIX_PATH or
# BRIVANE_WINDOWS_PREFIX; programs (moc, rcc, ...) only on the build machine.

set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR AMD64)

set(BRIVANE_MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${BRIVANE_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${BRIVANE_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${BRIVANE_MINGW_TRIPLE}-windres)

# An extra root for the libraries built by scripts/windows-toolchain (also
# taken from CMAKE_PREFIX_PATH, so naming the prefix there is enough).
set(BRIVANE_WINDOWS_PREFIX "" CACHE PATH "Folder with Windows libraries (Qt, QCoro, qtkeychain) to search besides the MinGW sysroot")

set(CMAKE_FIND_ROOT_PATH /usr/${BRIVANE_MINGW_TRIPLE})
foreach(_brivane_root IN LISTS BRIVANE_WINDOWS_PREFIX CMAKE_PREFIX_PATH)
  if(_brivane_root)
    list(APPEND CMAKE_FIND_ROOT_PATH "${_brivane_root}")
  endif()
endforeach()
list(REMOVE_DUPLICATES CMAKE_FIND_ROOT_PATH)

set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Debian's host Qt keeps its CMake packages (Qt6CoreTools with moc and rcc)
# in the multiarch folder, not in ${QT_HOST_PATH}/lib/cmake.
if(QT_HOST_PATH AND NOT QT_HOST_PATH_CMAKE_DIR AND EXISTS "${QT_HOST_PATH}/lib/x86_64-linux-gnu/cmake/Qt6HostInfo")
  set(QT_HOST_PATH_CMAKE_DIR "${QT_HOST_PATH}/lib/x86_64-linux-gnu/cmake" CACHE PATH "CMake packages of the host Qt")
endif()

# Keep the settings in try_compile() projects, which read this file again.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES BRIVANE_WINDOWS_PREFIX)

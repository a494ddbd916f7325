# Cross-compiles for 64-bit Windows with Debian's MinGW-w64 (POSIX threads,
# so that std::thread and std::mutex exist), and runs the results under Wine:
# ctest and try_run start the .exe files through scripts/wine-run.sh.
#
# The libraries Debian does not carry for MinGW-w64 (libjpeg-turbo, libpng,
# OpenCV, Qt) are built by scripts/windows-libs.sh, with this very file, into
# a prefix outside the checkout; `scripts/windows-libs.sh --print-prefix`
# names it. Pass it as -DWENDREL_WINDOWS_PREFIX=<prefix> (or in the
# environment variable of the same name) and find_package() looks there as
# well as in Debian's MinGW-w64 folder.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(_wendrel_triple x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${_wendrel_triple}-gcc-posix)
set(CMAKE_CXX_COMPILER ${_wendrel_triple}-g++-posix)
set(CMAKE_RC_COMPILER ${_wendrel_triple}-windres)

if(NOT WENDREL_WINDOWS_PREFIX AND DEFINED ENV{WENDREL_WINDOWS_PREFIX})
  set(WENDREL_WINDOWS_PREFIX "$ENV{WENDREL_WINDOWS_PREFIX}")
endif()
# try_compile() projects read this file again, without the caller's cache.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES WENDREL_WINDOWS_PREFIX)

# Libraries and headers of the target only; programs of the build machine.
set(CMAKE_FIND_ROOT_PATH /usr/${_wendrel_triple})
if(WENDREL_WINDOWS_PREFIX)
  list(APPEND CMAKE_FIND_ROOT_PATH "${WENDREL_WINDOWS_PREFIX}")
endif()
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/../scripts/wine-run.sh)

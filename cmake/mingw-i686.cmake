# Cross build of the 32-bit Windows library (KOVLib.dll) with Debian's
# MinGW-w64 i686 toolchain (package g++-mingw-w64-i686). The win32-thread
# variant of the compiler is used: with it the statically linked C++ runtime
# needs nothing beyond KERNEL32 and msvcrt.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)

set(KOV_MINGW_PREFIX i686-w64-mingw32)
find_program(KOV_MINGW_CXX NAMES ${KOV_MINGW_PREFIX}-g++-win32 ${KOV_MINGW_PREFIX}-g++)
find_program(KOV_MINGW_CC NAMES ${KOV_MINGW_PREFIX}-gcc-win32 ${KOV_MINGW_PREFIX}-gcc)
set(CMAKE_C_COMPILER ${KOV_MINGW_CC})
set(CMAKE_CXX_COMPILER ${KOV_MINGW_CXX})
set(CMAKE_RC_COMPILER ${KOV_MINGW_PREFIX}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${KOV_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

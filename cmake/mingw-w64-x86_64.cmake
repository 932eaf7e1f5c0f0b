# Cross-builds the native Windows (x86-64) kxr2.exe on Debian with mingw-w64,
# and runs the cross-built tests under wine:
#
#   cmake -S . -B build-win -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake
#
# The -posix compilers are the ones with std::thread; everything is linked
# statically, so kxr2.exe needs no DLL beside it (it imports only system
# DLLs such as KERNEL32, ole32 and msvcrt).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)

set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

# Debian's 64-bit wine loader runs the cross-built test programs (test
# discovery and the tests themselves). Without wine the tree still builds.
find_program(KXR2_WINE64 wine64 PATHS /usr/lib/wine NO_DEFAULT_PATH)
if(NOT KXR2_WINE64)
  find_program(KXR2_WINE64 wine64)
endif()
if(KXR2_WINE64)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${KXR2_WINE64})
endif()

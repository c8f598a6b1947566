# Cross build for 64-bit Windows with the distribution's MinGW-w64 toolchain:
#   cmake -S . -B build/windows -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake -DBUILD_TESTING=OFF
# The runtime is linked statically, so the .exe files need no DLLs beside them.
# A Release build (the default for Windows) is linked stripped: the debug
# information of the static runtime alone would make each .exe megabytes.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(SNDTOOLS_MINGW_TRIPLET x86_64-w64-mingw32)
# Either thread flavour of the compiler will do; the tools start no threads.
find_program(CMAKE_CXX_COMPILER NAMES ${SNDTOOLS_MINGW_TRIPLET}-g++-posix ${SNDTOOLS_MINGW_TRIPLET}-g++
             ${SNDTOOLS_MINGW_TRIPLET}-g++-win32 REQUIRED)
find_program(CMAKE_C_COMPILER NAMES ${SNDTOOLS_MINGW_TRIPLET}-gcc-posix ${SNDTOOLS_MINGW_TRIPLET}-gcc
             ${SNDTOOLS_MINGW_TRIPLET}-gcc-win32 REQUIRED)
find_program(CMAKE_RC_COMPILER NAMES ${SNDTOOLS_MINGW_TRIPLET}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${SNDTOOLS_MINGW_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
set(CMAKE_EXE_LINKER_FLAGS_RELEASE_INIT "-s")
set(CMAKE_EXE_LINKER_FLAGS_MINSIZEREL_INIT "-s")

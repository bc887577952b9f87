# Cross build for 64-bit Windows with MinGW-w64 (Debian's g++-mingw-w64-x86-64):
#   cmake -S . -B build-win -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake
# The Windows programs the build makes (the tests) run under Wine, in a Wine
# prefix of the build's own, so CTest works on a machine with no Windows.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(DVEDIT_MINGW_PREFIX x86_64-w64-mingw32)
# The posix thread model: GoogleTest needs std::mutex, which this GCC has
# only there.  Linked statically (below), winpthread adds no DLL.
find_program(CMAKE_C_COMPILER NAMES ${DVEDIT_MINGW_PREFIX}-gcc-posix ${DVEDIT_MINGW_PREFIX}-gcc REQUIRED)
find_program(CMAKE_CXX_COMPILER NAMES ${DVEDIT_MINGW_PREFIX}-g++-posix ${DVEDIT_MINGW_PREFIX}-g++ REQUIRED)
find_program(CMAKE_RC_COMPILER NAMES ${DVEDIT_MINGW_PREFIX}-windres)
find_program(DVEDIT_OBJDUMP NAMES ${DVEDIT_MINGW_PREFIX}-objdump)

set(CMAKE_FIND_ROOT_PATH /usr/${DVEDIT_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Everything linked in: the program needs no DLL beyond Windows' own.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

# Debian's wine64 keeps its loader off PATH.
find_program(DVEDIT_WINE NAMES wine64 wine PATHS /usr/lib/wine /usr/lib64/wine /opt/wine-stable/bin)
find_program(DVEDIT_WINESERVER NAMES wineserver PATHS /usr/lib/wine /usr/lib64/wine /opt/wine-stable/bin)
if(DVEDIT_WINE)
  set(DVEDIT_WINEPREFIX ${CMAKE_BINARY_DIR}/wineprefix)
  # No Mono or Gecko installer dialogs when the prefix is made.
  set(DVEDIT_WINE_ENV WINEPREFIX=${DVEDIT_WINEPREFIX} WINEDEBUG=-all WINEDLLOVERRIDES=mscoree,mshtml=)
  set(CMAKE_CROSSCOMPILING_EMULATOR /usr/bin/env ${DVEDIT_WINE_ENV} ${DVEDIT_WINE})
endif()

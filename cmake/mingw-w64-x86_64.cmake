# Cross toolchain: Debian's MinGW-w64 GCC (posix threads) for Windows x86-64; programs built with
# it run here under wine64 (tests through ctest, via the cross-compiling emulator).
# BRELVIX_WIN_PREFIX: the prefixes that scripts/windows/build-deps.sh prints (static libcurl and
# the full cpp-httplib header), searched as extra find roots.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(TOOLCHAIN_PREFIX x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${TOOLCHAIN_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${TOOLCHAIN_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${TOOLCHAIN_PREFIX}-windres)
# Try-compile projects see the same prefixes.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES BRELVIX_WIN_PREFIX BRELVIX_NO_EMULATOR)
set(CMAKE_FIND_ROOT_PATH /usr/${TOOLCHAIN_PREFIX} ${BRELVIX_WIN_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# One self-contained .exe: libgcc, libstdc++ and winpthread linked in.
# GCC 12 + C++23 + static libstdc++: std::type_info::operator== is defined twice at -O0 (GCC PR 110572).
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -Wl,--allow-multiple-definition")
set(PKG_CONFIG_EXECUTABLE ${TOOLCHAIN_PREFIX}-pkg-config CACHE FILEPATH "")
# Libraries built with this file (curl) need no emulator: their configure checks only compile.
if(NOT BRELVIX_NO_EMULATOR)
  find_program(WINE64 NAMES wine64 PATHS /usr/lib/wine /usr/bin NO_DEFAULT_PATH)
  if(WINE64)
    set(CMAKE_CROSSCOMPILING_EMULATOR ${WINE64})
  endif()
endif()

# Cross build for Windows x64 with Debian's mingw-w64 (the posix-threads
# variant, so std::thread and std::mutex are available) and windres for the
# resource script. Test executables run under Wine, which CTest uses as the
# emulator for every test command that names a target built here.
#
#   cmake -S . -B build-win -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake

set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR AMD64)

set(KEVRA_MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${KEVRA_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${KEVRA_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${KEVRA_MINGW_TRIPLE}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${KEVRA_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The C and C++ runtimes (libgcc, libstdc++, winpthread) are linked into every
# module and executable, so that nothing needs a MinGW DLL at run time: the
# effect must load in a host that ships none of them.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
# The shipped module carries no symbols: a release Kevra.aex is what users install.
set(CMAKE_MODULE_LINKER_FLAGS_RELEASE_INIT "-s")

# Wine: Debian's wine64 loader (the wine wrapper only adds a hint about a
# missing 32-bit wine). The prefix lives in the build tree so runs do not
# depend on, or touch, the user's ~/.wine; scripts/test-windows.sh creates it
# once before the tests run. Mono and Gecko are disabled: no installer dialog
# can appear on a machine without a display.
find_program(KEVRA_WINE NAMES wine64 wine PATHS /usr/lib/wine /usr/lib64/wine)
if(NOT KEVRA_WINE)
  message(FATAL_ERROR "Wine not found: install the Debian packages wine and wine64")
endif()
set(KEVRA_WINEPREFIX "${CMAKE_BINARY_DIR}/wineprefix" CACHE PATH "Wine prefix the tests run in")
set(CMAKE_CROSSCOMPILING_EMULATOR
    env "WINEPREFIX=${KEVRA_WINEPREFIX}" WINEDEBUG=-all "WINEDLLOVERRIDES=mscoree,mshtml=" ${KEVRA_WINE})

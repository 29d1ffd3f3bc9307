# SPDX-License-Identifier: MIT
# Cross-builds KORVEN for 64-bit Windows with Debian's mingw-w64 (g++-mingw-w64-x86-64-posix:
# the POSIX-threads flavour, whose C++ library has std::thread and std::mutex, which
# GoogleTest needs). The programs are console programs linked statically, so that a
# sysop copies korven.exe alone into the board's folder; the suite and the sample board
# run under wine, which needs no binfmt entry.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)

# Libraries and packages come from the target's tree (and from any prefix built for it and
# named in CMAKE_FIND_ROOT_PATH); programs from the host.
list(APPEND CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Every program carries its C and C++ runtime and the threads library: no DLL beside it.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

# ctest and the test discovery run the target's programs through wine. The caller
# chooses the wine prefix (WINEPREFIX) and quiets wine's own messages (WINEDEBUG=-all).
set(CMAKE_CROSSCOMPILING_EMULATOR wine)

# SPDX-License-Identifier: MIT
# Builds KORVEN for 32-bit x86 Linux (i386, an old PC's system) with Debian's
# g++-i686-linux-gnu. Debian's g++-multilib (g++ -m32) would do the same, but it conflicts
# with the cross-compilers of the other targets; this compiler installs beside them. An
# x86-64 kernel runs the programs as they are: no emulator.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR i686)
set(CMAKE_CXX_COMPILER i686-linux-gnu-g++)
set(CMAKE_C_COMPILER i686-linux-gnu-gcc)

# A 32-bit C library keeps file offsets and times in 32 bits unless asked: the log's size
# would stop at 2 GiB and the clock in January 2038. Everything built with this file, the
# suite's GoogleTest too, asks for 64 bits of both.
set(CMAKE_C_FLAGS_INIT "-D_FILE_OFFSET_BITS=64 -D_TIME_BITS=64")
set(CMAKE_CXX_FLAGS_INIT "-D_FILE_OFFSET_BITS=64 -D_TIME_BITS=64")

# Libraries and packages come from the target's tree (and from any prefix built for it and
# named in CMAKE_FIND_ROOT_PATH); programs from the host.
list(APPEND CMAKE_FIND_ROOT_PATH /usr/i686-linux-gnu)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

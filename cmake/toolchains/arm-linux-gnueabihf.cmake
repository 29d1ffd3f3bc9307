# SPDX-License-Identifier: MIT
# Cross-builds KORVEN for 32-bit ARM Linux with hardware floating point (armhf, as Raspberry
# Pi OS 32-bit) with Debian's g++-arm-linux-gnueabihf. The suite and the sample board run
# under qemu-user (qemu-arm-static), which needs no binfmt entry.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR arm)
set(CMAKE_CXX_COMPILER arm-linux-gnueabihf-g++)
set(CMAKE_C_COMPILER arm-linux-gnueabihf-gcc)

# A 32-bit C library keeps file offsets and times in 32 bits unless asked: the log's size
# would stop at 2 GiB and the clock in January 2038. Everything built with this file, the
# suite's GoogleTest too, asks for 64 bits of both.
set(CMAKE_C_FLAGS_INIT "-D_FILE_OFFSET_BITS=64 -D_TIME_BITS=64")
set(CMAKE_CXX_FLAGS_INIT "-D_FILE_OFFSET_BITS=64 -D_TIME_BITS=64")

# Libraries and packages come from the target's tree (and from any prefix built for it and
# named in CMAKE_FIND_ROOT_PATH); programs from the host.
list(APPEND CMAKE_FIND_ROOT_PATH /usr/arm-linux-gnueabihf)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# ctest and the test discovery run the target's programs through the emulator. A static
# build needs no prefix for the target's loader; and with a prefix the emulator looks up
# every absolute path there first, "/" itself among them.
if(CMAKE_EXE_LINKER_FLAGS MATCHES "(^| )-static( |$)")
  set(CMAKE_CROSSCOMPILING_EMULATOR qemu-arm-static)
else()
  set(CMAKE_CROSSCOMPILING_EMULATOR qemu-arm-static -L /usr/arm-linux-gnueabihf)
endif()

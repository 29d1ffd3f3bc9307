# SPDX-License-Identifier: MIT
# Cross-builds KORVEN for s390x Linux with Debian's g++-s390x-linux-gnu. The suite and the
# sample board run under qemu-user (qemu-s390x-static), which needs no binfmt entry.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR s390x)
set(CMAKE_CXX_COMPILER s390x-linux-gnu-g++)
set(CMAKE_C_COMPILER s390x-linux-gnu-gcc)

# Libraries and packages come from the target's tree (and from any prefix built for it and
# named in CMAKE_FIND_ROOT_PATH); programs from the host.
list(APPEND CMAKE_FIND_ROOT_PATH /usr/s390x-linux-gnu)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# ctest and the test discovery run the target's programs through the emulator. A static
# build needs no prefix for the target's loader; and with a prefix the emulator looks up
# every absolute path there first, "/" itself among them.
if(CMAKE_EXE_LINKER_FLAGS MATCHES "(^| )-static( |$)")
  set(CMAKE_CROSSCOMPILING_EMULATOR qemu-s390x-static)
else()
  set(CMAKE_CROSSCOMPILING_EMULATOR qemu-s390x-static -L /usr/s390x-linux-gnu)
endif()

# SPDX-License-Identifier: MIT
# Builds KORVEN with clang and LLVM's C++ library (libc++, with libc++abi) instead of
# libstdc++: the standard library's implementation-defined corners must not show in any
# file KORVEN writes. Everything linked in, GoogleTest too, must be built the same way.
set(CMAKE_C_COMPILER clang)
set(CMAKE_CXX_COMPILER clang++)
set(CMAKE_CXX_FLAGS_INIT "-stdlib=libc++")
# Debian's libc++.a carries libc++abi: a statically linked program needs nothing more, and
# adding the shared libc++abi would bring LLVM's unwinder beside libgcc's.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-stdlib=libc++")

# SPDX-License-Identifier: MIT
# The newcomer's commands. Everything is built with CMake presets into build/.
FUZZ_SECONDS ?= 60
# The other machines and C++ libraries `make ports` builds for and runs the suite with.
PORTS ?= aarch64 s390x libcxx windows

.PHONY: all test release package deb anywhere demo asan fuzz bench ports install clean

all:
	cmake --preset default
	cmake --build --preset default

test: all
	ctest --preset default

# The optimised build a distribution makes, with g++ and with clang, and its suite.
release:
	cmake --preset release-gcc
	cmake --build --preset release-gcc
	ctest --preset release-gcc
	cmake --preset release-clang
	cmake --build --preset release-clang
	ctest --preset release-clang

# A packager's plain build without GoogleTest, installed into a staging folder.
package:
	./.ci/package

# The Debian package from packaging/debian, checked by lintian, left in build/deb.
deb:
	./packaging/deb.sh

# The suite from a clone in a private folder as root, and as an unprivileged user.
anywhere:
	./.ci/anywhere

demo: all
	./examples/demo.sh build/default

asan:
	cmake --preset asan
	cmake --build --preset asan
	ctest --preset asan

fuzz:
	cmake --preset fuzz
	cmake --build --preset fuzz
	./fuzz/run.sh build/fuzz $(FUZZ_SECONDS)

bench:
	cmake --preset bench
	cmake --build --preset bench
	./bench/compare.sh build/bench

ports:
	./ports/run.sh $(PORTS)

install: all
	cmake --install build/default $(if $(PREFIX),--prefix $(PREFIX))

clean:
	rm -rf build scratch

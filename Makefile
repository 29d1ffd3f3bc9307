# SPDX-License-Identifier: MIT
# The newcomer's commands. Everything is built with CMake presets into build/.
FUZZ_SECONDS ?= 60
# A compiler named in CXX (CXX=clang++ make demo) builds the default and install builds;
# without one the default build uses its preset's g++. The other presets name their own.
ifneq ($(origin CXX),default)
COMPILER := -DCMAKE_CXX_COMPILER=$(CXX)
endif
# What the demo runs: the programs, not the suite.
DEMO_PROGRAMS = korven korven-dos korven-view korven-mkboard
# The other machines and C++ libraries `make ports` builds for and runs the suite with.
PORTS ?= aarch64 s390x armhf i386 libcxx windows

.PHONY: all test release package deb anywhere demo asan fuzz bench ports install uninstall clean

all:
	cmake --preset default $(COMPILER)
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

demo:
	cmake --preset default $(COMPILER)
	cmake --build --preset default --target $(DEMO_PROGRAMS)
	./examples/demo.sh build/default

asan:
	cmake --preset asan
	cmake --build --preset asan
	ctest --preset asan

fuzz:
	cmake --preset fuzz
	cmake --build --preset fuzz
	./fuzz/run.sh build/fuzz $(FUZZ_SECONDS)

# The presets' static build against the yardstick, then a plain `cmake` Release build's
# programs (the options' defaults, as one builds without a preset) against the same one.
bench:
	cmake --preset bench
	cmake --build --preset bench
	cmake -S . -B build/bench-plain -G Ninja -DCMAKE_BUILD_TYPE=Release -DKORVEN_TESTS=OFF $(COMPILER)
	cmake --build build/bench-plain --target korven korven-dos
	./bench/compare.sh build/bench
	./bench/compare.sh build/bench 40 build/bench-plain

ports:
	./ports/run.sh $(PORTS)

# A stripped Release build of its own, without the suite, korven and korven-dos linked
# static-PIE; DESTDIR stages it. CMake lists what it put in build/install/install_manifest.txt.
install:
	cmake --preset install $(COMPILER)
	cmake --build --preset install
	cmake --install build/install --strip $(if $(PREFIX),--prefix $(PREFIX))

# Removes each file that the last make install put, as listed in
# build/install/install_manifest.txt, below the same DESTDIR (give it again); folders stay.
MANIFEST = build/install/install_manifest.txt
uninstall:
	@test -f $(MANIFEST) || { echo "uninstall: no $(MANIFEST): nothing was installed from this tree" >&2; exit 1; }
	@while IFS= read -r file || [ -n "$$file" ]; do \
	  file="$(DESTDIR)$$file"; \
	  if [ -e "$$file" ] || [ -L "$$file" ]; then rm -f -- "$$file" && echo "removed $$file"; fi; \
	done < $(MANIFEST)
	@rm -f $(MANIFEST)

clean:
	rm -rf build scratch

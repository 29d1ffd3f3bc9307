# The newcomer's commands. Everything is built with CMake presets into build/.
FUZZ_SECONDS ?= 60
# The other machines and C++ libraries `make ports` builds for and runs the suite with.
PORTS ?= aarch64 s390x libcxx

.PHONY: all test demo asan fuzz bench ports install clean

all:
	cmake --preset default
	cmake --build --preset default

test: all
	ctest --preset default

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

# The newcomer's commands. Everything is built with CMake presets into build/.
FUZZ_SECONDS ?= 60

.PHONY: all test demo asan fuzz bench install clean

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

install: all
	cmake --install build/default $(if $(PREFIX),--prefix $(PREFIX))

clean:
	rm -rf build scratch

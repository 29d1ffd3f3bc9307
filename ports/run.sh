#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds KORVEN for other machines and another C++ library, runs the whole suite there,
# runs one sample board through every program of each build and compares every file that
# run leaves with the native build's, byte for byte. One line per target, then a total.
# Usage: ports/run.sh [TARGET...]   (targets: aarch64 s390x armhf i386 libcxx windows; default all)
# Each target builds under build/ports-TARGET and keeps its whole log in build/ports-TARGET/log.
set -uo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
jobs=$(nproc)
all_targets=(aarch64 s390x armhf i386 libcxx windows)
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=("${all_targets[@]}")

# The Debian packages each target needs besides the native toolchain.
packages_aarch64() { echo g++-aarch64-linux-gnu qemu-user-static googletest; }
packages_s390x() { echo g++-s390x-linux-gnu qemu-user-static googletest; }
packages_armhf() { echo g++-arm-linux-gnueabihf qemu-user-static googletest; }
# Debian's g++-multilib (g++ -m32) conflicts with every cross-compiler above; the i686
# cross-compiler installs beside them and its programs run on this machine as they are.
packages_i386() { echo g++-i686-linux-gnu googletest; }
packages_libcxx() { echo clang libc++-dev libc++abi-dev googletest; }
# Debian's wine64 holds only the loader; wine brings the commands (wine, wineboot,
# wineserver) that run it.
packages_windows() { echo g++-mingw-w64-x86-64-posix wine wine64 googletest; }

# The sample board every build runs.
board_seed=7
# What the programs of the build compared with the native one end in (".exe" on Windows).
foreign_suffix=""

# shellcheck source=../packaging/install-missing.sh
. "$root/packaging/install-missing.sh"

# A target's steps run with errexit; the one running when it stops is named in DIR/step.
# Faults found by a step that runs to its end are added to DIR/faults.
step() { echo "$2" >"$1/step"; }
fault() { echo "$2" >>"$1/faults"; }

# GoogleTest from the sources Debian installs, built with the target's toolchain into
# DIR/googletest: a test suite can only link a GoogleTest made for its machine and library.
build_googletest() {
  local dir=$1 toolchain=$2
  step "$dir" "GoogleTest build failed"
  cmake -S /usr/src/googletest -B "$dir/googletest-build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
    -DCMAKE_BUILD_TYPE=Release -DBUILD_GMOCK=OFF -DINSTALL_GTEST=ON -DCMAKE_INSTALL_PREFIX="$dir/googletest"
  cmake --build "$dir/googletest-build" -j "$jobs"
  cmake --install "$dir/googletest-build"
}

# KORVEN, its tools and the suite, built like the native default build into DIR/korven.
build_korven() {
  local dir=$1 toolchain=$2
  shift 2
  step "$dir" "build failed"
  cmake -S "$root" -B "$dir/korven" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DKORVEN_TESTS=ON -DGTest_DIR="$dir/googletest/lib/cmake/GTest" "$@"
  cmake --build "$dir/korven" -j "$jobs"
}

# The whole suite; KORVEN_TEST_LAUNCHER must already name the emulator, if any. Writes
# "N tests" (and how many skipped themselves) to DIR/suite.line.
run_suite() {
  local dir=$1 status=0 closing total skipped
  step "$dir" "suite did not run"
  ctest --test-dir "$dir/korven" -j "$jobs" --output-on-failure --no-tests=error || status=$?
  closing=$(grep -E '^[0-9]+% tests passed' "$dir/log" | tail -n 1 || true)
  if [ "$status" -ne 0 ]; then
    fault "$dir" "suite: ${closing:-ctest ended with $status}"
    return 0
  fi
  total=${closing##* out of }
  skipped=$(grep -c -E '^[[:space:]]*[0-9]+ - .* \(Skipped\)$' "$dir/log" || true)
  if [ "$skipped" -gt 0 ]; then
    echo "$total tests ($skipped of them skipped)" >"$dir/suite.line"
  else
    echo "$total tests" >"$dir/suite.line"
  fi
}

# One board run of a build: the sample board made by its korven-mkboard, a run of korven
# (German texts) and of korven-dos (English texts) on copies of it, and korven-view's
# screens of both display files. Everything lands in OUT; the programs run through the
# launcher words that follow, if any.
run_board() {
  local build=$1 out=$2 today=$3 suffix=$4 status
  shift 4
  rm -rf "$out"
  mkdir -p "$out/made"
  cd "$out"
  "$@" "$build/korven-mkboard$suffix" --seed "$board_seed" --today "$today" made
  cp -R made checked
  cp -R made dos
  status=0
  (cd checked && "$@" "$build/korven$suffix" >../checked.out 2>../checked.err) || status=$?
  echo "$status" >checked.exit
  status=0
  (cd dos && "$@" "$build/korven-dos$suffix" english >../dos.out 2>../dos.err) || status=$?
  echo "$status" >dos.exit
  local file
  for file in auslast lastcall; do
    "$@" "$build/korven-view$suffix" "checked/$file.bbs" >"view-$file.txt"
    "$@" "$build/korven-view$suffix" --plain "checked/$file.bbs" >"view-$file.plain"
  done
  "$@" "$build/korven-view$suffix" --html checked/auslast.bbs checked/lastcall.bbs >view.html
  cd "$root"
}

# Runs the sample board through the native build and through this one (the launcher
# words follow DIR) and compares every file. Both runs see the same date: the load chart
# is of the day before the run.
compare_board() {
  local dir=$1
  shift
  local today files differing
  step "$dir" "board run failed"
  for _ in 1 2; do
    today=$(date +%d.%m.%Y)
    run_board "$root/build/default" "$dir/board-native" "$today" ""
    run_board "$dir/korven" "$dir/board" "$today" "$foreign_suffix" "$@"
    [ "$(date +%d.%m.%Y)" != "$today" ] || break
  done
  if [ ! -s "$dir/board-native/checked/auslast.bbs" ] || [ ! -s "$dir/board-native/checked/lastcall.bbs" ] ||
    [ "$(cat "$dir/board-native/checked.exit")" != 0 ]; then
    fault "$dir" "board: the native run of the sample board wrote no chart"
    return 0
  fi
  files=$(cd "$dir/board-native" && find . -type f | wc -l)
  if ! diff -r -q "$dir/board-native" "$dir/board" >"$dir/board.diff" 2>&1; then
    differing=$(grep -c -E '^(Files|Only in)' "$dir/board.diff" || true)
    fault "$dir" "board: $differing of $files files differ from the native build's"
    # Each with its first differing byte.
    local native foreign
    grep '^Files ' "$dir/board.diff" | while read -r _ native _ foreign _; do cmp "$native" "$foreign" || true; done
    grep '^Only in' "$dir/board.diff" || true
    return 0
  fi
  echo "$files board files identical to the native build's" >"$dir/board.line"
}

# A build by a cross-compiler, linked statically, its suite and sample board run through
# the launcher words that follow TOOLCHAIN (none: the machine runs its programs itself).
cross_target() {
  local dir=$1 toolchain="$root/cmake/toolchains/$2.cmake"
  shift 2
  # Every program linked statically, so that the emulator needs no prefix for the
  # target's loader and libraries: with one (-L) it takes every absolute path, "/"
  # itself among them, in that prefix first, and a run walking a path from the root
  # would walk the target's library tree.
  local launcher=("$@")
  build_googletest "$dir" "$toolchain"
  build_korven "$dir" "$toolchain" -DKORVEN_STATIC_LINK=ON -DCMAKE_EXE_LINKER_FLAGS=-static
  # binfmt may not be set up: every program of this build, the ones the tests start
  # too, runs through the emulator named explicitly.
  if [ ${#launcher[@]} -gt 0 ]; then
    export KORVEN_TEST_LAUNCHER="${launcher[*]}"
  else
    unset KORVEN_TEST_LAUNCHER
  fi
  run_suite "$dir"
  compare_board "$dir" "${launcher[@]}"
  local where="on this machine's kernel"
  [ ${#launcher[@]} -eq 0 ] || where="under ${launcher[0]%-static}"
  [ -s "$dir/faults" ] || echo "$(cat "$dir/suite.line") $where, $(cat "$dir/board.line")" >"$dir/summary"
}

# 64-bit ARM, little-endian like the native machine: a second instruction set and its
# stricter alignment and memory order, with the same byte order.
port_aarch64() { cross_target "$1" aarch64-linux-gnu qemu-aarch64-static; }

# s390x, big-endian: every record field and number KORVEN reads or writes must keep its
# DOS byte order whatever the machine's.
port_s390x() { cross_target "$1" s390x-linux-gnu qemu-s390x-static; }

# 32-bit ARM with hardware floating point (Raspberry Pi OS 32-bit), and 32-bit x86 (an
# old PC): a 32-bit size_t, and file offsets and times of 64 bits only because the
# toolchain asks the C library for them (_FILE_OFFSET_BITS, _TIME_BITS): the log's size
# checks, the refusal of a log of terabytes and dates after January 2038 must hold there.
port_armhf() { cross_target "$1" arm-linux-gnueabihf qemu-arm-static; }
port_i386() { cross_target "$1" i686-linux-gnu; }

# clang with libc++ instead of g++ with libstdc++: nothing KORVEN writes may depend on
# the C++ library's own choices.
port_libcxx() {
  local dir=$1
  build_googletest "$dir" "$root/cmake/toolchains/clang-libcxx.cmake"
  build_korven "$dir" "$root/cmake/toolchains/clang-libcxx.cmake"
  # The programs must really carry libc++ (its names live in std::__1).
  if [ "$(nm -C "$dir/korven/korven" | grep -c 'std::__1::')" -eq 0 ]; then
    fault "$dir" "build: korven is not linked with libc++"
  fi
  unset KORVEN_TEST_LAUNCHER
  run_suite "$dir"
  compare_board "$dir"
  [ -s "$dir/faults" ] || echo "$(cat "$dir/suite.line") with libc++, $(cat "$dir/board.line")" >"$dir/summary"
}

# 64-bit Windows, built with mingw-w64 and run under wine: another system's files,
# console and processes behind the platform layer. Wine is not Windows; what it was
# trusted with is in the README.
port_windows() {
  local dir=$1 toolchain="$root/cmake/toolchains/mingw-w64-x86_64.cmake"
  # A wine prefix of this target's own, made once; no window, no mono or gecko offers,
  # none of wine's own messages in the log or in what the tests read.
  export WINEPREFIX="$dir/wineprefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
  unset DISPLAY WAYLAND_DISPLAY
  step "$dir" "wine could not make its prefix"
  if [ ! -f "$WINEPREFIX/system.reg" ]; then
    local started=$SECONDS
    wineboot --init
    wineserver -w
    echo "wine prefix made in $((SECONDS - started)) s"
  fi
  # One wine server for the whole target instead of one per program (half a second
  # each); it goes when the target ends, however it ends.
  wineserver -k 2>/dev/null || true
  wineserver -p
  trap 'wineserver -k || true' EXIT
  # The first program starts wine's own services, which live as long as the server and
  # keep the output they were given: they get none, so that no test's output stays open.
  wine cmd.exe /c exit </dev/null >/dev/null 2>&1
  build_googletest "$dir" "$toolchain"
  build_korven "$dir" "$toolchain"
  # Statically linked: a program needs no DLL beyond those of Windows itself.
  local program imports
  for program in korven korven-dos korven-view korven-mkboard; do
    imports=$(x86_64-w64-mingw32-objdump -p "$dir/korven/$program.exe" | sed -n 's/^[[:space:]]*DLL Name: //p' |
      grep -v -i -E '^(kernel32|msvcrt|advapi32|user32|ucrtbase|api-ms-win-.*)\.dll$' | paste -s -d ' ' || true)
    [ -z "$imports" ] || fault "$dir" "build: $program.exe needs $imports"
  done
  # A Windows program starts the others as Windows programs: no launcher.
  unset KORVEN_TEST_LAUNCHER
  run_suite "$dir"
  foreign_suffix=.exe
  compare_board "$dir" wine
  [ -s "$dir/faults" ] || echo "$(cat "$dir/suite.line") under $(wine --version), $(cat "$dir/board.line")" >"$dir/summary"
}

known_target() {
  local known
  for known in "${all_targets[@]}"; do
    [ "$known" != "$1" ] || return 0
  done
  return 1
}

for target in "${targets[@]}"; do
  if ! known_target "$target"; then
    echo "ports: unknown target \"$target\" (known: ${all_targets[*]})" >&2
    exit 2
  fi
done

needed=()
for target in "${targets[@]}"; do
  read -r -a more <<<"$("packages_$target")"
  needed+=("${more[@]}")
done
install_missing "${needed[@]}" || {
  echo "ports: cannot install ${needed[*]}" >&2
  exit 1
}

# The native build every board run is compared with: the default build of make test.
mkdir -p build
if ! { cmake --preset default && cmake --build --preset default; } >build/ports-native.log 2>&1; then
  echo "ports: the native build failed (see build/ports-native.log)" >&2
  exit 1
fi

passed=0
failed=0
for target in "${targets[@]}"; do
  dir="$root/build/ports-$target"
  mkdir -p "$dir"
  rm -f "$dir/step" "$dir/faults" "$dir/summary" "$dir/suite.line" "$dir/board.line" "$dir/board.diff"
  started=$(date +%s)
  # errexit holds in the subshell only outside any || or && list.
  (
    set -e
    "port_$target" "$dir"
  ) >"$dir/log" 2>&1
  status=$?
  seconds=$(($(date +%s) - started))
  if [ "$status" -eq 0 ] && [ -s "$dir/summary" ]; then
    passed=$((passed + 1))
    printf '%-8s passed  %s (%d s)\n' "$target" "$(cat "$dir/summary")" "$seconds"
  else
    failed=$((failed + 1))
    if [ "$status" -ne 0 ]; then
      reason=$(cat "$dir/step" 2>/dev/null || echo "stopped")
    else
      reason=$(paste -s -d ';' "$dir/faults" | sed 's/;/; /g')
    fi
    printf '%-8s FAILED  %s (%d s; log in %s)\n' "$target" "$reason" "$seconds" "build/ports-$target/log"
  fi
done
echo "ports: $passed passed, $failed failed"
[ "$failed" -eq 0 ]

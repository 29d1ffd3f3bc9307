#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Makes a sample board in scratch/board of the project (ten days of calls on four lines,
# relative to today), runs KORVEN there and shows both display files as a caller would
# see them, and the last-callers list without and with the sample's HIDE line side by
# side. The board's files have lower-case names, as the board on Linux looks them up.
# Usage: examples/demo.sh [BUILD_DIR]   (default build/default of the project; a
# relative BUILD_DIR is taken from the folder the script is started in)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build/default}
build=$(cd "$build" && pwd)
for program in korven korven-dos korven-view korven-mkboard; do
  [ -x "$build/$program" ] || { echo "demo: no $program in $build (make demo builds it)" >&2; exit 1; }
done
scratch=$root/scratch
board=$scratch/board
plain=$scratch/board-without-hide
dos=$scratch/board-dos
rm -rf "$board" "$plain" "$dos"
"$build/korven-mkboard" "$board"
cp -R "$board" "$plain"
cp -R "$board" "$dos"
# The same board without its HIDE line, for the list as it would be without it.
grep -v '^HIDE' "$board/KORVEN.CFG" > "$plain/KORVEN.CFG"
calls() { echo $(( $(stat -c %s "$1/callers.bbs") / 128 )); }
hidden=$(grep '^HIDE' "$board/KORVEN.CFG" | sed 's/^HIDE *//' | tr -d '\r')
echo "== sample board in $board: $(calls "$board") calls in callers.bbs; running korven there"
status=0
(cd "$board" && "$build/korven") || status=$?
echo "== korven ended with exit code $status; callers.bbs now holds $(calls "$board") calls"
(cd "$plain" && "$build/korven" > /dev/null)
(cd "$dos" && "$build/korven-dos" > /dev/null)
same=yes
for file in auslast.bbs lastcall.bbs callers.bbs; do cmp -s "$board/$file" "$dos/$file" || same=no; done
echo "== korven-dos on a copy of the board wrote the same three files: $same"
echo "== auslast.bbs, the hourly load of yesterday:"
"$build/korven-view" "$board/auslast.bbs"
echo "== lastcall.bbs, the newest calls:"
"$build/korven-view" "$board/lastcall.bbs"
echo "== auslast.bbs on a caller's 80x25 screen at the pause (the top of the frame has scrolled away):"
"$build/korven-view" --rows 25 "$board/auslast.bbs"

# Both lists side by side, each row cut to its number, the name and the log-in time.
export LC_ALL=C.UTF-8
mapfile -t without < <("$build/korven-view" --plain "$plain/lastcall.bbs")
mapfile -t with < <("$build/korven-view" --plain "$board/lastcall.bbs")
shown=0
for ((row = 4; row < 24; ++row)); do
  [[ ${without[row]} == *"$hidden"* ]] && shown=$((shown + 1))
done
echo "== the list without and with \"HIDE $hidden\", side by side; the sysop's calls among the"
echo "   20 newest: $shown, which the list with HIDE leaves out, reaching as many calls further back"
half() {
  local text="${1:0:32}${1:46:5}"
  printf '%s%*s' "$text" $((37 - ${#text})) ''
}
printf '%-37s | %s\n' "without HIDE" "with HIDE $hidden" "Pos Name:                       Login" "Pos Name:                       Login"
for ((row = 4; row < 24; ++row)); do
  printf '%s | %s\n' "$(half "${without[row]}")" "$(half "${with[row]}")"
done
"$build/korven-view" --html "$board/auslast.bbs" "$board/lastcall.bbs" > "$board/screens.html"
echo "== both screens as one web page: $board/screens.html"

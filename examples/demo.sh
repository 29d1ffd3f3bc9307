#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Makes a sample board in scratch/board (ten days of calls on four lines, relative to
# today), runs KORVEN there and shows both display files as a caller would see them.
# The board's files have lower-case names, as the board on Linux looks them up.
# Usage: examples/demo.sh BUILD_DIR
set -euo pipefail
build=${1:-build/default}
board=scratch/board
rm -rf "$board"
mkdir -p "$board"
"$build/korven-mkboard" "$board"
records_before=$(( $(stat -c %s "$board/callers.bbs") / 128 ))
sysop_calls=$(grep -ao 'Sample Sysop' "$board/callers.bbs" | wc -l)
echo "== sample board in $board: $records_before calls in callers.bbs; running korven there"
echo "== KORVEN.CFG says HIDE Sample Sysop: $sysop_calls of the calls are the sysop's own, and the list leaves them out"
status=0
(cd "$board" && "$OLDPWD/$build/korven") || status=$?
echo "== korven ended with exit code $status; callers.bbs now holds $(( $(stat -c %s "$board/callers.bbs") / 128 )) calls"
echo "== auslast.bbs, the hourly load of yesterday:"
"$build/korven-view" "$board/auslast.bbs"
echo "== lastcall.bbs, the newest calls:"
"$build/korven-view" "$board/lastcall.bbs"
echo "== auslast.bbs on a caller's 80x25 screen at the pause (the top of the frame has scrolled away):"
"$build/korven-view" --rows 25 "$board/auslast.bbs"
"$build/korven-view" --html "$board/auslast.bbs" "$board/lastcall.bbs" > "$board/screens.html"
echo "== both screens as a web page: $board/screens.html"

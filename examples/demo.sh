#!/usr/bin/env bash
# Makes a sample board in scratch/board (ten days of calls on four lines, relative to
# today), runs KORVEN there and shows both display files as a caller would see them.
# Usage: examples/demo.sh BUILD_DIR
set -euo pipefail
build=${1:-build/default}
board=scratch/board
rm -rf "$board"
mkdir -p "$board"
"$build/korven-mkboard" "$board"
records_before=$(( $(stat -c %s "$board/CALLERS.BBS") / 128 ))
sysop_calls=$(grep -ao 'Sample Sysop' "$board/CALLERS.BBS" | wc -l)
echo "== sample board in $board: $records_before calls in CALLERS.BBS; running korven there"
echo "== KORVEN.CFG says HIDE Sample Sysop: $sysop_calls of the calls are the sysop's own, and the list leaves them out"
status=0
(cd "$board" && "$OLDPWD/$build/korven") || status=$?
echo "== korven ended with exit code $status; CALLERS.BBS now holds $(( $(stat -c %s "$board/CALLERS.BBS") / 128 )) calls"
echo "== AUSLAST.BBS, the hourly load of yesterday:"
"$build/korven-view" "$board/AUSLAST.BBS"
echo "== LASTCALL.BBS, the newest calls:"
"$build/korven-view" "$board/LASTCALL.BBS"
"$build/korven-view" --html "$board/AUSLAST.BBS" "$board/LASTCALL.BBS" > "$board/screens.html"
echo "== both screens as a web page: $board/screens.html"

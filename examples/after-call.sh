#!/bin/sh
# SPDX-License-Identifier: MIT
# What the board's batch file runs after each call (or the nightly event): KORVEN in the
# board's folder, and any line it leaves on standard error into the system log. Every
# ending that is no normal run leaves one; a normal run leaves none and this ends with 0.
# Usage: after-call.sh [BOARD_DIR]   (default /bbs/max; korven found on the PATH)
cd "${1:-/bbs/max}" || exit 1
korven 2> korven.err
if [ -s korven.err ]; then logger -t korven -f korven.err; fi

#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The example page in a real browser: makes a sample board (fixed seed and date), runs
# KORVEN there with a JSON line, serves the board's folder with the page on 127.0.0.1,
# and has headless Chromium load it. The page must show every caller's name of the JSON
# file and 24 bars; the screenshot is left in OUT_DIR/example-page.png to look at.
# Usage: examples/web/browser-test.sh BUILD_DIR [OUT_DIR]
# Exits 77 (skipped) when chromium or python3 is not installed.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:?usage: browser-test.sh BUILD_DIR [OUT_DIR]}" && pwd)
out=${2:-$build}
mkdir -p "$out"
out=$(cd "$out" && pwd)
chromium=${CHROMIUM:-$(command -v chromium || command -v chromium-browser || true)}
[ -n "$chromium" ] || { echo "SKIP: chromium not found (Debian: chromium)"; exit 77; }
command -v python3 > /dev/null || { echo "SKIP: python3 not found"; exit 77; }

work=$(mktemp -d)
server=
cleanup() {
  [ -z "$server" ] || kill "$server" 2> /dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
board=$work/board
"$build/korven-mkboard" --seed 33 "$board" > /dev/null
mkdir "$board/www"
printf 'JSON www/board.json\r\n' >> "$board/KORVEN.CFG"
(cd "$board" && "$build/korven" > /dev/null)
cp "$here/index.html" "$board/www/"
[ -s "$board/www/board.json" ] || { echo "FAIL: korven wrote no JSON file" >&2; exit 1; }

# A port the system gives, handed to the server through its own socket.
port_file=$work/port
python3 - "$board/www" "$port_file" <<'PY' &
import functools, http.server, sys
class Quiet(http.server.SimpleHTTPRequestHandler):
    def log_message(self, *args):
        pass
handler = functools.partial(Quiet, directory=sys.argv[1])
with http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler) as httpd:
    with open(sys.argv[2], "w") as f:
        f.write(str(httpd.server_address[1]))
    httpd.serve_forever()
PY
server=$!
for _ in $(seq 100); do [ -s "$port_file" ] && break; sleep 0.05; done
[ -s "$port_file" ] || { echo "FAIL: the page's server did not start" >&2; exit 1; }
url="http://127.0.0.1:$(cat "$port_file")/index.html"

flags=(--headless --disable-gpu --disable-quic --no-first-run --disable-background-networking
       --disable-component-update --disable-sync --window-size=1000,1100 --virtual-time-budget=5000)
[ "$(id -u)" -ne 0 ] || flags+=(--no-sandbox)
browse() {
  local profile
  profile=$(mktemp -d "$work/profile.XXXXXX")
  HOME=$work timeout 120 "$chromium" "${flags[@]}" --user-data-dir="$profile" "$@" 2> "$work/chromium.log"
}
browse --dump-dom "$url" > "$work/dom.html" || { cat "$work/chromium.log" >&2; echo "FAIL: chromium" >&2; exit 1; }
browse --screenshot="$out/example-page.png" "$url" > /dev/null || { cat "$work/chromium.log" >&2; exit 1; }

cp "$work/dom.html" "$out/example-page.html"
python3 - "$board/www/board.json" "$work/dom.html" <<'PY'
import html, json, re, sys
board = json.load(open(sys.argv[1], encoding="utf-8"))
dom = open(sys.argv[2], encoding="utf-8").read()
faults = []
if 'data-shown="yes"' not in dom:
    faults.append("the page did not show the file")
cells = [html.unescape(c) for c in re.findall(r"<td>(.*?)</td>", dom)]
names = [call["name"] for call in board["calls"]]
if not names:
    faults.append("the sample board's JSON file lists no call")
if cells[0::3][: len(names)] != names:
    faults.append("names shown %r, in the file %r" % (cells[0::3][: len(names)], names))
bars = re.findall(r'<div class="bar"[^>]*style="height: ([0-9.e+-]+)%;"', dom)
if len(bars) != 24:
    faults.append("%d bars, not 24" % len(bars))
elif not any(float(b) > 0 for b in bars):
    faults.append("every bar is empty")
for fault in faults:
    print("FAIL:", fault, file=sys.stderr)
if faults:
    sys.exit(1)
print("the page shows %d calls (%s ...) and 24 bars of %s" % (len(names), names[0], board["day"]))
PY
echo "screenshot: $out/example-page.png"

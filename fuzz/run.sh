#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Runs each fuzz target for a bounded time on a copy of its seed corpus. A target that
# finds a fault (a crash, a sanitizer report, a leak, a timeout, running out of memory)
# fails the run: its report is printed, and the input that caused it is kept in
# FINDINGS_DIR (default BUILD_DIR/findings) and shown as a hex dump.
# Usage: fuzz/run.sh BUILD_DIR SECONDS [FINDINGS_DIR]
set -euo pipefail
build=$1
seconds=$2
findings=${3:-$build/findings}
here=$(cd "$(dirname "$0")" && pwd)
mkdir -p "$findings"
findings=$(cd "$findings" && pwd)
failed=0
for target in config_fuzz run_fuzz; do
  work=$(mktemp -d)
  mkdir "$work/corpus"
  cp "$here/corpus/${target%_fuzz}/"* "$work/corpus/"
  echo "== $target for ${seconds}s"
  status=0
  "$build/$target" -max_total_time="$seconds" -max_len=65536 -timeout=10 -rss_limit_mb=2048 \
    -print_final_stats=1 -artifact_prefix="$findings/$target-" "$work/corpus" > "$work/log" 2>&1 || status=$?
  grep -E '^(#[0-9]+[[:space:]]+DONE|stat::number_of_executed_units|stat::peak_rss_mb)' "$work/log" || true
  if [ "$status" -ne 0 ]; then
    failed=1
    echo "$target found a fault (exit $status); its report:" >&2
    # The report starts at the sanitizer's or libFuzzer's first line about the fault.
    first=$(grep -n -m1 -E '^==[0-9]+==' "$work/log" | cut -d: -f1 || true)
    sed -n "${first:-1},\$p" "$work/log" | head -n 120 >&2
    # Only this run's inputs: the folder may hold those of earlier runs.
    find "$findings" -maxdepth 1 -name "$target-*" -newer "$work/corpus" | while read -r artifact; do
      echo "input kept as $artifact ($(wc -c < "$artifact") bytes):" >&2
      head -c 4096 "$artifact" | od -A x -t x1z -v >&2
    done
  fi
  rm -rf "$work"
done
exit "$failed"

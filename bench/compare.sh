#!/usr/bin/env bash
# A KORVEN run on a full caller log (8001 records, all within the last six days, so the
# whole log is rewritten and both display files are written) side by side with a
# durable copy of the same log, and the ratio of their median times.
# Usage: bench/compare.sh BUILD_DIR [RUNS]
set -euo pipefail
build=$(cd "${1:-build/bench}" && pwd)
runs=${2:-30}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$build/korven-mkboard" --records 8001 --days 6 "$work"
cd "$work"

# Timed from Python: a shell's own date calls would cost more than the runs measured.
python3 - "$build/korven" "$runs" <<'PY'
import statistics, subprocess, sys, time
korven, runs = sys.argv[1], int(sys.argv[2])
def median_us(command):
    times = []
    for _ in range(runs):
        start = time.perf_counter()
        subprocess.run(command, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)
        times.append(time.perf_counter() - start)
    return statistics.median(times) * 1e6
k = median_us([korven])
c = median_us(["dd", "if=callers.bbs", "of=copy", "bs=1M", "conv=fsync"])
print(f"korven run on 8001 records: median {k:.0f} us over {runs} runs")
print(f"dd bs=1M conv=fsync copy:   median {c:.0f} us over {runs} runs")
print(f"ratio korven / durable copy: {k / c:.2f}")
PY
test "$(stat -c %s callers.bbs)" -eq $((8001 * 128)) || { echo "the log did not keep all records" >&2; exit 1; }
if [ -x "$build/korven_bench" ]; then "$build/korven_bench" --benchmark_min_time=0.2; fi

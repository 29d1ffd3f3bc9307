#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# KORVEN against the yardstick (the least work a durable, atomic run can do), in turns,
# on a full caller log of 8001 records whose first 1000 calls are ten days old: every
# run prunes them, writes both display files and replaces the log. The log is put back
# before every run of either program, untimed. Then the Google Benchmark program.
# Usage: bench/compare.sh BUILD_DIR [RUNS]
set -euo pipefail
build=$(cd "${1:-build/bench}" && pwd)
runs=${2:-50}
work=$(mktemp -d "${TMPDIR:-/tmp}/korven-compare-XXXXXX")
trap 'rm -rf "$work"' EXIT

# 1000 calls on the day before ten days ago, then 7001 over the last six days; the
# board's folder holds nothing else.
mkdir "$work/old" "$work/board"
"$build/korven-mkboard" --records 1000 --days 1 --today "$(date -d '10 days ago' +%d.%m.%Y)" "$work/old"
"$build/korven-mkboard" --records 7001 --days 6 "$work/board"
cat "$work/old/callers.bbs" "$work/board/callers.bbs" > "$work/full.bbs"
cd "$work/board"

python3 - "$build/korven" "$build/korven-yardstick" "$runs" <<'PY'
import os, statistics, sys, time

korven, yardstick, runs = sys.argv[1], sys.argv[2], int(sys.argv[3])
full = open("../full.bbs", "rb").read()
null = os.open(os.devnull, os.O_WRONLY)


def restore():
    descriptor = os.open("callers.bbs", os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o644)
    view = memoryview(full)
    while view:
        view = view[os.write(descriptor, view):]
    os.close(descriptor)
    # Nothing of the last run or the restore is left for this run's flushes to write.
    os.sync()


def run(command):
    """Wall seconds, CPU seconds (user + system) and minor page faults of one run."""
    restore()
    actions = [(os.POSIX_SPAWN_DUP2, null, 1), (os.POSIX_SPAWN_DUP2, null, 2)]
    start = time.perf_counter()
    pid = os.posix_spawn(command[0], command, os.environ, file_actions=actions)
    _, status, usage = os.wait4(pid, 0)
    wall = time.perf_counter() - start
    if os.waitstatus_to_exitcode(status) != 0:
        sys.exit(f"{command[0]} failed")
    return wall, usage.ru_utime + usage.ru_stime, usage.ru_minflt


# One run of KORVEN gives the display files' sizes and the log the yardstick must match.
run([korven])
sizes = [str(os.stat(name).st_size) for name in ("auslast.bbs", "lastcall.bbs")]
pruned = open("callers.bbs", "rb").read()
if len(pruned) != 7002 * 128:
    sys.exit(f"korven kept {len(pruned) // 128} records, not 7002")
stick = [yardstick] + sizes
run(stick)
if open("callers.bbs", "rb").read() != pruned:
    sys.exit("the yardstick kept other records than korven")

results = {korven: [], yardstick: []}
for turn in range(runs):
    pair = [[korven], stick] if turn % 2 == 0 else [stick, [korven]]
    for command in pair:
        results[command[0]].append(run(command))
if open("callers.bbs", "rb").read() != pruned:
    sys.exit("the last run kept other records than the first")


def medians(samples):
    return [statistics.median(column) for column in zip(*samples)]


k, y = medians(results[korven]), medians(results[yardstick])
print(f"{runs} runs each, in turns; log 8001 records, {len(full) // 128 - len(pruned) // 128} pruned; "
      f"display files {sizes[0]} and {sizes[1]} bytes")
print(f"{'':18}{'wall us':>10}{'cpu us':>10}{'faults':>8}")
for name, m in (("korven", k), ("yardstick", y)):
    print(f"{name:18}{m[0] * 1e6:10.0f}{m[1] * 1e6:10.0f}{m[2]:8.0f}")
print(f"ratio of medians: wall {k[0] / y[0]:.2f}, cpu {k[1] / y[1]:.2f}")
PY
if [ -x "$build/korven_bench" ]; then "$build/korven_bench" --benchmark_min_time=0.2; fi

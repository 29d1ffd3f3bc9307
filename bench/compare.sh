#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# KORVEN against the yardstick (bench/yardstick.cc: the same work, durable steps and all,
# the cheapest way this system allows, linked statically), in turns, case by case. Before every run of either
# program the board is put back as it was, untimed: the log written, flushed and its
# folder flushed, so that no run inherits another's writes. Each case prints the medians
# of both programs and the median of the ratios pair by pair (KORVEN / yardstick), wall
# and CPU (user + system). Then eight lines' calls ending at once: eight runs started
# together on one board, against the same eight one after another, each pair after one
# restore; the ratio is of the moment the last of them ends (the first run prunes, the
# others find the log pruned and wait for the lock in turn). Then the Google Benchmark
# program.
#
# Usage: bench/compare.sh BUILD_DIR [RUNS] [PROGRAM_DIR] [CASE]
#   RUNS         runs of each program in each case (default 40)
#   PROGRAM_DIR  where korven and korven-dos come from (default BUILD_DIR), to measure
#                another build of them against the same yardstick
#   CASE         only the cases whose title holds this text (default every case)
set -euo pipefail
build=$(cd "${1:-build/bench}" && pwd)
runs=${2:-40}
programs=$(cd "${3:-$build}" && pwd)
only=${4:-}
work=$(mktemp -d "${TMPDIR:-/tmp}/korven-compare-XXXXXX")
trap 'rm -rf "$work"' EXIT

# A board whose log holds RECORDS calls, the first OLD of them on the day before ten days
# ago (pruned), the others over the last six days.
make_board() {
  local dir=$1 records=$2 old=$3
  mkdir -p "$dir/old" "$dir/board"
  if [ "$old" -gt 0 ]; then
    "$build/korven-mkboard" --records "$old" --days 1 --today "$(date -d '10 days ago' +%d.%m.%Y)" "$dir/old" >/dev/null
  fi
  "$build/korven-mkboard" --records $((records - old)) --days 6 "$dir/board" >/dev/null
  cat "$dir/old/callers.bbs" "$dir/board/callers.bbs" 2>/dev/null > "$dir/full.bbs" ||
    cp "$dir/board/callers.bbs" "$dir/full.bbs"
  rm -rf "$dir/old"
}

make_board "$work/8001" 8001 1000
make_board "$work/1000" 1000 125
make_board "$work/100" 100 12
make_board "$work/all-old" 8001 7979
make_board "$work/none-old" 8001 0

python3 - "$build" "$programs" "$work" "$runs" "$only" <<'PY'
import os, statistics, sys, time

build, programs, work, runs, only = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4]), sys.argv[5]
yardstick = os.path.join(build, "korven-yardstick")
null = os.open(os.devnull, os.O_WRONLY)


def hide_every_call(log):
    """The log with the sysop's name, which KORVEN.CFG hides, on every call."""
    name = b"Sample Sysop".ljust(36, b"\0")
    return b"".join(name + log[i + 36:i + 128] for i in range(0, len(log), 128))


class Case:
    def __init__(self, title, board, program="korven", transform=None, second_name=False):
        self.title = title
        self.folder = os.path.join(work, board, "board")
        self.program = os.path.join(programs, program)
        log = open(os.path.join(work, board, "full.bbs"), "rb").read()
        self.log = transform(log) if transform else log
        # A log with a second name is rewritten in its own file.
        self.second_name = second_name

    def path(self, name):
        return os.path.join(self.folder, name)

    def restore(self):
        descriptor = os.open(self.path("callers.bbs"), os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o644)
        view = memoryview(self.log)
        while view:
            view = view[os.write(descriptor, view):]
        os.fsync(descriptor)
        os.close(descriptor)
        folder = os.open(self.folder, os.O_RDONLY | os.O_DIRECTORY)
        os.fsync(folder)
        os.close(folder)

    def run(self, command):
        """Wall seconds, CPU seconds (user + system) and minor page faults of one run."""
        self.restore()
        actions = [(os.POSIX_SPAWN_DUP2, null, 1), (os.POSIX_SPAWN_DUP2, null, 2)]
        start = time.perf_counter()
        pid = os.posix_spawn(command[0], command, os.environ, file_actions=actions)
        _, status, usage = os.wait4(pid, 0)
        wall = time.perf_counter() - start
        if os.waitstatus_to_exitcode(status) != 0:
            sys.exit(f"{self.title}: {command[0]} ended with {os.waitstatus_to_exitcode(status)}")
        # A run that left a file of its own beside the log did less than the whole work.
        left = [name for name in os.listdir(self.folder) if name.startswith("KRV")]
        if left:
            sys.exit(f"{self.title}: {command[0]} left {', '.join(left)}")
        return wall, usage.ru_utime + usage.ru_stime, usage.ru_minflt

    def files(self):
        return [open(self.path(name), "rb").read() for name in ("callers.bbs", "auslast.bbs", "lastcall.bbs")]

    def reference(self, console):
        """One run of KORVEN: the files the yardstick must match, and the yardstick's
        command, told the console's and the display files' sizes."""
        with open(console, "wb") as out:
            self.restore()
            pid = os.posix_spawn(self.program, [self.program], os.environ,
                                 file_actions=[(os.POSIX_SPAWN_DUP2, out.fileno(), 1)])
            os.waitpid(pid, 0)
        reference = self.files()
        return reference, [yardstick, str(os.path.getsize(console)), str(len(reference[1])), str(len(reference[2]))]


cases = [
    Case("8001 records", "8001"),
    Case("1000 records", "1000"),
    Case("100 records", "100"),
    Case("full prune", "all-old"),
    Case("nothing to prune", "none-old"),
    Case("in place", "8001", second_name=True),
    Case("korven-dos", "8001", program="korven-dos"),
    Case("HIDE every call", "8001", transform=hide_every_call),
]

print(f"{runs} runs of each program in each case, in turns; ratios are KORVEN / yardstick, pair by pair")
print(f"{'case':18}{'log':>6}{'kept':>6}{'korven wall':>12}{'cpu':>7}{'flt':>5}{'yard wall':>11}{'cpu':>7}{'flt':>5}"
      f"{'ratio wall':>12}{'cpu':>6}")
for case in cases:
    if only not in case.title:
        continue
    os.chdir(case.folder)
    link = case.path("callers.second")
    case.restore()
    if case.second_name and not os.path.exists(link):
        os.link(case.path("callers.bbs"), link)
    reference, stick = case.reference(os.path.join(work, "console"))
    case.run(stick)
    if case.files()[0] != reference[0]:
        sys.exit(f"{case.title}: the yardstick kept other records than korven")
    if [len(f) for f in case.files()[1:]] != [len(f) for f in reference[1:]]:
        sys.exit(f"{case.title}: the yardstick wrote display files of other sizes")

    samples = {"korven": [], "yardstick": []}
    for turn in range(runs):
        pair = [("korven", [case.program]), ("yardstick", stick)]
        if turn % 2:
            pair.reverse()
        for name, command in pair:
            samples[name].append(case.run(command))
    # The last turn may have been the yardstick's: one more run of korven, untimed.
    case.run([case.program])
    if case.files() != reference:
        sys.exit(f"{case.title}: a later run of korven wrote other files than the first")
    if case.second_name and os.stat(case.path("callers.bbs")).st_nlink != 2:
        sys.exit(f"{case.title}: the log was not rewritten in its own file")
    if case.second_name:
        os.unlink(link)

    k, y = samples["korven"], samples["yardstick"]
    median = lambda rows, i: statistics.median(row[i] for row in rows)
    ratio = lambda i: statistics.median(a[i] / b[i] for a, b in zip(k, y))
    print(f"{case.title:18}{len(case.log) // 128:6}{len(reference[0]) // 128:6}"
          f"{median(k, 0) * 1e6:10.0f}us{median(k, 1) * 1e6:7.0f}{median(k, 2):5.0f}"
          f"{median(y, 0) * 1e6:9.0f}us{median(y, 1) * 1e6:7.0f}{median(y, 2):5.0f}"
          f"{ratio(0):12.3f}{ratio(1):6.3f}", flush=True)


def together(case, command, count, at_once):
    """Wall seconds from the start of `count` runs to the end of the last, after one
    restore: all started at once, or each after the one before it ended."""
    case.restore()
    actions = [(os.POSIX_SPAWN_DUP2, null, 1), (os.POSIX_SPAWN_DUP2, null, 2)]
    start = time.perf_counter()
    if at_once:
        pids = [os.posix_spawn(command[0], command, os.environ, file_actions=actions) for _ in range(count)]
    else:
        pids = []
    for _ in range(count):
        if not at_once:
            pids.append(os.posix_spawn(command[0], command, os.environ, file_actions=actions))
            _, status = os.waitpid(pids[-1], 0)
        else:
            _, status = os.wait()
        if os.waitstatus_to_exitcode(status) != 0:
            sys.exit(f"{count} at once: {command[0]} ended with {os.waitstatus_to_exitcode(status)}")
    wall = time.perf_counter() - start
    left = [name for name in os.listdir(case.folder) if name.startswith("KRV")]
    if left:
        sys.exit(f"{count} at once: {command[0]} left {', '.join(left)}")
    return wall


concurrent = "8 at once"
if only in concurrent:
    case = Case(concurrent, "8001")
    os.chdir(case.folder)
    reference, stick = case.reference(os.path.join(work, "console"))
    rows = {}
    for name, command in (("korven", [case.program]), ("yardstick", stick)):
        pairs = []
        for turn in range(max(runs // 2, 5)):
            pair = [lambda: together(case, command, 8, True), lambda: together(case, command, 8, False)]
            if turn % 2:
                pair.reverse()
            first, second = pair[0](), pair[1]()
            pairs.append((first, second) if turn % 2 == 0 else (second, first))
        if case.files()[0] != reference[0]:
            sys.exit(f"{concurrent}: {name} kept other records than one korven run")
        rows[name] = pairs
    print(f"{'8 runs at once':18}{'':12}{'korven last':>12}{'alone':>8}{'ratio':>7}{'yard last':>11}{'alone':>8}{'ratio':>7}")
    k, y = rows["korven"], rows["yardstick"]
    med = lambda rows, i: statistics.median(row[i] for row in rows) * 1e6
    rat = lambda rows: statistics.median(a / b for a, b in rows)
    print(f"{'8001 records':18}{'':12}{med(k, 0):10.0f}us{med(k, 1):8.0f}{rat(k):7.3f}"
          f"{med(y, 0):9.0f}us{med(y, 1):8.0f}{rat(y):7.3f}", flush=True)
PY
if [ -z "$only" ] && [ "$programs" = "$build" ] && [ -x "$build/korven_bench" ]; then "$build/korven_bench" --benchmark_min_time=0.2; fi

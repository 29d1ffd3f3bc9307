// SPDX-License-Identifier: MIT
// The run's policy for sharing the caller log: how long it waits for the others that
// use it (PlatformOptions::Waits, Platform::Waits).
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>

namespace korven {

// How long a run waits for the others that share the caller log. Tests shorten them.
struct SharingWaits {
  // For another KORVEN run on the same log to finish: a run takes well under a second,
  // so 30 s passes over a slow disk and still ends a run stuck behind a hung one.
  std::chrono::milliseconds Lock{30000};
  // After the rename, for a line that opened the old log before it to close it; a line
  // that holds it open longer is not waited for. A line writes its record and closes
  // the log within milliseconds; 5 s leaves room for a loaded machine.
  std::chrono::milliseconds LateWriter{5000};
  // Before a rewrite in place, for the lines that have the log open to close it, so
  // that a write lease can be had; 2 s, as the lines are quick and the rewrite waits.
  std::chrono::milliseconds Lease{2000};
  // Without a lease, the old log is watched until nothing has reached it for Quiet (a
  // line writes its record within milliseconds of opening the log), at most QuietLimit,
  // so that a log that is written all the time still ends the wait after a second.
  std::chrono::milliseconds Quiet{50};
  std::chrono::milliseconds QuietLimit{1000};
  // For the rewrite in place to move what lines append behind the survivors: a log that
  // is written to all that time is left for the next run, so that the lock and the
  // signals are not held for as long as the lines go on (InPlaceBatches bounds it too).
  std::chrono::milliseconds InPlace{5000};
  std::uint32_t InPlaceBatches = 1000;
  // How long the system keeps a line's open waiting once it has broken a write lease,
  // before it ends the lease: unset, the system's own (Platform::LeaseBreakTime).
  std::optional<std::chrono::milliseconds> LeaseBreak;
  // For a display file that is a pipe or a device to take the screen: whoever reads it
  // does so at once or not at all, and the run must not hold the lock for long.
  std::chrono::milliseconds DisplayWrite{2000};
};

}  // namespace korven

// SPDX-License-Identifier: MIT
// The clock: the date of the run (fixed in tests), the time for the waits, and the
// pause between two looks, which counts as an operation so that tests can act at it.
#include "platform/platform.h"

#include <ctime>
#include <thread>

#include "platform/system.h"

namespace korven {

Date Platform::Today() const {
  if (options_.FixedDate) return *options_.FixedDate;
  return system::LocalDateAt(options_.ClockSeconds.value_or(static_cast<std::int64_t>(std::time(nullptr))));
}

void Platform::Pause(std::chrono::microseconds duration) {
  (void)Injected(Operation::Pause);
  std::this_thread::sleep_for(duration);
}

std::chrono::steady_clock::time_point Platform::Now() const { return std::chrono::steady_clock::now(); }

}  // namespace korven

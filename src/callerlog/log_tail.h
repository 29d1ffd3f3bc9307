// SPDX-License-Identifier: MIT
// What the ways of rewriting the caller log share: looks at the records lines append
// to it while a run works, the signals held while the log is not whole, the write lease.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "platform/platform.h"

namespace korven {

// Between two looks at a file that another program is using.
constexpr auto kRetryPause = std::chrono::microseconds(1000);

// Holds back the signals that end a run for as long as it lives.
class SignalsHeld {
 public:
  explicit SignalsHeld(Platform& platform) : platform_(platform) { platform_.HoldSignals(); }
  ~SignalsHeld() { platform_.ReleaseSignals(); }
  SignalsHeld(const SignalsHeld&) = delete;
  SignalsHeld& operator=(const SignalsHeld&) = delete;

 private:
  Platform& platform_;
};

// A file's status and the whole records it holds beyond an offset, read through the
// open file; nullopt when a step failed.
struct Tail {
  FileStatus Status;
  std::string Records;
};
std::optional<Tail> RecordsBeyond(Platform& platform, File& file, std::uint64_t from);

// The whole content of an open file from where it stands; nullopt when it cannot be
// read (errno tells why), which is not reported.
std::optional<std::string> ReadWhole(Platform& platform, File& file);

// Takes a write lease on the log for the rewrite in place, waiting a bounded time for
// lines that have it open now. While it is held a line's open waits instead of
// appending a record that the truncation would cut away.
bool TakeWriteLease(Platform& platform, File& file);

}  // namespace korven

// SPDX-License-Identifier: MIT
// The clock on Windows: the local date.
#include <cstdint>

#include "platform/system.h"
#include "platform/windows_system.h"

namespace korven::system {

namespace {

// A FILETIME counts 100-nanosecond steps since 1 January 1601 UTC.
constexpr std::int64_t kStepsPerSecond = 10'000'000;
constexpr std::int64_t kSecondsFrom1601To1970 = 11'644'473'600;

}  // namespace

CalendarDate LocalDate() {
  FILETIME now{};
  ::GetSystemTimeAsFileTime(&now);
  const std::uint64_t steps = static_cast<std::uint64_t>(now.dwHighDateTime) << 32 | now.dwLowDateTime;
  return LocalDateAt(static_cast<std::int64_t>(steps) / kStepsPerSecond - kSecondsFrom1601To1970);
}

CalendarDate LocalDateAt(std::int64_t seconds) {
  const std::uint64_t steps = static_cast<std::uint64_t>((seconds + kSecondsFrom1601To1970) * kStepsPerSecond);
  FILETIME at{};
  at.dwLowDateTime = static_cast<DWORD>(steps & 0xFFFFFFFFu);
  at.dwHighDateTime = static_cast<DWORD>(steps >> 32);
  SYSTEMTIME universal{};
  SYSTEMTIME local{};
  if (::FileTimeToSystemTime(&at, &universal) == 0 || ::SystemTimeToTzSpecificLocalTime(nullptr, &universal, &local) == 0) {
    ::GetLocalTime(&local);
  }
  return {static_cast<std::uint16_t>(local.wDay), static_cast<std::uint16_t>(local.wMonth),
          static_cast<std::uint16_t>(local.wYear)};
}

}  // namespace korven::system

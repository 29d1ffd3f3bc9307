// SPDX-License-Identifier: MIT
// The clock on a POSIX system: the local date.
#include <cstdint>
#include <ctime>

#include "platform/system.h"

namespace korven::system {

CalendarDate LocalDate() { return LocalDateAt(static_cast<std::int64_t>(std::time(nullptr))); }

// A time_t of 32 bits ends on 19 January 2038, long before the last date a record holds
// (2107): the build asks a 32-bit C library for 64 bits (_TIME_BITS, see CMakeLists.txt).
CalendarDate LocalDateAt(std::int64_t seconds) {
  const std::time_t at = static_cast<std::time_t>(seconds);
  std::tm local{};
  ::localtime_r(&at, &local);
  return {static_cast<std::uint16_t>(local.tm_mday), static_cast<std::uint16_t>(local.tm_mon + 1),
          static_cast<std::uint16_t>(local.tm_year + 1900)};
}

}  // namespace korven::system

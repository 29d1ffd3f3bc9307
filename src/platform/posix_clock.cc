// SPDX-License-Identifier: MIT
// The clock on a POSIX system: the local date.
#include <cstdint>
#include <ctime>

#include "platform/system.h"

namespace korven::system {

CalendarDate LocalDate() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  ::localtime_r(&now, &local);
  return {static_cast<std::uint16_t>(local.tm_mday), static_cast<std::uint16_t>(local.tm_mon + 1),
          static_cast<std::uint16_t>(local.tm_year + 1900)};
}

}  // namespace korven::system

// SPDX-License-Identifier: MIT
// The clock on Windows: the local date.
#include <cstdint>

#include "platform/system.h"
#include "platform/windows_system.h"

namespace korven::system {

CalendarDate LocalDate() {
  SYSTEMTIME local{};
  ::GetLocalTime(&local);
  return {static_cast<std::uint16_t>(local.wDay), static_cast<std::uint16_t>(local.wMonth),
          static_cast<std::uint16_t>(local.wYear)};
}

}  // namespace korven::system

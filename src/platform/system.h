// SPDX-License-Identifier: MIT
// What each operating system provides to the parts of the platform that are the same
// everywhere (the console, the error line, the clock). Only src/platform includes it;
// each system has its own files that define it (posix_*.cc here).
#pragma once

#include <string_view>

#include "calendar/calendar.h"

namespace korven::system {

// Writes all of bytes to a descriptor; false with errno set when the system stops short.
bool WriteAll(int descriptor, std::string_view bytes);

// Closes a descriptor; false with errno set when the system reports a failure.
bool CloseDescriptor(int descriptor);

// True when the descriptor is a terminal.
bool IsTerminal(int descriptor);

// Today's date by the local time of the system.
CalendarDate LocalDate();

}  // namespace korven::system

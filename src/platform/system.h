// SPDX-License-Identifier: MIT
// What each operating system provides to the parts of the platform that are the same
// everywhere (the console, the error line, the clock). Only src/platform includes it;
// each system has its own files that define it (posix_*.cc here).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "calendar/calendar.h"
#include "platform/platform.h"

namespace korven::system {

// Writes all of bytes to a descriptor; false with errno set when the system stops short.
bool WriteAll(int descriptor, std::string_view bytes);

// Closes a descriptor; false with errno set when the system reports a failure.
bool CloseDescriptor(int descriptor);

// True when the descriptor is a terminal.
bool IsTerminal(int descriptor);

// Today's date by the local time of the system.
CalendarDate LocalDate();

// The steps of Platform::Locate. Each takes a name in an open folder (a descriptor, or
// kWorkingDirectory) and returns false, or -1, with errno set on failure.
// Whether names on this system may be symbolic links that a run must look at itself;
// where they may not (Windows), a path's folder is opened whole.
bool NamesMayBeLinks();
// What the name is, a symbolic link itself rather than its target.
bool StatusAt(int folder, const std::string& name, FileStatus& status);
// A symbolic link's own status and its target, taken from one and the same link: a link
// swapped for another between two looks is found out (EAGAIN).
bool LinkAt(int folder, const std::string& name, FileStatus& status, std::string& target);
// Opens a folder by its name in a folder, without following a link in its place, so
// that only what was looked at is used; any path from kWorkingDirectory.
int OpenFolderAt(int folder, const std::string& name);
// The status of an open descriptor.
bool StatusOf(int descriptor, FileStatus& status);

// The user the process acts as, whether it may act as anyone, and the step that gives
// that power up for good.
std::uint32_t EffectiveUser();
bool IsPrivileged();
bool BecomeUser(std::uint32_t user, std::uint32_t group);

}  // namespace korven::system

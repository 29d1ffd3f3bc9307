// SPDX-License-Identifier: MIT
// What the Windows parts of the platform share: paths as Windows takes them, the
// handle behind a descriptor, and the system's error codes in the errno values that
// the common parts turn into KORVEN's error numbers. Only windows*.cc include it.
#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <string>
#include <string_view>

namespace korven::windows {

// A path of the run (bytes in the ANSI code page, as a program using the system's
// narrow calls would pass them) in UTF-16.
std::wstring Widen(std::string_view text);
// A name from the system back in the ANSI code page.
std::string Narrow(std::wstring_view text);

// True for a path that names its file without a working directory: from the root of a
// drive ("\board", "C:\board", "C:board" names the drive's own folder) or of a share.
bool IsAbsolute(std::string_view path);

// The path a name of the run stands for: relative ones are taken in the directory
// whose descriptor is given (kWorkingDirectory: in the working directory).
std::wstring SystemPath(int directory, std::string_view path);

// The handle behind a descriptor of the C runtime; INVALID_HANDLE_VALUE when none.
HANDLE HandleOf(int descriptor);

// Opens a file with read, write and delete sharing: the board appends to the caller
// log while KORVEN reads it, and the new log is renamed over the old one while open.
HANDLE OpenShared(const std::wstring& path, DWORD access, DWORD disposition, DWORD flags = FILE_ATTRIBUTE_NORMAL);

// A descriptor of the C runtime that owns the handle; -1 (and the handle closed) when
// none could be had, or with errno set from GetLastError() for a failed open
// (INVALID_HANDLE_VALUE).
int DescriptorOf(HANDLE handle);

// The errno value for a system error code (GetLastError()).
int ErrnoOf(DWORD error);
// Sets errno from GetLastError() and returns false, for a failed call.
bool Failed();

}  // namespace korven::windows

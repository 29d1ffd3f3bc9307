// SPDX-License-Identifier: MIT
// What the sysop's tools need of the system that the C++ library does not give them:
// a name as the system takes it, a file made only where no name is, and whether the
// standard output is a terminal.
// Like the rest of the tools' files (tools/tool_files.h), no operation of a run: a
// failure leaves errno set.
#pragma once

#include <filesystem>
#include <string_view>

namespace korven {

// The name as the system's own path: its bytes where a path is bytes; on Windows its
// characters in the ANSI code page, as the run takes the paths of KORVEN.CFG.
std::filesystem::path SystemPathOf(std::string_view name);

// Creates the file and writes all of the bytes to it. A name that is there already (a
// file, a link, even one to nowhere) fails with EEXIST and is left as it is: the
// library's streams can only replace a file.
bool WriteNewFile(const char* path, std::string_view bytes);

// Whether the standard output is a terminal (a console on Windows).
bool StandardOutputIsTerminal();

}  // namespace korven

// SPDX-License-Identifier: MIT
// The platform's vocabulary for failures, the same on every system: the operations a
// run counts, KORVEN's error numbers, and how a failed operation may end the run (the
// quoting of paths in error lines, QuotedPath, is a text helper of textutil/cp437.h).
#pragma once

#include <string>
#include <string_view>

#include "textutil/cp437.h"

namespace korven {

// Ends the run with an exit code. Thrown where the run ends, caught only at the entry.
struct RunEnded {
  int ExitCode;
};

enum class Operation {
  Open, Create, Read, Write, Flush, Close, Rename, Delete, Status, Truncate, Permissions, List, Console,
  Lock, Lease, Pause, Link,
};

std::string_view OperationName(Operation operation);

// KORVEN's run-time error numbers, in the family of the DOS ones (see README).
namespace error_number {
constexpr int kFileNotFound = 2;
constexpr int kPathNotFound = 3;
constexpr int kTooManyOpenFiles = 4;
constexpr int kAccessDenied = 5;
constexpr int kInvalidHandle = 6;
constexpr int kDiskRead = 100;
constexpr int kDiskWrite = 101;
constexpr int kOutOfMemory = 203;
}  // namespace error_number

// The error number for a failed operation with the system's errno value.
int ErrorNumber(Operation operation, int systemError);

// Whether a failed OrEnd operation ends the run by the build's rules, or in every build.
enum class Ending { ByBuild, InEveryBuild };

}  // namespace korven

// SPDX-License-Identifier: MIT
// What the Platform does with a failure, the same on every system: the error line with
// its quoted path, the explanation on the standard error, the observer's hook before each
// operation, and the ending policy of the two builds (the checked build ends at a
// failure, the DOS build passes it over).
#include "platform/platform.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

#include "platform/system.h"

namespace korven {

// A name as error lines show it: from the folder the run named it in, not the one its
// descriptor was opened in.
std::string Platform::ShownName(std::string_view name) const {
  if (shownFolder_.empty() || (!name.empty() && IsPathSeparator(name.front()))) return std::string(name);
  if (name == ".") return shownFolder_;
  return Joined(shownFolder_, std::string(name));
}

std::string Platform::FileName(std::string_view path) const {
  return std::string(path.substr(0, std::min(path.size(), options_.Profile.PathLimit)));
}

std::string Platform::ErrorLine(int errorNumber, Operation operation, std::string_view name,
                                std::string_view reason) const {
  std::string line;
  line.append(options_.Profile.Name).append(": error ").append(std::to_string(errorNumber)).append(": ");
  line.append(OperationName(operation)).append(" \"").append(QuotedPath(name)).append("\": ").append(reason).append("\n");
  return line;
}

void Platform::WriteErrorLine(int errorNumber, Operation operation, std::string_view name,
                              std::string_view reason) const {
  // The run is ending already; a failing error channel has nowhere left to report to.
  (void)system::WriteAll(options_.ErrorOutput, ErrorLine(errorNumber, operation, name, reason));
}

void Platform::ExplainOnErrorOutput(Operation operation, std::string_view name, std::string_view reason) const {
  std::string line;
  line.append(options_.Profile.Name).append(": ").append(OperationName(operation)).append(" \"");
  line.append(QuotedPath(name)).append("\": ").append(reason).append("\n");
  // The run is ending already; a failing error channel has nowhere left to report to.
  (void)system::WriteAll(options_.ErrorOutput, line);
}

void Platform::EndRun(int exitCode) const { throw RunEnded{exitCode}; }

void Platform::EndWithError(int errorNumber, Operation operation, std::string_view name, std::string_view reason) {
  WriteErrorLine(errorNumber, operation, name, reason);
  EndRun(errorNumber);
}

bool Platform::Injected(Operation operation, std::string_view name) {
  if (options_.Observer == nullptr) return false;
  int systemError = options_.Observer->BeforeOperation(operation, name);
  if (systemError == 0) return false;
  errno = systemError;
  return true;
}

void Platform::ReportFailureOrEnd(Operation operation, std::string_view name, int systemError) {
  Report(operation, name, systemError, Ending::ByBuild);
}

void Platform::Report(Operation operation, std::string_view name, int systemError, Ending ending) {
  // The system could not read memory it was given: a mapped file cut short under it
  // is what the run reports then.
  if (systemError == EFAULT) EndIfMappedFileCut();
  if (passingOver_ != nullptr) {
    if (!passingOver_->first_) passingOver_->first_ = FailuresPassedOver::Failure{operation, std::string(name), systemError};
    return;
  }
  if (ending == Ending::InEveryBuild) {
    // The DOS build only learns of the failure when it reads: a read error, 100.
    bool readError = operation == Operation::Read || !options_.Profile.Checked;
    EndWithError(readError ? error_number::kDiskRead : ErrorNumber(operation, systemError), operation, name,
                 std::strerror(systemError));
  }
  if (options_.Profile.Checked) EndWithError(ErrorNumber(operation, systemError), operation, name, std::strerror(systemError));
}

}  // namespace korven

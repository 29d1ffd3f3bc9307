// SPDX-License-Identifier: MIT
// The platform's vocabulary, the same on every system: the names of the operations,
// KORVEN's error numbers, the error line with its quoted path, and the ending policy of
// the two builds (the checked build ends at a failure, the DOS build passes it over).
#include "platform/platform.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

#include "platform/observer.h"
#include "platform/system.h"
#include "textutil/cp437.h"

namespace korven {

std::string_view OperationName(Operation operation) {
  switch (operation) {
    case Operation::Open: return "open";
    case Operation::Create: return "create";
    case Operation::Read: return "read";
    case Operation::Write: return "write";
    case Operation::Flush: return "flush";
    case Operation::Close: return "close";
    case Operation::Rename: return "rename";
    case Operation::Delete: return "delete";
    case Operation::Status: return "status";
    case Operation::Truncate: return "truncate";
    case Operation::Permissions: return "set permissions";
    case Operation::List: return "list";
    case Operation::Console: return "console write";
    case Operation::Lock: return "lock";
    case Operation::Lease: return "lease";
    case Operation::Pause: return "pause";
    case Operation::Link: return "link";
  }
  return "operation";
}

namespace {

// The length of the well-formed, visible UTF-8 sequence at the start of bytes; 0 when
// it is none (a lone byte of 0x80 or more, a C1 control, an invisible format character).
std::size_t VisibleUtf8Length(std::string_view bytes) {
  char32_t code = 0;
  const std::size_t length = Utf8SequenceAt(bytes, 0, code);
  const bool invisible = code < 0xA0 || (code >= 0x200B && code <= 0x200F) || (code >= 0x2028 && code <= 0x202E) ||
                         (code >= 0x2060 && code <= 0x206F) || code == 0xFEFF;
  return length < 2 || invisible ? 0 : length;
}

}  // namespace

std::string QuotedPath(std::string_view path) {
  std::string quoted;
  quoted.reserve(path.size());
  for (std::size_t i = 0; i < path.size();) {
    const unsigned char c = static_cast<unsigned char>(path[i]);
    if (c >= 0x80) {
      if (std::size_t length = VisibleUtf8Length(path.substr(i)); length > 0) {
        quoted.append(path.substr(i, length));
        i += length;
        continue;
      }
    }
    ++i;
    switch (c) {
      case '\\': quoted += "\\\\"; continue;
      case '"': quoted += "\\\""; continue;
      case '\n': quoted += "\\n"; continue;
      case '\r': quoted += "\\r"; continue;
      case '\t': quoted += "\\t"; continue;
      default: break;
    }
    if (c >= 0x20 && c < 0x7F) {
      quoted.push_back(static_cast<char>(c));
    } else {
      constexpr char kHex[] = "0123456789abcdef";
      quoted.append({'\\', 'x', kHex[c >> 4], kHex[c & 0xF]});
    }
  }
  return quoted;
}

int ErrorNumber(Operation operation, int systemError) {
  switch (systemError) {
    case ENOENT: return error_number::kFileNotFound;
    case ENOTDIR:
    case ENAMETOOLONG:
    case ELOOP: return error_number::kPathNotFound;
    case EMFILE:
    case ENFILE: return error_number::kTooManyOpenFiles;
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR:
    case ETXTBSY:
    case EBUSY:
    case EEXIST: return error_number::kAccessDenied;
    case EBADF: return error_number::kInvalidHandle;
    case ENOMEM: return error_number::kOutOfMemory;
    default: break;
  }
  return operation == Operation::Read ? error_number::kDiskRead : error_number::kDiskWrite;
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

bool Platform::Begins(Operation operation, std::string_view name) { return Injected(operation, name); }

void Platform::ReportFailureOrEnd(Operation operation, std::string_view name, int systemError) {
  Report(operation, name, systemError, Ending::ByBuild);
}

void Platform::TellFailure(Operation operation, std::string_view name, int systemError) const {
  ExplainOnErrorOutput(operation, name, std::strerror(systemError));
}

void Platform::Report(Operation operation, std::string_view name, int systemError, std::optional<Ending> ending) {
  // The system could not read memory it was given: a mapped file cut short under it
  // is what the run reports then.
  if (systemError == EFAULT) EndIfMappedFileCut();
  if (!ending) return;
  if (passingOver_ != nullptr) {
    if (!passingOver_->first_) passingOver_->first_ = FailuresPassedOver::Failure{operation, std::string(name), systemError};
    return;
  }
  if (*ending == Ending::InEveryBuild) {
    // The DOS build only learns of the failure when it reads: a read error, 100.
    bool readError = operation == Operation::Read || !options_.Profile.Checked;
    EndWithError(readError ? error_number::kDiskRead : ErrorNumber(operation, systemError), operation, name,
                 std::strerror(systemError));
  }
  if (options_.Profile.Checked) EndWithError(ErrorNumber(operation, systemError), operation, name, std::strerror(systemError));
}

}  // namespace korven

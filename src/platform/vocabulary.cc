// SPDX-License-Identifier: MIT
// The platform's vocabulary for failures (errors.h), the same on every system: the names
// of the operations, KORVEN's error numbers and the quoting of a path in an error line.
#include "platform/errors.h"

#include <cerrno>
#include <string>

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

}  // namespace korven

// SPDX-License-Identifier: MIT
// The platform's vocabulary for failures (errors.h), the same on every system: the names
// of the operations and KORVEN's error numbers.
#include "platform/errors.h"

#include <cerrno>
#include <string>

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

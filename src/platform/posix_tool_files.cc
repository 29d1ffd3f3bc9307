// SPDX-License-Identifier: MIT
// The raw calls of the tools' files on a POSIX system (system.h).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/system.h"

namespace korven::system {

int OpenWholeFile(const char* path, WholeFileOpen how) {
  switch (how) {
    case WholeFileOpen::Read: return ::open(path, O_RDONLY | O_CLOEXEC);
    case WholeFileOpen::Replace: return ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    case WholeFileOpen::CreateNew: return ::open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  }
  return -1;
}

bool NameTaken(const char* path) {
  struct stat status {};
  return ::lstat(path, &status) == 0;
}

// "//a/b" gives 2; an empty path or slashes alone give the path's size.
std::size_t FirstFolder(std::string_view path) {
  std::size_t start = path.find_first_not_of('/');
  return start == std::string_view::npos ? path.size() : start;
}

bool MakeFolder(const std::string& path) {
  if (::mkdir(path.c_str(), 0777) == 0) return true;
  int saved = errno;
  struct stat status {};
  if (saved == EEXIST) {
    if (::stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode)) return true;
    saved = ENOTDIR;
  }
  // The stat above may have overwritten the errno that mkdir set.
  errno = saved;
  return false;
}

}  // namespace korven::system

// SPDX-License-Identifier: MIT
// Paths as this system spells them, and where a name lives once its path has been
// followed (Locate, config/locate.h) in folders that others may write.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/file.h"

namespace korven {

// How this system spells paths: whether a byte separates a path's parts ("/"; on
// Windows "\" as well, while on POSIX systems "\" is a byte of a name like any other),
// and the length of the drive a path begins with ("C:" on Windows; 0 elsewhere).
bool IsPathSeparator(char c);
std::size_t DrivePrefixLength(std::string_view path);
// The directory part of a path ("." when there is none), by this system's separators
// and drives.
std::string DirectoryOf(const std::string& path);
// The name in the folder, with a separator between them unless the folder ends in one.
std::string Joined(const std::string& folder, const std::string& name);

// Where a name lives once its path has been followed: the folder that holds it, opened,
// and its name in that folder. A path is followed one component at a time, each folder
// opened without following a link in its place, and a symbolic link is followed only
// when it belongs to root or to the user the run acts as: in a folder that others may
// write, someone else's link could lead the run to a file he could not touch himself.
struct Location {
  File Folder;       // open; names in it are used through InFolder
  std::string Name;  // the last component, which may not exist yet
  std::string Path;  // the path as followed, links resolved: what error lines show
  std::optional<FileStatus> Found;  // what the name was when looked at; empty when missing
  FileStatus FolderStatus;
};

// The answer of Locate: a location, or why the path could not be followed.
struct Located {
  std::optional<Location> Place;
  int SystemError = 0;                     // errno when there is no place
  std::optional<std::uint32_t> LinkOwner;  // a link of this other user stopped the walk
  std::uint32_t LinkGroup = 0;             // and the link's group
  std::string Stopped;                     // the path of what stopped it
};

// For as long as it lives, the platform's file operations take names in the location's
// folder (the folder itself is "."), and error lines show them under its path. Locate
// still follows relative paths from the working directory.
class InFolder {
 public:
  InFolder(Platform& platform, const Location& location);
  ~InFolder();
  InFolder(const InFolder&) = delete;
  InFolder& operator=(const InFolder&) = delete;

 private:
  Platform& platform_;
  int directory_;
  std::string shown_;
};

}  // namespace korven

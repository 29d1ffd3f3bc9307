// SPDX-License-Identifier: MIT
// The steps of a walk of a path in folders that others may write (config/locate.h), the
// folders kept for later walks, and the folder that names are used in afterwards (InFolder).
#include <cerrno>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/platform.h"
#include "platform/system.h"

namespace korven {

std::string Joined(const std::string& folder, const std::string& name) {
  if (folder.empty()) return name;
  return IsPathSeparator(folder.back()) ? folder + name : folder + "/" + name;
}

std::string DirectoryOf(const std::string& path) {
  const std::size_t drive = DrivePrefixLength(path);
  std::size_t slash = path.size();
  while (slash > drive && !IsPathSeparator(path[slash - 1])) --slash;
  // A name alone is in the working directory (of its drive: "C:." on Windows).
  if (slash == drive) return path.substr(0, drive) + ".";
  --slash;
  // A name in the root stays in the root ("/", "C:\").
  return slash == drive ? path.substr(0, drive + 1) : path.substr(0, slash);
}

File Platform::Lent(const File& folder) {
  File lent;
  lent.descriptor_ = folder.descriptor_;
  lent.borrowed_ = true;
  return lent;
}

std::optional<Location> Platform::KnownFolder(const std::string& path) const {
  for (const KeptFolder& kept : keptFolders_) {
    if (!kept.Usable || kept.Base != baseDirectory_ || kept.Path != path) continue;
    Location known;
    known.Folder = Lent(kept.Folder);
    known.Path = kept.Shown;
    known.FolderStatus = kept.Status;
    return known;
  }
  return std::nullopt;
}

File Platform::KeepFolder(const std::string& path, File folder, const std::string& shown, const FileStatus& status) {
  KeptFolder& kept = keptFolders_.emplace_back();
  kept.Path = path;
  kept.Base = baseDirectory_;
  kept.Folder = std::move(folder);
  kept.Shown = shown;
  kept.Status = status;
  return Lent(kept.Folder);
}

File Platform::OpenFolder(const File* in, std::string_view name, bool holdsNames) {
  File folder;
  folder.descriptor_ = system::OpenFolderAt(in != nullptr ? in->descriptor_ : baseDirectory_, std::string(name), holdsNames);
  return folder;
}

std::optional<FileStatus> Platform::StatusIn(const File& folder, std::string_view name) {
  if (FileStatus status; system::StatusAt(folder.descriptor_, std::string(name), status)) return status;
  return std::nullopt;
}

std::optional<FileStatus> Platform::StatusOf(const File& file) {
  if (FileStatus status; system::StatusOf(file.descriptor_, status)) return status;
  return std::nullopt;
}

bool Platform::ReadLink(const File& folder, std::string_view name, FileStatus& status, std::string& target) {
  return system::LinkAt(folder.descriptor_, std::string(name), status, target);
}

Location Platform::PlaceIn(File folder, std::string name, std::string shown, std::optional<FileStatus> found,
                           const FileStatus& folderStatus) const {
  Location location;
  location.Found = found;
  location.FolderStatus = folderStatus;
  location.Folder = std::move(folder);
  location.Folder.name_ = DirectoryOf(shown);
  location.Name = std::move(name);
  location.Path = std::move(shown);
  return location;
}

bool Platform::MayActAsAnyone() const { return options_.MayChangeUser && MayGiveFilesAway(); }
bool Platform::NamesMayBeLinks() const { return system::NamesMayBeLinks(); }
std::uint32_t Platform::ActingUser() const {
  if (!actingUser_) actingUser_ = system::EffectiveUser();
  return *actingUser_;
}
bool Platform::MayGiveFilesAway() const {
  if (!privileged_) privileged_ = system::IsPrivileged();
  return *privileged_;
}
bool Platform::BecomeUser(std::uint32_t user, std::uint32_t group) {
  // The folders followed so far were followed with the run's old rights. They stay open
  // for the places already handed out, but no new path starts from them.
  for (KeptFolder& kept : keptFolders_) kept.Usable = false;
  actingUser_.reset();
  privileged_.reset();
  return system::BecomeUser(user, group);
}

std::optional<UserDatabaseText> Platform::UserDatabase() const { return system::UserDatabase(); }

InFolder::InFolder(Platform& platform, const Location& location)
    : platform_(platform), directory_(platform.options_.Directory), shown_(platform.shownFolder_) {
  platform_.options_.Directory = location.Folder.descriptor_;
  // The folder's own path: the location's path without its last name.
  const std::string& path = location.Path;
  if (location.Name == ".") {
    platform_.shownFolder_ = path;
  } else if (path.size() > location.Name.size()) {
    std::string folder = path.substr(0, path.size() - location.Name.size());
    if (folder.size() > 1 && IsPathSeparator(folder.back())) folder.pop_back();
    platform_.shownFolder_ = folder;
  } else {
    platform_.shownFolder_.clear();
  }
}

InFolder::~InFolder() {
  platform_.options_.Directory = directory_;
  platform_.shownFolder_ = shown_;
}

}  // namespace korven

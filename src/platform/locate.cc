// SPDX-License-Identifier: MIT
// Following a path in a folder that others may write, the same on every system: one
// component at a time, each folder opened without following a link in its place, and a
// symbolic link followed only when it is root's or the acting user's. Also the folder
// that names are used in afterwards (InFolder).
#include <cerrno>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "platform/platform.h"
#include "platform/system.h"

namespace korven {

namespace {

// Symbolic links followed at most: Linux gives up on a path after 40 links (ELOOP), so a
// chain the system would not open is not followed further here either.
constexpr int kLinkLimit = 40;
// A name that changes between the look and the use is looked at again, a few times.
constexpr int kChangeRetries = 8;
constexpr std::uint32_t kRoot = 0;

// The parts of a path, last first: the walk takes the next part from the back, and a
// link's target goes onto the back in its place.
std::vector<std::string> Components(std::string_view path) {
  std::vector<std::string> parts;
  std::size_t end = path.size();
  for (std::size_t i = path.size(); i-- > 0;) {
    if (IsPathSeparator(path[i])) {
      if (end > i + 1) parts.emplace_back(path.substr(i + 1, end - i - 1));
      end = i;
    }
  }
  if (end > 0) parts.emplace_back(path.substr(0, end));
  return parts;
}

}  // namespace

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

const Platform::KnownFolder* Platform::FindKnownFolder(const std::string& path) const {
  for (const KnownFolder& known : knownFolders_) {
    if (known.Usable && known.Base == baseDirectory_ && known.Path == path) return &known;
  }
  return nullptr;
}

int Platform::RememberFolder(const std::string& path, int folder, const std::string& shown, const FileStatus& status) {
  KnownFolder& known = knownFolders_.emplace_back();
  known.Path = path;
  known.Base = baseDirectory_;
  known.Folder.descriptor_ = folder;
  known.Shown = shown;
  known.Status = status;
  return folder;
}

Located Platform::Locate(std::string_view path) {
  Located result;
  const std::string wanted = FileName(path);
  if (wanted.empty()) {
    result.SystemError = ENOENT;
    return result;
  }
  // The folder part of the path, as given: a folder followed to once is not walked again.
  // A path that ends in a folder ("board/", "..") is walked whole.
  std::size_t nameStart = wanted.size();
  while (nameStart > DrivePrefixLength(wanted) && !IsPathSeparator(wanted[nameStart - 1])) --nameStart;
  std::string name = wanted.substr(nameStart);
  const bool namesAFile = !name.empty() && name != "." && name != "..";
  const std::string folderPath = DirectoryOf(wanted);
  const KnownFolder* known = namesAFile ? FindKnownFolder(folderPath) : nullptr;

  // The walk's folder is either one it opened, closed when the walk leaves it, or a known
  // folder, which stays open.
  bool borrowed = false;
  auto leave = [&borrowed](int folder) {
    if (folder >= 0 && !borrowed) (void)system::CloseDescriptor(folder);
    borrowed = false;
  };
  // The folder's status is looked at once it is needed: for the place, or to remember it.
  std::optional<FileStatus> folderStatus;
  auto statusOf = [&folderStatus](int folder) -> const std::optional<FileStatus>& {
    if (!folderStatus) {
      if (FileStatus status; system::StatusOf(folder, status)) {
        folderStatus = status;
      }
    }
    return folderStatus;
  };
  auto place = [&result, &borrowed, &statusOf](int folder, std::string last, std::string shown,
                                               std::optional<FileStatus> found = {}) {
    Location location;
    location.Found = found;
    location.FolderStatus = statusOf(folder).value_or(FileStatus{});
    location.Folder.descriptor_ = folder;
    location.Folder.borrowed_ = borrowed;
    location.Folder.name_ = DirectoryOf(shown);
    location.Name = std::move(last);
    location.Path = std::move(shown);
    result.Place = std::move(location);
    return std::move(result);
  };
  auto stop = [&result, &leave](int folder, int error, std::string at) {
    leave(folder);
    result.SystemError = error;
    result.Stopped = std::move(at);
    return std::move(result);
  };

  // Where the system follows links itself (Windows), the folder is opened whole.
  if (!system::NamesMayBeLinks()) {
    int folder;
    if (known) {
      folder = known->Folder.descriptor_;
      folderStatus = known->Status;
    } else {
      folder = system::OpenFolderAt(baseDirectory_, folderPath);
      if (folder < 0) return stop(-1, errno, folderPath);
      if (namesAFile) RememberFolder(folderPath, folder, folderPath, statusOf(folder).value_or(FileStatus{}));
    }
    borrowed = known || namesAFile;
    // assign(1, c) rather than = ".": g++ 12 at -O3 warns of an overlap there that is none.
    if (name.empty()) name.assign(1, '.');
    std::optional<FileStatus> found;
    if (FileStatus status; system::StatusAt(folder, name, status)) found = status;
    return place(folder, name, wanted, found);
  }

  std::vector<std::string> rest;  // the parts still to walk, the next one last
  std::string shown;
  int folder;
  if (known) {
    rest.push_back(name);
    shown = known->Shown;
    folder = known->Folder.descriptor_;
    folderStatus = known->Status;
    borrowed = true;
  } else {
    rest = Components(wanted);
    const bool absolute = IsPathSeparator(wanted.front());
    // assign(1, c) rather than = "/": g++ 12 at -O3 warns of an overlap there that is none.
    if (absolute) shown.assign(1, '/');
    const bool holdsName = namesAFile && (folderPath == "." || folderPath == "/");
    folder = system::OpenFolderAt(absolute ? kWorkingDirectory : baseDirectory_, absolute ? "/" : ".", holdsName);
    if (folder < 0) return stop(-1, errno, absolute ? "/" : ".");
  }
  // The folder part is walked once rest holds only the path's own last name; from then on
  // (a link in the last name's place) the walk is past it.
  bool pastFolderPart = known != nullptr || !namesAFile;
  int links = 0;
  int changes = 0;
  while (!rest.empty()) {
    if (!pastFolderPart && rest.size() == 1) {
      pastFolderPart = true;
      if (!borrowed) RememberFolder(folderPath, folder, shown, statusOf(folder).value_or(FileStatus{}));
      borrowed = true;
    }
    std::string part = std::move(rest.back());
    rest.pop_back();
    if (part == "." && !rest.empty()) continue;
    const std::string here = Joined(shown, part);
    FileStatus status;
    if (!system::StatusAt(folder, part, status)) {
      // A file that does not exist yet still has its place.
      if (errno == ENOENT && rest.empty()) return place(folder, part, here);
      return stop(folder, errno, here);
    }
    if (status.IsSymbolicLink()) {
      std::string target;
      if (!system::LinkAt(folder, part, status, target)) {
        if (errno == EAGAIN && ++changes < kChangeRetries) {
          rest.push_back(part);
          continue;
        }
        return stop(folder, errno, here);
      }
      if (status.Owner != kRoot && status.Owner != ActingUser()) {
        result.LinkOwner = status.Owner;
        result.LinkGroup = status.Group;
        return stop(folder, EPERM, here);
      }
      if (++links > kLinkLimit) return stop(folder, ELOOP, here);
      std::vector<std::string> targetParts = Components(target);
      rest.insert(rest.end(), std::make_move_iterator(targetParts.begin()), std::make_move_iterator(targetParts.end()));
      if (!target.empty() && IsPathSeparator(target.front())) {
        int root = system::OpenFolderAt(kWorkingDirectory, "/");
        if (root < 0) return stop(folder, errno, "/");
        leave(std::exchange(folder, root));
        folderStatus.reset();
        shown.assign(1, '/');
      }
      continue;
    }
    if (rest.empty()) return place(folder, part, here, status);
    if (!status.IsDirectory()) return stop(folder, ENOTDIR, here);
    int next = system::OpenFolderAt(folder, part, !pastFolderPart && rest.size() == 1);
    if (next < 0) {
      // Swapped for a link or a file since the look: looked at again.
      if ((errno == ELOOP || errno == ENOTDIR) && ++changes < kChangeRetries) {
        rest.push_back(part);
        continue;
      }
      return stop(folder, errno, here);
    }
    leave(std::exchange(folder, next));
    folderStatus.reset();
    shown = here;
  }
  // The path names a folder ("/", "board/"): its place is the folder itself.
  std::optional<FileStatus> self = statusOf(folder);
  return place(folder, ".", shown.empty() ? "." : shown, self);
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
  for (KnownFolder& known : knownFolders_) known.Usable = false;
  actingUser_.reset();
  privileged_.reset();
  return system::BecomeUser(user, group);
}

std::optional<std::vector<std::uint32_t>> Platform::GroupsOfUser(std::uint32_t user) const {
  return system::GroupsOfUser(user);
}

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

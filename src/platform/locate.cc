// SPDX-License-Identifier: MIT
// Following a path in a folder that others may write (paths.h tells the rules), the same
// on every system, and the folder that names are used in afterwards (InFolder).
#include <cerrno>
#include <iterator>
#include <optional>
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

// One walk of Locate, a step at a time: the folder it stands in (its own to close, or
// borrowed from the known folders), what is still to walk, and the answer it gives.
// Each step that may end the walk returns the answer then, and nothing when it goes on.
class Platform::PathWalk {
 public:
  PathWalk(Platform& platform, std::string wanted);
  // Where the system follows links itself (Windows): the folder is opened whole.
  Located WholeFolder();
  // One component at a time, each link looked at before it is followed.
  Located ByComponents();

 private:
  std::optional<Located> Start();
  void KeepFolderPart();
  std::optional<Located> Take(const std::string& part);
  std::optional<Located> FollowLink(const std::string& part, FileStatus& status, const std::string& here);
  std::optional<Located> Enter(const std::string& part, const std::string& here);
  // The folder's status is looked at once it is needed: for the place, or to remember it.
  const std::optional<FileStatus>& FolderStatus();
  // Leaves the folder for the next one (closed unless borrowed) and forgets its status.
  void MoveTo(int next);
  Located Place(std::string last, std::string shown, std::optional<FileStatus> found = {});
  Located Stop(int error, std::string at);

  Platform& platform_;
  const std::string wanted_;
  std::string name_;         // the path's last name, empty when it ends in a separator
  bool namesAFile_ = false;  // a last name that is not "." or ".."
  std::string folderPath_;   // the folder part, as given
  const KnownFolder* known_ = nullptr;
  int folder_ = -1;
  bool borrowed_ = false;
  std::optional<FileStatus> folderStatus_;
  std::vector<std::string> rest_;  // the parts still to walk, the next one last
  std::string shown_;              // the path walked so far, links resolved
  bool pastFolderPart_ = false;
  int links_ = 0;
  int changes_ = 0;
  Located result_;
};

Located Platform::Locate(std::string_view path) {
  std::string wanted = FileName(path);
  if (wanted.empty()) {
    Located result;
    result.SystemError = ENOENT;
    return result;
  }
  PathWalk walk(*this, std::move(wanted));
  return system::NamesMayBeLinks() ? walk.ByComponents() : walk.WholeFolder();
}

// The folder part of the path, as given: a folder followed to once is not walked again.
// A path that ends in a folder ("board/", "..") is walked whole.
Platform::PathWalk::PathWalk(Platform& platform, std::string wanted) : platform_(platform), wanted_(std::move(wanted)) {
  std::size_t nameStart = wanted_.size();
  while (nameStart > DrivePrefixLength(wanted_) && !IsPathSeparator(wanted_[nameStart - 1])) --nameStart;
  name_ = wanted_.substr(nameStart);
  namesAFile_ = !name_.empty() && name_ != "." && name_ != "..";
  folderPath_ = DirectoryOf(wanted_);
  known_ = namesAFile_ ? platform_.FindKnownFolder(folderPath_) : nullptr;
}

Located Platform::PathWalk::WholeFolder() {
  if (known_) {
    folder_ = known_->Folder.descriptor_;
    folderStatus_ = known_->Status;
  } else {
    folder_ = system::OpenFolderAt(platform_.baseDirectory_, folderPath_);
    if (folder_ < 0) return Stop(errno, folderPath_);
    if (namesAFile_) platform_.RememberFolder(folderPath_, folder_, folderPath_, FolderStatus().value_or(FileStatus{}));
  }
  borrowed_ = known_ || namesAFile_;
  // assign(1, c) rather than = ".": g++ 12 at -O3 warns of an overlap there that is none.
  if (name_.empty()) name_.assign(1, '.');
  std::optional<FileStatus> found;
  if (FileStatus status; system::StatusAt(folder_, name_, status)) found = status;
  return Place(name_, wanted_, found);
}

Located Platform::PathWalk::ByComponents() {
  if (std::optional<Located> stopped = Start()) return std::move(*stopped);
  // The folder part is walked once rest_ holds only the path's own last name; from then
  // on (a link in the last name's place) the walk is past it.
  pastFolderPart_ = known_ != nullptr || !namesAFile_;
  while (!rest_.empty()) {
    if (!pastFolderPart_ && rest_.size() == 1) KeepFolderPart();
    std::string part = std::move(rest_.back());
    rest_.pop_back();
    if (part == "." && !rest_.empty()) continue;
    if (std::optional<Located> answer = Take(part)) return std::move(*answer);
  }
  // The path names a folder ("/", "board/"): its place is the folder itself.
  std::optional<FileStatus> self = FolderStatus();
  return Place(".", shown_.empty() ? "." : shown_, self);
}

// The first folder: the known one of the folder part, the root, or the working directory.
std::optional<Located> Platform::PathWalk::Start() {
  if (known_) {
    rest_.push_back(name_);
    shown_ = known_->Shown;
    folder_ = known_->Folder.descriptor_;
    folderStatus_ = known_->Status;
    borrowed_ = true;
    return std::nullopt;
  }
  rest_ = Components(wanted_);
  const bool absolute = IsPathSeparator(wanted_.front());
  // assign(1, c) rather than = "/": g++ 12 at -O3 warns of an overlap there that is none.
  if (absolute) shown_.assign(1, '/');
  const bool holdsName = namesAFile_ && (folderPath_ == "." || folderPath_ == "/");
  folder_ = system::OpenFolderAt(absolute ? kWorkingDirectory : platform_.baseDirectory_, absolute ? "/" : ".", holdsName);
  if (folder_ < 0) return Stop(errno, absolute ? "/" : ".");
  return std::nullopt;
}

// The folder part walked: its folder is kept for the run's later names in it.
void Platform::PathWalk::KeepFolderPart() {
  pastFolderPart_ = true;
  if (!borrowed_) platform_.RememberFolder(folderPath_, folder_, shown_, FolderStatus().value_or(FileStatus{}));
  borrowed_ = true;
}

// The next part of the path in the folder: the place when it is the last, a link to
// follow, or the folder to go on in.
std::optional<Located> Platform::PathWalk::Take(const std::string& part) {
  const std::string here = Joined(shown_, part);
  FileStatus status;
  if (!system::StatusAt(folder_, part, status)) {
    // A file that does not exist yet still has its place.
    if (errno == ENOENT && rest_.empty()) return Place(part, here);
    return Stop(errno, here);
  }
  if (status.IsSymbolicLink()) return FollowLink(part, status, here);
  if (rest_.empty()) return Place(part, here, status);
  if (!status.IsDirectory()) return Stop(ENOTDIR, here);
  return Enter(part, here);
}

// A link's target's parts are walked in its place, from the root when it is absolute.
std::optional<Located> Platform::PathWalk::FollowLink(const std::string& part, FileStatus& status,
                                                      const std::string& here) {
  std::string target;
  if (!system::LinkAt(folder_, part, status, target)) {
    if (errno == EAGAIN && ++changes_ < kChangeRetries) {
      rest_.push_back(part);
      return std::nullopt;
    }
    return Stop(errno, here);
  }
  if (status.Owner != kRoot && status.Owner != platform_.ActingUser()) {
    result_.LinkOwner = status.Owner;
    result_.LinkGroup = status.Group;
    return Stop(EPERM, here);
  }
  if (++links_ > kLinkLimit) return Stop(ELOOP, here);
  std::vector<std::string> targetParts = Components(target);
  rest_.insert(rest_.end(), std::make_move_iterator(targetParts.begin()), std::make_move_iterator(targetParts.end()));
  if (!target.empty() && IsPathSeparator(target.front())) {
    int root = system::OpenFolderAt(kWorkingDirectory, "/");
    if (root < 0) return Stop(errno, "/");
    MoveTo(root);
    shown_.assign(1, '/');
  }
  return std::nullopt;
}

std::optional<Located> Platform::PathWalk::Enter(const std::string& part, const std::string& here) {
  int next = system::OpenFolderAt(folder_, part, !pastFolderPart_ && rest_.size() == 1);
  if (next < 0) {
    // Swapped for a link or a file since the look: looked at again.
    if ((errno == ELOOP || errno == ENOTDIR) && ++changes_ < kChangeRetries) {
      rest_.push_back(part);
      return std::nullopt;
    }
    return Stop(errno, here);
  }
  MoveTo(next);
  shown_ = here;
  return std::nullopt;
}

const std::optional<FileStatus>& Platform::PathWalk::FolderStatus() {
  if (!folderStatus_) {
    if (FileStatus status; system::StatusOf(folder_, status)) folderStatus_ = status;
  }
  return folderStatus_;
}

void Platform::PathWalk::MoveTo(int next) {
  if (folder_ >= 0 && !borrowed_) (void)system::CloseDescriptor(folder_);
  borrowed_ = false;
  folder_ = next;
  folderStatus_.reset();
}

Located Platform::PathWalk::Place(std::string last, std::string shown, std::optional<FileStatus> found) {
  Location location;
  location.Found = found;
  location.FolderStatus = FolderStatus().value_or(FileStatus{});
  location.Folder.descriptor_ = folder_;
  location.Folder.borrowed_ = borrowed_;
  location.Folder.name_ = DirectoryOf(shown);
  location.Name = std::move(last);
  location.Path = std::move(shown);
  result_.Place = std::move(location);
  return std::move(result_);
}

Located Platform::PathWalk::Stop(int error, std::string at) {
  MoveTo(-1);
  result_.SystemError = error;
  result_.Stopped = std::move(at);
  return std::move(result_);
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

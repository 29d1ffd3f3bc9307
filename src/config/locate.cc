// SPDX-License-Identifier: MIT
#include "config/locate.h"

#include <cerrno>
#include <iterator>
#include <optional>
#include <string>
#include <utility>
#include <vector>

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

// One walk, a step at a time: the folder it stands in (its own to close, or lent by the
// platform's kept folders), what is still to walk, and the answer it gives. Each step
// that may end the walk returns the answer then, and nothing when it goes on.
class PathWalk {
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
  // The folder's status is looked at once it is needed: for the place, or to keep it.
  const std::optional<FileStatus>& FolderStatus();
  // Leaves the folder for the next one (closed unless lent) and forgets its status.
  void MoveTo(File next);
  Located Place(std::string last, std::string shown, std::optional<FileStatus> found = {});
  Located Stop(int error, std::string at);

  Platform& platform_;
  const std::string wanted_;
  std::string name_;         // the path's last name, empty when it ends in a separator
  bool namesAFile_ = false;  // a last name that is not "." or ".."
  std::string folderPath_;   // the folder part, as given
  std::optional<Location> known_;  // the folder part's folder, kept from an earlier walk
  File folder_;
  bool kept_ = false;  // the folder is one the platform keeps
  std::optional<FileStatus> folderStatus_;
  std::vector<std::string> rest_;  // the parts still to walk, the next one last
  std::string shown_;              // the path walked so far, links resolved
  bool pastFolderPart_ = false;
  int links_ = 0;
  int changes_ = 0;
  Located result_;
};

// The folder part of the path, as given: a folder followed to once is not walked again.
// A path that ends in a folder ("board/", "..") is walked whole.
PathWalk::PathWalk(Platform& platform, std::string wanted) : platform_(platform), wanted_(std::move(wanted)) {
  std::size_t nameStart = wanted_.size();
  while (nameStart > DrivePrefixLength(wanted_) && !IsPathSeparator(wanted_[nameStart - 1])) --nameStart;
  name_ = wanted_.substr(nameStart);
  namesAFile_ = !name_.empty() && name_ != "." && name_ != "..";
  folderPath_ = DirectoryOf(wanted_);
  if (namesAFile_) known_ = platform_.KnownFolder(folderPath_);
}

Located PathWalk::WholeFolder() {
  if (known_) {
    folder_ = std::move(known_->Folder);
    folderStatus_ = known_->FolderStatus;
  } else {
    folder_ = platform_.OpenFolder(nullptr, folderPath_);
    if (!folder_.IsOpen()) return Stop(errno, folderPath_);
    if (namesAFile_) {
      const FileStatus status = FolderStatus().value_or(FileStatus{});
      folder_ = platform_.KeepFolder(folderPath_, std::move(folder_), folderPath_, status);
    }
  }
  // assign(1, c) rather than = ".": g++ 12 at -O3 warns of an overlap there that is none.
  if (name_.empty()) name_.assign(1, '.');
  std::optional<FileStatus> found = platform_.StatusIn(folder_, name_);
  return Place(name_, wanted_, found);
}

Located PathWalk::ByComponents() {
  if (std::optional<Located> stopped = Start()) return std::move(*stopped);
  // The folder part is walked once rest_ holds only the path's own last name; from then
  // on (a link in the last name's place) the walk is past it.
  pastFolderPart_ = known_.has_value() || !namesAFile_;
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

// The first folder: the kept one of the folder part, the root, or the working directory.
std::optional<Located> PathWalk::Start() {
  if (known_) {
    rest_.push_back(name_);
    shown_ = known_->Path;
    folder_ = std::move(known_->Folder);
    folderStatus_ = known_->FolderStatus;
    kept_ = true;
    return std::nullopt;
  }
  rest_ = Components(wanted_);
  const bool absolute = IsPathSeparator(wanted_.front());
  // assign(1, c) rather than = "/": g++ 12 at -O3 warns of an overlap there that is none.
  if (absolute) shown_.assign(1, '/');
  const bool holdsName = namesAFile_ && (folderPath_ == "." || folderPath_ == "/");
  folder_ = platform_.OpenFolder(nullptr, absolute ? "/" : ".", holdsName);
  if (!folder_.IsOpen()) return Stop(errno, absolute ? "/" : ".");
  return std::nullopt;
}

// The folder part walked: its folder is kept for the run's later names in it.
void PathWalk::KeepFolderPart() {
  pastFolderPart_ = true;
  if (!kept_) {
    const FileStatus status = FolderStatus().value_or(FileStatus{});
    folder_ = platform_.KeepFolder(folderPath_, std::move(folder_), shown_, status);
  }
  kept_ = true;
}

// The next part of the path in the folder: the place when it is the last, a link to
// follow, or the folder to go on in.
std::optional<Located> PathWalk::Take(const std::string& part) {
  const std::string here = Joined(shown_, part);
  std::optional<FileStatus> status = platform_.StatusIn(folder_, part);
  if (!status) {
    // A file that does not exist yet still has its place.
    if (errno == ENOENT && rest_.empty()) return Place(part, here);
    return Stop(errno, here);
  }
  if (status->IsSymbolicLink()) return FollowLink(part, *status, here);
  if (rest_.empty()) return Place(part, here, status);
  if (!status->IsDirectory()) return Stop(ENOTDIR, here);
  return Enter(part, here);
}

// A link's target's parts are walked in its place, from the root when it is absolute.
std::optional<Located> PathWalk::FollowLink(const std::string& part, FileStatus& status, const std::string& here) {
  std::string target;
  if (!platform_.ReadLink(folder_, part, status, target)) {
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
    File root = platform_.OpenFolder(nullptr, "/");
    if (!root.IsOpen()) return Stop(errno, "/");
    MoveTo(std::move(root));
    shown_.assign(1, '/');
  }
  return std::nullopt;
}

std::optional<Located> PathWalk::Enter(const std::string& part, const std::string& here) {
  File next = platform_.OpenFolder(&folder_, part, !pastFolderPart_ && rest_.size() == 1);
  if (!next.IsOpen()) {
    // Swapped for a link or a file since the look: looked at again.
    if ((errno == ELOOP || errno == ENOTDIR) && ++changes_ < kChangeRetries) {
      rest_.push_back(part);
      return std::nullopt;
    }
    return Stop(errno, here);
  }
  MoveTo(std::move(next));
  shown_ = here;
  return std::nullopt;
}

const std::optional<FileStatus>& PathWalk::FolderStatus() {
  if (!folderStatus_) folderStatus_ = platform_.StatusOf(folder_);
  return folderStatus_;
}

void PathWalk::MoveTo(File next) {
  folder_ = std::move(next);
  kept_ = false;
  folderStatus_.reset();
}

Located PathWalk::Place(std::string last, std::string shown, std::optional<FileStatus> found) {
  const FileStatus folderStatus = FolderStatus().value_or(FileStatus{});
  result_.Place = platform_.PlaceIn(std::move(folder_), std::move(last), std::move(shown), found, folderStatus);
  return std::move(result_);
}

Located PathWalk::Stop(int error, std::string at) {
  MoveTo(File());
  result_.SystemError = error;
  result_.Stopped = std::move(at);
  return std::move(result_);
}

}  // namespace

Located Locate(Platform& platform, std::string_view path) {
  std::string wanted = platform.FileName(path);
  if (wanted.empty()) {
    Located result;
    result.SystemError = ENOENT;
    return result;
  }
  PathWalk walk(platform, std::move(wanted));
  return platform.NamesMayBeLinks() ? walk.ByComponents() : walk.WholeFolder();
}

}  // namespace korven

// SPDX-License-Identifier: MIT
#include "config/board_files.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "config/locate.h"
#include "config/new_names.h"
#include "config/user_database.h"

namespace korven {

namespace {

constexpr std::uint32_t kRoot = 0;

BoardFile Refused(std::string shown, std::string reason, int error, Operation operation = Operation::Open) {
  BoardFile file;
  file.SystemError = error;
  file.FailedOperation = operation;
  file.Shown = std::move(shown);
  file.Reason = std::move(reason);
  return file;
}

// The name of a new screen beside a display file: "KRV", five digits or capital letters
// from a number nobody can foresee, ".TMP". Of the 36^5 names a member of the board could
// make only a few beforehand.
std::string NewScreenName(std::uint32_t number) { return NewFileName(number, kNameCharacters, "TMP"); }

void WriteInPlace(Platform& platform, const std::string& name, std::string_view bytes) {
  File file = platform.CreateOrEnd(name);
  if (!file.IsOpen()) return;
  if (platform.WriteOrEnd(file, bytes)) platform.CloseOrEnd(file);
}

// How a new screen came by its name.
enum class Named { Yes, Taken, Refused, Failed };

// A fresh unforeseen name for each try. The signals that end the run are held from the
// try to the guard, so that a signal removes the name only once it is the run's.
template <typename Try>
Named TryNames(Platform& platform, std::string& name, int& error, Try attempt) {
  error = TryNewNames([&](int) {
    std::string tried = NewScreenName(platform.UnforeseenNumber());
    platform.HoldSignals();
    const bool made = attempt(tried);
    const int answer = made ? 0 : errno;
    if (made) platform.GuardTemporary(tried);
    platform.ReleaseSignals();
    name = tried;
    return answer;
  });
  if (error == 0) return Named::Yes;
  // Every name tried was there already: someone made names for the run to meet.
  if (error == EEXIST) return Named::Taken;
  return FolderRefusesNewFile(error) ? Named::Refused : Named::Failed;
}

// The new screen is made 0600 (for a display file that did not exist: as the umask
// gives) and is the run's alone until it has the old one's access. It is marked in use,
// so that no other run's sweep takes it for a leftover. False where the old screen's
// access cannot be kept: the screen is then written in place.
bool GetsTheOldAccess(Platform& platform, File& file, const Location& place) {
  platform.MarkInUse(file);
  return !place.Found || platform.KeepAccess(file, *place.Found, place.Name);
}

}  // namespace

namespace {

// The owner and group of one thing a path led to, and the path it is shown under.
struct Owner {
  std::uint32_t User = kRoot;
  std::uint32_t Group = kRoot;
  std::string At;
};

// What a walk met, in the order that tells whose it is: the symbolic link of another
// user that stopped it; else the file, where it exists, then the folder that holds it
// (or would). Nothing for a walk that stopped for another reason.
void AddOwners(const Located& located, std::vector<Owner>& owners) {
  if (!located.Place) {
    if (located.LinkOwner) owners.push_back({*located.LinkOwner, located.LinkGroup, located.Stopped});
    return;
  }
  const Location& place = *located.Place;
  if (place.Found) owners.push_back({place.Found->Owner, place.Found->Group, place.Path});
  owners.push_back({place.FolderStatus.Owner, place.FolderStatus.Group, place.Path});
}

// Gives up root's power for the user's: with one group, the group of the first of the
// user's own things met that is not root's and that the user is in, else the user's own
// group. Which groups a user is in the system's files of users and groups tell; for a
// user they do not know, a group the user's own files have (which only root or a
// member of it can give them) stands for one. Root's group never: a file that a plain
// `chown user` gave away keeps it, and acting with it would reach what only root's
// group may, and give the files the run makes a group the board's lines are not in.
// Ends the run (5) where no group is left, or the system refuses.
void BecomeOwnerOrEnd(Platform& platform, std::uint32_t user, const std::vector<Owner>& owners, const std::string& at) {
  const std::optional<std::vector<std::uint32_t>> groups = GroupsOfUser(platform, user);
  auto isIn = [&](std::uint32_t group) {
    return group != kRoot && (!groups || std::find(groups->begin(), groups->end(), group) != groups->end());
  };
  std::optional<std::uint32_t> group;
  for (const Owner& owner : owners) {
    if (owner.User == user && isIn(owner.Group)) {
      group = owner.Group;
      break;
    }
  }
  if (!group && groups) {
    auto other = std::find_if(groups->begin(), groups->end(), [](std::uint32_t g) { return g != kRoot; });
    if (other != groups->end()) group = *other;
  }
  const std::string who = "cannot act as its owner (uid " + std::to_string(user) + "): ";
  if (!group) {
    platform.EndWithError(error_number::kAccessDenied, Operation::Permissions, at,
                          who + (groups ? "the user is in no group but root's"
                                        : "the user database does not know the user, and no file of the user's "
                                          "here has a group but root's"));
  }
  // Looked at again as that user, so that every step on the way is one it may take.
  if (!platform.BecomeUser(user, *group)) {
    int error = errno;
    platform.EndWithError(error_number::kAccessDenied, Operation::Permissions, at, who + std::strerror(error));
  }
}

}  // namespace

namespace {

// The place a walk of the path found, or why it has none, for a run that stays who it is.
BoardFile PlaceOf(Located located, std::string_view path) {
  if (!located.Place) {
    // The reason names the step of the path that failed when it is not the file itself.
    const std::string where = located.Stopped == path ? "" : " (at \"" + QuotedPath(located.Stopped) + "\")";
    if (!located.LinkOwner) return Refused(std::string(path), std::strerror(located.SystemError) + where, located.SystemError);
    return Refused(std::string(path),
                   "is a symbolic link of another user (uid " + std::to_string(*located.LinkOwner) + ")" + where, EPERM);
  }
  BoardFile file;
  file.Shown = located.Place->Path;
  file.Place = std::move(located.Place);
  return file;
}

}  // namespace

BoardFile FindBoardFile(Platform& platform, std::string_view path, bool becomeOwner) {
  // Each turn either finds the place or becomes the board's user, which happens once.
  for (;;) {
    Located located = Locate(platform, path);
    const bool mayBecome = becomeOwner && platform.MayActAsAnyone();
    if (!mayBecome || (!located.Place && !located.LinkOwner)) return PlaceOf(std::move(located), path);
    std::vector<Owner> owners;
    AddOwners(located, owners);
    // The link, else the file, else (when the file does not exist yet) its folder.
    const Owner& decides = owners.front();
    if (decides.User == kRoot) return PlaceOf(std::move(located), path);
    BecomeOwnerOrEnd(platform, decides.User, owners, decides.At);
  }
}

BoardFile FindBoardFile(Located walked, std::string_view path) { return PlaceOf(std::move(walked), path); }

std::optional<Located> BecomeTheBoardsUserOrEnd(Platform& platform, std::initializer_list<std::string_view> paths) {
  if (!platform.MayActAsAnyone()) return std::nullopt;
  std::vector<Owner> owners;
  std::optional<Located> first;
  bool isFirst = true;
  for (std::string_view path : paths) {
    if (!path.empty()) {
      Located located = Locate(platform, path);
      AddOwners(located, owners);
      if (isFirst) first = std::move(located);
    }
    isFirst = false;
  }
  auto board = std::find_if(owners.begin(), owners.end(), [](const Owner& owner) { return owner.User != kRoot; });
  // Everything the run writes is root's: the board is root's own.
  if (board == owners.end()) return first;
  BecomeOwnerOrEnd(platform, board->User, owners, board->At);
  return std::nullopt;
}

bool MayBePlantedLink(const Platform& platform, const Location& location) {
  if (!platform.NamesMayBeLinks() || !location.Found || location.Found->Links <= 1) return false;
  const FileStatus& folder = location.FolderStatus;
  const std::uint32_t user = platform.ActingUser();
  constexpr std::uint32_t kGroupOrOthersWrite = 0022;
  return (folder.Mode & kGroupOrOthersWrite) != 0 || (folder.Owner != user && folder.Owner != kRoot);
}

void Explain(const Platform& platform, const BoardFile& file) {
  platform.ExplainOnErrorOutput(file.FailedOperation, file.Shown, file.Reason);
}

BoardFile ProbeDisplayFile(Platform& platform, std::string_view path, std::span<const FileStatus> logs,
                           const std::optional<FileStatus>& config, bool makesMissing) {
  if (path.empty()) return {};
  BoardFile file = FindBoardFile(platform, path, false);
  if (!file.Place) return file;
  const Location& place = *file.Place;
  // The display file is replaced whole: one that named the caller log or these settings
  // would put a screen in place of the board's history or of KORVEN.CFG.
  for (const FileStatus& log : logs) {
    if (place.Found && place.Found->SameFileAs(log)) return Refused(place.Path, "names the caller log", EACCES);
  }
  if (place.Found && config && place.Found->SameFileAs(*config)) return Refused(place.Path, "names KORVEN.CFG", EACCES);
  if (!place.Found && !makesMissing) return file;
  InFolder in(platform, place);
  if (!CanOpen(platform, place.Name, true)) {
    int error = errno;
    return Refused(place.Path, std::strerror(error), error, place.Found ? Operation::Open : Operation::Create);
  }
  // The place is where the screen is written later: a file the probe made is the one
  // found there then.
  if (!place.Found) file.Place->Found = platform.LinkStatus(place.Name);
  return file;
}

PendingDisplayFile::PendingDisplayFile(PendingDisplayFile&& other) noexcept
    : platform_(other.platform_),
      place_(std::move(other.place_)),
      file_(std::move(other.file_)),
      name_(std::exchange(other.name_, std::string())) {}

void PendingDisplayFile::Discard() {
  if (name_.empty()) return;
  File closing = std::move(file_);
  InFolder in(*platform_, *place_.Place);
  platform_->RemoveQuietly(name_);
  platform_->ForgetTemporary(std::exchange(name_, std::string()));
}

PendingDisplayFile StartDisplayFile(Platform& platform, BoardFile probed, std::string_view path,
                                    std::string_view bytes) {
  PendingDisplayFile next(platform);
  if (path.empty()) {
    File out = platform.CreateOrEnd(path);
    if (platform.WriteOrEnd(out, bytes)) platform.CloseOrEnd(out);
    return next;
  }
  next.place_ = std::move(probed);
  if (!next.place_.Place) {
    const BoardFile& file = next.place_;
    platform.ReportFailureOrEnd(Operation::Create, file.Shown.empty() ? std::string(path) : file.Shown, file.SystemError);
    return next;
  }
  const Location& place = *next.place_.Place;
  InFolder in(platform, place);
  // A pipe or a device is written to as it is; replacing it would leave a plain file.
  if (place.Found && !place.Found->IsRegular()) {
    WriteInPlace(platform, place.Name, bytes);
    return next;
  }

  const std::uint32_t mode = place.Found ? 0600 : 0666;
  // Where the system has files without a name, the new screen has none until it is
  // complete with the old one's access: nobody can open it, and no name can stop it
  // being made. Only its name, for the rename, is to be found then.
  File unnamed = platform.CreateUnnamed(place.Name, mode);
  int error = errno;
  if (!unnamed.IsOpen() && FolderRefusesNewFile(error)) {
    WriteInPlace(platform, place.Name, bytes);
    return next;
  }
  if (unnamed.IsOpen()) {
    if (!GetsTheOldAccess(platform, unnamed, place)) {
      WriteInPlace(platform, place.Name, bytes);
      return next;
    }
    if (!platform.WriteOrEnd(unnamed, bytes)) return next;
    platform.StartWriteBack(unnamed);
    std::string name;
    switch (TryNames(platform, name, error, [&](const std::string& tried) { return platform.NameNewFile(unnamed, tried); })) {
      case Named::Yes:
        next.file_ = std::move(unnamed);
        next.name_ = name;
        return next;
      case Named::Taken:
        WriteInPlace(platform, place.Name, bytes);
        return next;
      case Named::Refused:
      case Named::Failed:
        break;  // made under a name of its own below
    }
    unnamed = File();
  }

  std::string name;
  switch (TryNames(platform, name, error, [&](const std::string& tried) {
    next.file_ = platform.CreateExclusive(tried, mode);
    return next.file_.IsOpen();
  })) {
    case Named::Yes:
      next.name_ = name;
      break;
    case Named::Refused:
    case Named::Taken:
      // A folder that takes no new file, or whose names are all taken: the screen is
      // renewed in its own file.
      WriteInPlace(platform, place.Name, bytes);
      return next;
    case Named::Failed:
      platform.ReportFailureOrEnd(Operation::Create, name, error);
      return next;
  }
  // The screen keeps who may read and write it; where the system does not allow that,
  // the file is written in place as before.
  if (!GetsTheOldAccess(platform, next.file_, place)) {
    next.Discard();
    WriteInPlace(platform, place.Name, bytes);
    return next;
  }
  if (!platform.WriteOrEnd(next.file_, bytes)) {
    next.Discard();
    return next;
  }
  platform.StartWriteBack(next.file_);
  return next;
}

void FinishDisplayFile(PendingDisplayFile& display) {
  if (display.name_.empty()) return;
  Platform& platform = *display.platform_;
  InFolder in(platform, *display.place_.Place);
  if (!platform.FlushOrEnd(display.file_) || !platform.RenameOrEnd(display.file_, display.place_.Place->Name)) {
    return display.Discard();
  }
  platform.ForgetTemporary(std::exchange(display.name_, std::string()));
  platform.CloseOrEnd(display.file_);
}

PendingDisplayFile StartOptionalFile(Platform& platform, std::string_view path, std::span<const FileStatus> logs,
                                     const std::optional<FileStatus>& config,
                                     std::span<const std::optional<FileStatus>> displays, std::string_view bytes) {
  if (path.empty()) return PendingDisplayFile(platform);
  FailuresPassedOver passedOver(platform);
  BoardFile probed = ProbeDisplayFile(platform, path, logs, config, false);
  if (probed.Reason.empty() && probed.Place->Found) {
    const FileStatus& found = *probed.Place->Found;
    for (const std::optional<FileStatus>& display : displays) {
      // Replacing a screen with this file would show callers the file's text.
      if (display && found.SameFileAs(*display)) probed = Refused(probed.Place->Path, "names a display file", EACCES);
    }
  }
  if (!probed.Reason.empty()) {
    Explain(platform, probed);
    return PendingDisplayFile(platform);
  }
  PendingDisplayFile pending = StartDisplayFile(platform, std::move(probed), path, bytes);
  passedOver.TellFirst();
  return pending;
}

void FinishOptionalFile(PendingDisplayFile& file) {
  if (file.name_.empty()) return;
  FailuresPassedOver passedOver(*file.platform_);
  FinishDisplayFile(file);
  passedOver.TellFirst();
}

bool IsNewScreenName(std::string_view name) {
  return IsNewFileName(name, kNameCharacters, "TMP");
}

void SweepNewScreens(Platform& platform, const Location& place) {
  InFolder in(platform, place);
  std::optional<std::vector<std::string>> names = platform.ListDirectory(".");
  if (!names) return;  // looked at again by the next run
  for (const std::string& name : *names) {
    if (IsNewScreenName(name)) (void)platform.RemoveOwnLeftover(name);
  }
}

void DeleteDisplayFile(Platform& platform, std::string_view path) {
  if (path.empty()) return;
  BoardFile file = FindBoardFile(platform, path, false);
  if (!file.Place) {
    platform.ReportFailureOrEnd(Operation::Delete, file.Shown.empty() ? std::string(path) : file.Shown, file.SystemError);
    return;
  }
  InFolder in(platform, *file.Place);
  platform.DeleteOrEnd(file.Place->Name);
}

}  // namespace korven

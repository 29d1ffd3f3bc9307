// SPDX-License-Identifier: MIT
// The board's files as KORVEN.CFG names them, in folders that other users of the board
// may write: where each one is, who the run acts as there, and the display files, which
// are probed, written whole and deleted by their place.
//
// A run by root acts as the board's own user: the first user other than root that owns
// what the run meets on the way to a file it is told to use (a symbolic link, then the
// file, or, when the file does not exist yet, its folder). From there on it has that
// user's power and no more, with that file's group as its only group, so that nothing a
// member of the board plants can make it touch what he could not touch himself, and
// everything it creates belongs to the board.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/platform.h"

namespace korven {

// A board file's place, or why it has none.
struct BoardFile {
  std::optional<Location> Place;
  Operation FailedOperation = Operation::Open;
  std::string Shown;   // the path the reason is about
  std::string Reason;  // empty when there is a place
  int SystemError = 0;
};

// Follows the path to its place. With becomeOwner, a run that may act as anyone
// becomes the board's user first (see above); where the system refuses that, the run
// ends with error 5.
BoardFile FindBoardFile(Platform& platform, std::string_view path, bool becomeOwner);

// Whether a file with other names (hard links) could be a link that someone else made
// to a file of his choice: its folder may be written by other users.
bool MayBePlantedLink(const Platform& platform, const Location& location);

// Writes the standard error's line about a board file that cannot be used.
void Explain(const Platform& platform, const BoardFile& file);

// The display file's probe: can it be written? A missing one is created empty; an
// existing one is not changed. A display file that names the caller log or KORVEN.CFG
// (under any spelling or link) is one that cannot be written. "" (the standard output)
// passes.
BoardFile ProbeDisplayFile(Platform& platform, std::string_view path, const std::optional<FileStatus>& log,
                           const std::optional<FileStatus>& config);

// A display file on its way: its new file written whole beside it and on its way to the
// disk, until FinishDisplayFile flushes it and renames it over the screen. Several
// started before the first is finished share one commit of the file system. A new file
// that is never renamed goes again, also when a failure ends the run.
class PendingDisplayFile {
 public:
  explicit PendingDisplayFile(Platform& platform) : platform_(&platform) {}
  PendingDisplayFile(PendingDisplayFile&& other) noexcept;
  PendingDisplayFile& operator=(PendingDisplayFile&&) = delete;
  PendingDisplayFile(const PendingDisplayFile&) = delete;
  ~PendingDisplayFile() { Discard(); }
  void Discard();

 private:
  friend PendingDisplayFile StartDisplayFile(Platform&, BoardFile, std::string_view, std::string_view);
  friend void FinishDisplayFile(PendingDisplayFile&);
  Platform* platform_;
  BoardFile place_;
  File file_;
  std::string name_;  // the new file's, empty once renamed or gone
};

// Writes a display file ("" is the standard output) in one piece, at the place its probe
// found for it (ProbeDisplayFile), which is not followed again. A regular file is
// written whole to a new file beside it, which gets its owner, group, mode and access
// control list, and is renamed over it by FinishDisplayFile: the board never shows a
// half-written screen. The new file is the run's alone until it has them: on Linux it
// has no name until then, elsewhere it is made 0600 under a name of the run's own, an
// unforeseen KRVxxxxx.TMP that must not exist yet. Where its folder refuses a new file,
// or every name tried is taken, and for a pipe or a device, it is written in place
// here, and finishing it does nothing.
PendingDisplayFile StartDisplayFile(Platform& platform, BoardFile probed, std::string_view path,
                                    std::string_view bytes);
// Flushed before the rename, so that a power cut leaves the old screen or the new one.
void FinishDisplayFile(PendingDisplayFile& display);

// True for the name of a display file's new screen (KRV, five digits or capital
// letters, .TMP): a run that was killed before its rename leaves one.
bool IsNewScreenName(std::string_view name);
// Removes from the folder of the place the new screens that runs of the acting user
// left: only regular files of this user with one name that no run is writing, never
// following a link; anyone else's, and whatever else has such a name, stays.
void SweepNewScreens(Platform& platform, const Location& place);

// Deletes a display file by its place.
void DeleteDisplayFile(Platform& platform, std::string_view path);

}  // namespace korven

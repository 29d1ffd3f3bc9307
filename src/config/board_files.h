// SPDX-License-Identifier: MIT
// The board's files as KORVEN.CFG names them, in folders that other users of the board
// may write: where each one is, who the run acts as there, and the display files, which
// are probed, written whole and deleted by their place.
//
// A run by root acts as the board's own user: the first user other than root that owns
// what the run meets on the way to the files it writes (BecomeTheBoardsUserOrEnd), or to a
// KORVEN.CFG that another user wrote. From there on it has that user's power and no
// more, with one group of that user's and never root's as its only group, so that
// nothing a member of the board plants can make it touch what he could not touch
// himself, and everything it creates belongs to the board.
#pragma once

#include <initializer_list>
#include <optional>
#include <span>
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
// becomes the owner of what it met first, when that is not root: the symbolic link,
// else the file, else (when the file does not exist yet) its folder. Where no group of
// that user's can be told, or the system refuses, the run ends with error 5.
BoardFile FindBoardFile(Platform& platform, std::string_view path, bool becomeOwner);
// The same, without becoming anyone, from a walk of the path already made.
BoardFile FindBoardFile(Located walked, std::string_view path);

// A run that may act as anyone becomes the board's user before it touches a file: the
// first owner other than root of what the paths given (the log, then each display file;
// "" passed over) lead to, each path in turn: the symbolic link of another user that
// stops its walk, else the file, where it exists, then its folder. Where all of them
// are root's, the board is root's own and the run stays root. Its group as in
// FindBoardFile; where none can be told, the run ends with error 5.
// Where the run looked and stays who it is (root on root's own board), the walk of the
// first path is given back, for the run's own look at that path: only these walks, by
// the same user, lie between, so a walk made then could find nothing but what another
// user changed meanwhile, as it could a moment later. Where the run became the board's
// user, nothing: his walk may end elsewhere (a folder that root may search and he may
// not), and the path is looked at again as him.
std::optional<Located> BecomeTheBoardsUserOrEnd(Platform& platform, std::initializer_list<std::string_view> paths);

// Whether a file with other names (hard links) could be a link that someone else made
// to a file of his choice: its folder may be written by other users.
bool MayBePlantedLink(const Platform& platform, const Location& location);

// Writes the standard error's line about a board file that cannot be used.
void Explain(const Platform& platform, const BoardFile& file);

// The display file's probe: can it be written? A missing one is created empty (unless
// makesMissing is false: it is then made by its new file's rename); an existing one is
// not changed. A display file that names a caller log (the one log, or any line's) or
// KORVEN.CFG (under any spelling or link) is one that cannot be written. "" (the
// standard output) passes.
BoardFile ProbeDisplayFile(Platform& platform, std::string_view path, std::span<const FileStatus> logs,
                           const std::optional<FileStatus>& config, bool makesMissing = true);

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
  friend void FinishOptionalFile(PendingDisplayFile&);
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

// A file the run may do without (the JSON file for the web), written as a display file
// is: probed at its turn, written whole to a new file beside it, and renamed over it by
// FinishOptionalFile. A missing one is not made before that rename. It must not name the
// caller log, KORVEN.CFG or a display file (their statuses, under any spelling or
// link). Whatever fails, in either build, ends nothing and changes nothing else of the
// run: the file is left as it was, and the failure is told in one line on the standard
// error, `korven: OPERATION "PATH": REASON`. "" writes nothing.
PendingDisplayFile StartOptionalFile(Platform& platform, std::string_view path, std::span<const FileStatus> logs,
                                     const std::optional<FileStatus>& config,
                                     std::span<const std::optional<FileStatus>> displays, std::string_view bytes);
void FinishOptionalFile(PendingDisplayFile& file);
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

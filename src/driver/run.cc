// SPDX-License-Identifier: MIT
#include "driver/run.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <vector>

#include "callerlog/caller_log.h"
#include "callerlog/log_files.h"
#include "callerlog/prune.h"
#include "config/board_files.h"
#include "config/locate.h"
#include "config/node_logs.h"
#include "config/settings.h"
#include "console/messages.h"
#include "driver/usage.h"
#include "platform/platform.h"
#include "reports/last_callers.h"
#include "reports/load_statistic.h"
#include "reports/web_json.h"

namespace korven {

bool UsesEnglish(std::span<const std::string_view> arguments) {
  return std::any_of(arguments.begin(), arguments.end(), [](std::string_view argument) {
    return std::any_of(argument.begin(), argument.end(), [](char c) { return static_cast<unsigned char>(c) > ' '; });
  });
}

namespace {

// Where the display files go, as their probes found them.
struct DisplayPlaces {
  BoardFile LoadStat;
  BoardFile LastCall;
  std::vector<FileStatus> Logs;  // what the caller logs were, for the JSON file's probe
};

std::optional<FileStatus> FoundAt(const BoardFile& file) { return file.Place ? file.Place->Found : std::nullopt; }

// Tests that both display files can be written, creating a missing one empty and
// leaving an existing one as it is, before the log is touched. One that cannot be
// written (or that names the caller log, whose status is given, or KORVEN.CFG) shows
// its message and ends the run.
DisplayPlaces ProbeDisplayFilesOrEnd(Platform& platform, const Settings& settings, bool useEnglish,
                                std::vector<FileStatus> logs, const std::optional<FileStatus>& logFolder) {
  auto probe = [&](std::string_view path, bool lineWentOn, Message message) {
    BoardFile display = ProbeDisplayFile(platform, path, logs, settings.ConfigFile);
    if (display.Reason.empty()) return display;
    ShowMessage(platform, message, useEnglish);
    platform.ConsoleLineOrEnd("");
    ShowMessage(platform, Message::Halted, useEnglish);
    display.Reason = PathReason(display.Reason, lineWentOn);
    Explain(platform, display);
    platform.EndRun(0);
  };
  DisplayPlaces places;
  places.LoadStat = probe(settings.LoadStatPath, settings.LoadStatPathGoesOn, Message::LoadStatNotWritable);
  places.LastCall = probe(settings.LastCallPath, settings.LastCallPathGoesOn, Message::LastCallNotWritable);
  places.Logs = std::move(logs);
  // What killed runs left beside the screens goes, once in each folder; the log's folder
  // was swept with the lock.
  std::vector<FileStatus> swept;
  if (logFolder) swept.push_back(*logFolder);
  for (const BoardFile* display : {&places.LoadStat, &places.LastCall}) {
    if (!display->Place) continue;
    const FileStatus& folder = display->Place->FolderStatus;
    if (std::any_of(swept.begin(), swept.end(), [&](const FileStatus& done) { return done.SameFileAs(folder); })) continue;
    SweepNewScreens(platform, *display->Place);
    swept.push_back(folder);
  }
  return places;
}

// The chart of the day before, when it is due, then the list and the JSON file. A log
// in which no call ended since the day before has nothing to chart: that ends the run,
// with both display files deleted, the log as it was and a line on the standard error
// that says why, so that a batch file sees the run was no normal one.
void WriteScreensOrEnd(Platform& platform, const Settings& settings, DisplayPlaces places, const CallerLog& log,
                  const Date& today, std::uint16_t todayNumber, bool useEnglish) {
  // The new files are written before any is flushed: the first flush then commits what
  // all need.
  const bool chartDue = LoadStatisticDue(log, todayNumber);
  const bool webJson = !settings.WebJsonPath.empty();
  std::optional<std::size_t> firstRecent;
  if (chartDue || webJson) firstRecent = FindFirstRecent(log, today);
  std::optional<PendingDisplayFile> loadStat;
  if (chartDue && !firstRecent) {
    ShowMessage(platform, Message::LogTooOld, useEnglish);
    platform.ConsoleLineOrEnd("");
    DeleteDisplayFile(platform, settings.LoadStatPath);
    DeleteDisplayFile(platform, settings.LastCallPath);
    platform.ExplainOnErrorOutput(
        Operation::Read, settings.CallerLogPath.empty() ? std::string_view("standard input") : settings.CallerLogPath,
        "too old: no call in it ended yesterday or later, so there is no chart; both display files deleted");
    platform.EndRun(0);
  }
  // No recent call, which only damaged dates can give while the chart is not due: no
  // minutes.
  const HourMinutes minutes = firstRecent ? SumHourMinutes(log, *firstRecent, today) : HourMinutes{};
  const std::optional<FileStatus> displays[] = {FoundAt(places.LoadStat), FoundAt(places.LastCall)};
  if (chartDue) {
    loadStat.emplace(StartDisplayFile(platform, std::move(places.LoadStat), settings.LoadStatPath,
                                      LoadStatisticFile(minutes, settings.TaskCount, settings.BoxName, useEnglish)));
  }
  const ListedCalls listed = ListedCallsOf(log, settings.HiddenNames);
  PendingDisplayFile lastCall = StartDisplayFile(platform, std::move(places.LastCall), settings.LastCallPath,
                                                 LastCallersFile(log, settings.BoxName, listed));
  // The JSON file for the web follows the list; a run does without it when it cannot be
  // written.
  std::optional<PendingDisplayFile> web;
  if (webJson) {
    web.emplace(StartOptionalFile(platform, settings.WebJsonPath, places.Logs, settings.ConfigFile, displays,
                                  WebJsonFile(log, listed, minutes, settings.BoxName, DayBefore(today), settings.TaskCount)));
  }
  if (loadStat) FinishDisplayFile(*loadStat);
  FinishDisplayFile(lastCall);
  if (web) FinishOptionalFile(*web);
}

// The log cannot be opened: its message, and the line on the standard error that says why.
[[noreturn]] void EndAsMissingLog(Platform& platform, const Settings& settings, bool useEnglish, const BoardFile& reason) {
  ShowMessage(platform, Message::LogOpenError, useEnglish);
  platform.ExplainOnErrorOutput(reason.FailedOperation, reason.Shown, PathReason(reason.Reason, settings.CallerLogPathGoesOn));
  platform.EndRun(0);
}

// One line's log of a CALLER pattern: its line and where its name led, or why it led
// nowhere (a symbolic link of another user, a folder that cannot be looked in).
struct NodeLog {
  int Line = 0;
  BoardFile File;
};

// The lines' logs that are there, in ascending line order: each name the pattern makes
// that names a regular file, or that cannot be followed (it ends the run at its turn).
// A name that names nothing, or no regular file, is no line's log. The DOS build cannot
// name a file by a path past its cut: such a name is none.
std::vector<NodeLog> FindNodeLogs(Platform& platform, std::string_view pattern) {
  std::vector<NodeLog> logs;
  const std::string_view folder = pattern.substr(0, pattern.size() - NodeLogPart(pattern).size());
  for (int line = kFirstLine; line <= kLastLine; ++line) {
    const std::string path = std::string(folder) + NodeLogName(pattern, line);
    if (path.size() > platform.Profile().PathLimit) continue;
    BoardFile file = FindBoardFile(platform, path, false);
    if (file.Place && (!file.Place->Found || !file.Place->Found->IsRegular())) continue;
    if (!file.Place && file.SystemError == ENOENT) continue;
    logs.push_back({line, std::move(file)});
  }
  return logs;
}

// The run on the logs of the board's lines, one log each: found, locked once in their
// folder, each loaded as the one log is; the reports are made of their calls merged by
// when each call ended, and each log is pruned on its own by the same rule.
void RunOnNodeLogs(Platform& platform, const Settings& settings, bool useEnglish) {
  const std::string pattern = platform.FileName(settings.CallerLogPath);
  const std::string_view part = NodeLogPart(pattern);
  // The first line's log that its name led to: the lock in their folder is taken by it.
  auto first = [&](const std::vector<NodeLog>& logs) -> const NodeLog* {
    for (const NodeLog& log : logs) {
      if (log.File.Place) return &log;
    }
    return nullptr;
  };
  // As root, the board's user is found by the first line's log there (a symbolic link
  // of another user in its place, else the log), as by the one log; without one, by
  // their folder. A run that stays root keeps what it found (see BecomeTheBoardsUserOrEnd).
  std::vector<NodeLog> logs = platform.MayActAsAnyone() ? FindNodeLogs(platform, pattern) : std::vector<NodeLog>{};
  const std::string logPath = logs.empty() ? pattern : logs.front().File.Shown;
  if (!BecomeTheBoardsUserOrEnd(platform, {logPath, settings.LoadStatPath, settings.LastCallPath}) || logs.empty()) {
    logs = FindNodeLogs(platform, pattern);
  }
  const NodeLog* locking = first(logs);
  CallerLogLock lock;
  std::vector<FileStatus> statuses;
  if (locking) {
    // One lock in the logs' folder for all of them, taken through the first log.
    lock = LockCallerLogOrEnd(platform, *locking->File.Place);
    std::vector<const Location*> places;
    for (const NodeLog& log : logs) {
      if (!log.File.Place) continue;
      places.push_back(&*log.File.Place);
      statuses.push_back(*log.File.Place->Found);
    }
    RecoverLeftoversOrEnd(platform, places, lock);
  }
  DisplayPlaces displays = ProbeDisplayFilesOrEnd(
      platform, settings, useEnglish, statuses,
      lock.Held.IsOpen() && locking ? std::optional(locking->File.Place->FolderStatus) : std::nullopt);
  const Date today = platform.Today();
  const std::uint16_t todayNumber = LowDayNumber(DayNumberOf(today));

  std::vector<CallerLog> loaded;
  std::vector<const NodeLog*> loadedFrom;
  for (const NodeLog& node : logs) {
    if (!node.File.Place) EndAsMissingLog(platform, settings, useEnglish, node.File);
    const Location& place = *node.File.Place;
    InFolder inLogFolder(platform, place);
    std::optional<FileStatus> opened;
    if (!CanOpen(platform, place.Name, false, &opened)) {
      int error = errno;
      // Gone since it was looked for: a name that names nothing is no line's log.
      if (error == ENOENT) continue;
      EndAsMissingLog(platform, settings, useEnglish,
                      BoardFile{{}, Operation::Open, place.Path, error == EINVAL ? "is not a regular file" : std::strerror(error), error});
    }
    if (!opened) opened = platform.LinkStatus(place.Name);
    if (Location looked{{}, place.Name, place.Path, opened, place.FolderStatus}; MayBePlantedLink(platform, looked)) {
      EndAsMissingLog(platform, settings, useEnglish,
                      BoardFile{{}, Operation::Open, place.Path, "has other names (hard links) in a folder that others may write", EPERM});
    }
    CallerLog log = LoadCallerLogOrEnd(platform, place.Name, opened);
    if (lock.OnTheLog && &node == locking) log.Locked = &lock.Held;
    loaded.push_back(std::move(log));
    loadedFrom.push_back(&node);
  }
  if (loaded.empty()) {
    // A folder that cannot be followed is named with its reason, as for the one log.
    const Located folder = Locate(platform, pattern);
    if (!folder.Place && folder.Stopped != pattern) {
      EndAsMissingLog(platform, settings, useEnglish, FindBoardFile(platform, pattern, false));
    }
    EndAsMissingLog(platform, settings, useEnglish,
                    BoardFile{{}, Operation::Open, folder.Place ? folder.Place->Path : pattern,
                              std::string(std::strerror(ENOENT)) + " (no line's log by the name \"" + QuotedPath(part) +
                                  "\", lines " + std::to_string(kFirstLine) + " to " + std::to_string(kLastLine) + ")",
                              ENOENT});
  }
  std::vector<std::uint16_t> keepFrom;
  for (const CallerLog& log : loaded) keepFrom.push_back(KeepFrom(log, todayNumber));
  {
    const CallerLog merged = MergedCallerLog(loaded);
    WriteScreensOrEnd(platform, settings, std::move(displays), merged, today, todayNumber, useEnglish);
  }
  for (std::size_t which = 0; which < loaded.size(); ++which) {
    const Location& place = *loadedFrom[which]->File.Place;
    InFolder inLogFolder(platform, place);
    PruneCallerLog(platform, loaded[which], keepFrom[which], place.Name);
    ReleaseCallerLog(loaded[which]);
  }
}

}  // namespace

void RunKorven(Platform& platform, std::span<const std::string_view> arguments) {
  if (ShowsUsageOrVersion(platform, arguments)) return;
  const bool useEnglish = UsesEnglish(arguments);
  ShowBanner(platform, useEnglish);

  // As root, reading KORVEN.CFG may make the run its owner already (see board_files.h).
  const Settings settings = ReadSettingsOrEnd(platform, useEnglish);
  if (!settings.CallerLogPath.empty() && NamesNodeLogs(platform.FileName(settings.CallerLogPath))) {
    RunOnNodeLogs(platform, settings, useEnglish);
    return;
  }
  // As root, the run becomes the board's user here, before it touches a file: the owner
  // of the log, its folder or a display file, also when the log is still missing or is
  // read from the standard input.
  std::optional<Located> walked =
      BecomeTheBoardsUserOrEnd(platform, {settings.CallerLogPath, settings.LoadStatPath, settings.LastCallPath});
  // The log's place, found once: the lock, the load and the rewrite all use the folder
  // found here.
  const bool fromStandardInput = settings.CallerLogPath.empty();
  BoardFile logFile;
  CallerLogLock lock;
  if (!fromStandardInput) {
    logFile = walked ? FindBoardFile(std::move(*walked), settings.CallerLogPath)
                     : FindBoardFile(platform, settings.CallerLogPath, false);
    // Held to the end of the run: another KORVEN run on the same log waits for it before
    // it touches any file.
    if (logFile.Place && logFile.Place->Found) {
      lock = LockCallerLogOrEnd(platform, *logFile.Place);
      // What earlier runs left beside the log is taken into it before anything else is
      // read or written, so that this run loads every call.
      RecoverLeftoversOrEnd(platform, *logFile.Place, lock);
    }
  }
  std::vector<FileStatus> logStatus;
  if (logFile.Place && logFile.Place->Found) logStatus.push_back(*logFile.Place->Found);
  DisplayPlaces displays =
      ProbeDisplayFilesOrEnd(platform, settings, useEnglish, logStatus,
                        lock.Held.IsOpen() && logFile.Place ? std::optional(logFile.Place->FolderStatus) : std::nullopt);
  const Date today = platform.Today();
  const std::uint16_t todayNumber = LowDayNumber(DayNumberOf(today));

  if (fromStandardInput) {
    CallerLog log = LoadCallerLogOrEnd(platform, "");
    const std::uint16_t keepFrom = KeepFrom(log, todayNumber);
    WriteScreensOrEnd(platform, settings, std::move(displays), log, today, todayNumber, useEnglish);
    PruneCallerLog(platform, log, keepFrom, "");
    return;
  }
  auto logOpenError = [&](const BoardFile& reason) { EndAsMissingLog(platform, settings, useEnglish, reason); };
  if (!logFile.Place) logOpenError(logFile);
  const Location& place = *logFile.Place;
  InFolder inLogFolder(platform, place);
  // What the probe opened is the file that is judged for other names.
  std::optional<FileStatus> opened;
  if (!CanOpen(platform, place.Name, false, &opened)) {
    int error = errno;
    // The probe tells a pipe or a device in the log's place by EINVAL.
    logOpenError(BoardFile{{}, Operation::Open, place.Path, error == EINVAL ? "is not a regular file" : std::strerror(error), error});
  }
  if (!opened) opened = platform.LinkStatus(place.Name);
  if (Location looked{{}, place.Name, place.Path, opened, place.FolderStatus}; MayBePlantedLink(platform, looked)) {
    logOpenError(BoardFile{{}, Operation::Open, place.Path, "has other names (hard links) in a folder that others may write", EPERM});
  }
  CallerLog log = LoadCallerLogOrEnd(platform, place.Name, opened);
  if (lock.OnTheLog) log.Locked = &lock.Held;
  // Where the prune starts is read off the log while its records are fresh in the
  // processor's cache: after the screens' writes and flushes they would be read anew.
  const std::uint16_t keepFrom = KeepFrom(log, todayNumber);
  WriteScreensOrEnd(platform, settings, std::move(displays), log, today, todayNumber, useEnglish);
  PruneCallerLog(platform, log, keepFrom, place.Name);
  // A log that another program cut short under its mapping after the list was made, and
  // that the prune then found nothing to drop in, took nothing from this run: no byte
  // past the cut was read.
  ReleaseCallerLog(log);
}

}  // namespace korven

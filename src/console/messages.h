// SPDX-License-Identifier: MIT
// The console texts of KORVEN in both languages, and the endings that show them.
#pragma once

#include <string_view>

#include "platform/platform.h"

namespace korven {

enum class Message {
  Banner,
  Credit,
  CfgNotFound,
  CfgError,
  CfgLine,
  LoadStatNotWritable,
  LastCallNotWritable,
  Halted,
  LogOpenError,
  LogTooOld,
};

// The CP437 text of a message; German unless useEnglish. A message without an English
// wording has its German text in both languages.
std::string_view MessageText(Message message, bool useEnglish);

// Writes the message as one console line; a console that takes no line ends the run
// (ConsoleLineOrEnd).
void ShowMessage(Platform& platform, Message message, bool useEnglish);

// The banner, the credit and an empty line, written at once (ConsoleLinesOrEnd).
void ShowBanner(Platform& platform, bool useEnglish);

// Shows the message, an empty line and Message::Halted, then ends the run with exit code 0.
[[noreturn]] void HaltWith(Platform& platform, Message message, bool useEnglish);

}  // namespace korven

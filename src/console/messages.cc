// SPDX-License-Identifier: MIT
#include "console/messages.h"

namespace korven {

namespace {

// One row of kTexts, which is indexed by the value of a Message. The rows must stay in the order
// of the enumerators: a row added or moved on one side only pairs messages with the wrong texts.
struct MessageTexts {
  std::string_view German;
  // Nothing falls back to German when this is empty, so a row without an English wording repeats
  // its German text here.
  std::string_view English;
};

// "f\x81r" is "für": 0x81 is the CP437 byte of "ü".
constexpr MessageTexts kTexts[] = {
    {" KORVEN, eine LastCaller und Auslastungsstatistik f\x81r Maximus ",
     " KORVEN, a LastCaller and Frequenzystatistic for Maximus "},
    {" KORVEN 1.0 - freeware for sysops ", " KORVEN 1.0 - freeware for sysops "},
    {"Fehler, kann die KORVEN.CFG nicht finden !", "ERROR, cant find the KORVEN.CFG !"},
    {"Fehler in der CFG-Datei von KORVEN !", "Fehler in der CFG-Datei von KORVEN !"},
    {"Zeile : ", "Zeile : "},
    {"Nicht moeglich die AuslastDatei zu schreiben !", "ERROR, cant write the frequenzyfile."},
    {"Nicht moeglich die LastCallerDatei zu schreiben !", "ERROR, cant write the lastcaller file !"},
    {"Bearbeitung abgebrochen.", "Program halted."},
    {"Fehler beim Oeffnen der CALLERS.BBS !", "ERROR opening the CALLERS.BBS !"},
    {"Sorry, Deine CALLERS.BBS ist zu ALT ! Verwende eine NEUE !",
     "Sorry, your CALLERS.BBS is too old. Use a newer one !"},
};

}  // namespace

// The view points into string literals, so it stays valid for the whole run.
std::string_view MessageText(Message message, bool useEnglish) {
  // Message::Halted, for example, has the value 7 and picks the eighth row, "Bearbeitung
  // abgebrochen." or "Program halted."
  const MessageTexts& texts = kTexts[static_cast<int>(message)];
  return useEnglish ? texts.English : texts.German;
}

void ShowMessage(Platform& platform, Message message, bool useEnglish) {
  platform.ConsoleLineOrEnd(MessageText(message, useEnglish));
}

void ShowBanner(Platform& platform, bool useEnglish) {
  const std::string_view lines[] = {MessageText(Message::Banner, useEnglish), MessageText(Message::Credit, useEnglish), ""};
  platform.ConsoleLinesOrEnd(lines);
}

void HaltWith(Platform& platform, Message message, bool useEnglish) {
  ShowMessage(platform, message, useEnglish);
  platform.ConsoleLineOrEnd("");
  ShowMessage(platform, Message::Halted, useEnglish);
  // Must not come back: returning from a [[noreturn]] function is undefined behaviour.
  platform.EndRun(0);
}

}  // namespace korven

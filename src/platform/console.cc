// SPDX-License-Identifier: MIT
// The console: KORVEN's texts are CP437, as the board's callers see them; a console that
// is a terminal in a UTF-8 locale is given them as UTF-8 instead, so that the sysop
// reads the umlauts.
#include "platform/platform.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <string>
#include <utility>

#include "platform/system.h"
#include "textutil/cp437.h"

namespace korven {

namespace {

constexpr std::string_view kStandardOutput = "standard output";

bool LocaleIsUtf8() {
  const char* value = nullptr;
  for (const char* name : {"LC_ALL", "LC_CTYPE", "LANG"}) {
    value = std::getenv(name);
    if (value != nullptr && *value != '\0') break;
  }
  if (value == nullptr) return false;
  std::string text(value);
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text.find("utf-8") != std::string::npos || text.find("utf8") != std::string::npos;
}

}  // namespace

Platform::Platform(PlatformOptions options) : options_(std::move(options)), baseDirectory_(options_.Directory) {
  utf8Console_ = system::IsTerminal(options_.Output) && LocaleIsUtf8();
}

void Platform::ConsoleLineOrEnd(std::string_view text) { ConsoleLinesOrEnd(std::span<const std::string_view>(&text, 1)); }

void Platform::ConsoleLinesOrEnd(std::span<const std::string_view> texts) {
  std::string lines;
  for (std::string_view text : texts) {
    if (utf8Console_) {
      lines += Cp437ToUtf8(text);
    } else {
      lines += text;
    }
    lines.push_back('\n');
  }
  Checked(Operation::Console, kStandardOutput, [&] { return system::WriteAll(options_.Output, lines); });
}

}  // namespace korven

// SPDX-License-Identifier: MIT
// korven-view: shows display files as the board shows them to a caller, on a UTF-8
// terminal in colour, or as a standalone HTML page; with --rows, as the screens a
// caller's terminal of that many rows shows at each pause.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "driver/usage.h"
#include "platform/process.h"
#include "platform/tool_files.h"
#include "tools/screen.h"

namespace {

constexpr std::string_view kUsage =
    "usage: korven-view [--html] [--plain] [--rows N] FILE...\n"
    "       korven-view --help | --version\n";

// No display file comes near this size; anything larger (a device, a wrong file) is
// refused before it fills the memory.
constexpr std::size_t kLargestDisplayFile = 16u << 20;
constexpr long kMostRows = 999;
// Output goes to the terminal in pieces of about this size.
constexpr std::size_t kOutputPiece = 64u << 10;

// Writes the rendered rows to the standard output as they come, so that a file of any
// shape needs no more than one piece of output in memory.
class StandardOutput : public korven::ScreenOutput {
 public:
  StandardOutput(bool html, bool colour) : html_(html), colour_(colour) {}

  void Begin(std::string_view title) {
    text_ = html_ ? korven::HtmlPageStart(title) : std::string();
    screenEnded_ = false;
  }
  void Row(const korven::ScreenRow& row) override {
    if (html_ && screenEnded_) text_ += korven::kHtmlScreenBreak;
    screenEnded_ = false;
    if (html_) {
      korven::AppendHtmlRow(text_, row);
    } else {
      korven::AppendTerminalRow(text_, row, colour_);
    }
    if (text_.size() >= kOutputPiece) Flush();
  }
  void EndScreen() override { screenEnded_ = true; }
  void End() {
    if (html_) text_ += korven::kHtmlPageEnd;
    Flush();
  }
  // False once a write to the standard output failed.
  bool Good() const { return good_; }

 private:
  void Flush() {
    if (good_ && !korven::WriteToStandardOutput(text_)) good_ = false;
    text_.clear();
  }

  bool html_;
  bool colour_;
  bool screenEnded_ = false;
  bool good_ = true;
  std::string text_;
};

// One error line, with the name as the sysop can read it.
void Complain(const char* operation, const char* path, const char* reason) {
  std::fprintf(stderr, "korven-view: %s \"%s\": %s\n", operation, korven::ReadableName(path).c_str(), reason);
}

}  // namespace

int main(int argc, char** argv) {
  // The standard streams as KORVEN has them: open, and taking bytes as they are.
  korven::PrepareProcess();
  bool html = false;
  bool colour = true;
  std::size_t rows = 0;
  std::vector<const char*> files;
  for (int i = 1; i < argc; ++i) {
    std::string_view argument = argv[i];
    if (argument == "--html") {
      html = true;
    } else if (argument == "--plain") {
      colour = false;
    } else if (argument == "--rows") {
      char* end = nullptr;
      long value = i + 1 < argc ? std::strtol(argv[++i], &end, 10) : 0;
      if (end == nullptr || end == argv[i] || *end != '\0' || value < 1 || value > kMostRows) {
        std::fprintf(stderr, "korven-view: --rows needs a number of rows from 1 to %ld\n%s", kMostRows, kUsage.data());
        return 2;
      }
      rows = static_cast<std::size_t>(value);
    } else if (argument == "--help") {
      return korven::WriteToStandardOutput(kUsage) ? 0 : 1;
    } else if (argument == "--version") {
      const std::string version = "korven-view " KORVEN_VERSION "\n" + std::string(korven::kCopyright) + "\n";
      return korven::WriteToStandardOutput(version) ? 0 : 1;
    } else if (argument.size() > 1 && argument[0] == '-') {
      std::fprintf(stderr, "korven-view: unknown option %s\n%s", korven::ReadableName(argument).c_str(), kUsage.data());
      return 2;
    } else {
      files.push_back(argv[i]);
    }
  }
  if (files.empty()) {
    std::fputs(kUsage.data(), stderr);
    return 2;
  }
  int status = 0;
  StandardOutput output(html, colour);
  for (const char* path : files) {
    try {
      std::string bytes;
      korven::WholeFileRead read = korven::ReadWholeFile(path, kLargestDisplayFile, bytes);
      if (read == korven::WholeFileRead::Failed) {
        Complain("cannot read", path, std::strerror(errno));
        status = 1;
        continue;
      }
      if (read == korven::WholeFileRead::TooLarge) {
        Complain("cannot show", path, "larger than 16 MiB, not a display file");
        status = 1;
        continue;
      }
      output.Begin(korven::ReadableName(path));
      if (rows > 0) {
        korven::RenderAtPauses(bytes, rows, output);
      } else {
        korven::RenderWhole(bytes, output);
      }
      output.End();
    } catch (const std::bad_alloc&) {
      Complain("cannot show", path, "not enough memory");
      status = 1;
    }
    if (!output.Good()) {
      std::fprintf(stderr, "korven-view: cannot write to standard output: %s\n", std::strerror(errno));
      return 1;
    }
  }
  return status;
}

// SPDX-License-Identifier: MIT
// korven-view: shows display files (or the standard input, "-") as the board shows them
// to a caller, on a UTF-8 terminal in colour, or as one standalone HTML page; with
// --rows, as the screens a caller's terminal of that many rows shows at each pause.
// Colour goes only to a terminal unless --color=always asks for it, and NO_COLOR (set
// to anything) keeps it off a terminal too, as https://no-color.org has it.
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "driver/usage.h"
#include "platform/platform.h"
#include "platform/tool_system.h"
#include "tools/screen.h"
#include "tools/tool_files.h"

namespace {

constexpr std::string_view kUsage =
    "usage: korven-view [--html] [--color[=auto|always|never]] [--plain] [--rows N] [--] FILE...\n"
    "       korven-view --help | --version\n";

// What --help says after the usage.
constexpr std::string_view kHelp =
    "\n"
    "Shows display files of the board (FILE, or - for the standard input) as a caller sees\n"
    "them: CP437 as UTF-8, the AVATAR colours in colour, the board's pause as its prompt.\n"
    "  --html          one standalone HTML page of all the files on the standard output\n"
    "  --color[=WHEN]  colour auto (to a terminal, unless NO_COLOR is set), always or never\n"
    "  --plain         no colour: --color=never\n"
    "  --rows N        the screens of a caller's N-row terminal at each pause\n"
    "Reads only the files named, writes only to the standard output.\n"
    "\n"
    "Exit status: 0 when every file was shown, 1 when one could not be read or the output\n"
    "failed, 2 for a wrong command line.\n"
    "\n"
    "Manual: man korven-view\n";

// No display file comes near this size; anything larger (a device, a wrong file) is
// refused before it fills the memory.
constexpr std::size_t kLargestDisplayFile = 16u << 20;
constexpr long kMostRows = 999;
// Output goes to the terminal in pieces of about this size.
constexpr std::size_t kOutputPiece = 64u << 10;

// Writes the rendered rows to the standard output as they come, so that a file of any
// shape needs no more than one piece of output in memory. An HTML page holds every file
// shown, one screen after the other.
class StandardOutput : public korven::ScreenOutput {
 public:
  StandardOutput(bool html, bool colour) : html_(html), colour_(colour) {}

  void BeginPage(std::string_view title) {
    if (html_) text_ = korven::HtmlPageStart(title);
  }
  void Row(const korven::ScreenRow& row) override {
    // Each screen, of one file or the next, is a grid of its own.
    if (html_ && screenEnded_ && rowsWritten_) text_ += korven::kHtmlScreenBreak;
    screenEnded_ = false;
    rowsWritten_ = true;
    if (html_) {
      korven::AppendHtmlRow(text_, row);
    } else {
      korven::AppendTerminalRow(text_, row, colour_);
    }
    if (text_.size() >= kOutputPiece) Flush();
  }
  void EndScreen() override { screenEnded_ = true; }
  void EndFile() { Flush(); }
  void EndPage() {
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
  bool rowsWritten_ = false;
  bool good_ = true;
  std::string text_;
};

// A file named on the command line, or the standard input for "-".
struct Source {
  const char* Path;
  bool StandardInput;
  std::string Name() const { return StandardInput ? "standard input" : korven::ReadableName(Path); }
};

// One error line, with the name as the sysop can read it.
void Complain(std::string_view operation, const Source& source, std::string_view reason) {
  korven::WriteToStandardError("korven-view: " + std::string(operation) + " \"" + source.Name() + "\": " +
                               std::string(reason) + "\n");
}

int Usage(std::string_view problem) {
  korven::WriteToStandardError(std::string(problem) + std::string(kUsage));
  return 2;
}

// The whole file into bytes; false, with the line said, when it cannot be shown.
bool ReadSource(const Source& source, std::string& bytes) {
  korven::WholeFileRead read = source.StandardInput ? korven::ReadWholeStandardInput(kLargestDisplayFile, bytes)
                                                    : korven::ReadWholeFile(source.Path, kLargestDisplayFile, bytes);
  if (read == korven::WholeFileRead::Failed) {
    Complain("cannot read", source, std::strerror(errno));
    return false;
  }
  if (read == korven::WholeFileRead::TooLarge) {
    Complain("cannot show", source, "larger than 16 MiB, not a display file");
    return false;
  }
  return true;
}

void Render(std::string_view bytes, std::size_t rows, StandardOutput& output) {
  if (rows > 0) {
    korven::RenderAtPauses(bytes, rows, output);
  } else {
    korven::RenderWhole(bytes, output);
  }
  output.EndFile();
}

}  // namespace

int main(int argc, char** argv) {
  // The standard streams as KORVEN has them: open, and taking bytes as they are.
  korven::PrepareProcess();
  bool html = false;
  enum class Colour { Auto, Always, Never } colourWhen = Colour::Auto;
  std::size_t rows = 0;
  std::vector<Source> sources;
  bool options = true;
  for (int i = 1; i < argc; ++i) {
    std::string_view argument = argv[i];
    if (!options || argument == "-" || argument.empty() || argument[0] != '-') {
      sources.push_back({argv[i], options && argument == "-"});
    } else if (argument == "--") {
      options = false;
    } else if (argument == "--html") {
      html = true;
    } else if (argument == "--plain" || argument == "--color=never") {
      colourWhen = Colour::Never;
    } else if (argument == "--color" || argument == "--color=always") {
      colourWhen = Colour::Always;
    } else if (argument == "--color=auto") {
      colourWhen = Colour::Auto;
    } else if (argument.starts_with("--color=")) {
      return Usage("korven-view: --color is auto, always or never, not " +
                   korven::ReadableName(argument.substr(std::string_view("--color=").size())) + "\n");
    } else if (argument == "--rows") {
      char* end = nullptr;
      long value = i + 1 < argc ? std::strtol(argv[++i], &end, 10) : 0;
      if (end == nullptr || end == argv[i] || *end != '\0' || value < 1 || value > kMostRows) {
        return Usage("korven-view: --rows needs a number of rows from 1 to " + std::to_string(kMostRows) + "\n");
      }
      rows = static_cast<std::size_t>(value);
    } else if (argument == "--help") {
      return korven::WriteToStandardOutput(std::string(kUsage) + std::string(kHelp)) ? 0 : 1;
    } else if (argument == "--version") {
      const std::string version = "korven-view " KORVEN_VERSION "\n" + std::string(korven::kCopyright) + "\n" +
                                  std::string(korven::kLicenceLine) + "\n";
      return korven::WriteToStandardOutput(version) ? 0 : 1;
    } else {
      return Usage("korven-view: unknown option " + korven::ReadableName(argument) + "\n");
    }
  }
  if (sources.empty()) return Usage("");
  const bool colour = colourWhen == Colour::Always ||
                      (colourWhen == Colour::Auto && korven::StandardOutputIsTerminal() &&
                       !korven::EnvironmentHolds("NO_COLOR"));
  int status = 0;
  StandardOutput output(html, colour);
  auto outputFailed = [&output]() {
    if (output.Good()) return false;
    korven::WriteToStandardError("korven-view: cannot write to standard output: " + std::string(std::strerror(errno)) +
                                 "\n");
    return true;
  };
  if (html) {
    // One page for all files, titled with the names of those it shows: each is read first.
    std::vector<std::pair<std::string, std::string>> shown;
    for (const Source& source : sources) {
      try {
        std::string bytes;
        if (ReadSource(source, bytes)) {
          shown.emplace_back(source.Name(), std::move(bytes));
        } else {
          status = 1;
        }
      } catch (const std::bad_alloc&) {
        Complain("cannot show", source, "not enough memory");
        status = 1;
      }
    }
    if (shown.empty()) return status;
    std::string title;
    for (const auto& [name, bytes] : shown) title += (title.empty() ? "" : ", ") + name;
    try {
      output.BeginPage(title);
      for (const auto& [name, bytes] : shown) {
        Render(bytes, rows, output);
        if (outputFailed()) return 1;
      }
      output.EndPage();
    } catch (const std::bad_alloc&) {
      korven::WriteToStandardError("korven-view: cannot write the page: not enough memory\n");
      return 1;
    }
    return outputFailed() ? 1 : status;
  }
  for (const Source& source : sources) {
    try {
      std::string bytes;
      if (!ReadSource(source, bytes)) {
        status = 1;
        continue;
      }
      Render(bytes, rows, output);
    } catch (const std::bad_alloc&) {
      Complain("cannot show", source, "not enough memory");
      status = 1;
    }
    if (outputFailed()) return 1;
  }
  return status;
}

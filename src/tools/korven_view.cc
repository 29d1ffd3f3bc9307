// korven-view: shows display files as the board shows them to a caller, on a UTF-8
// terminal in colour, or as a standalone HTML page.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "tools/screen.h"

namespace {

constexpr std::string_view kUsage =
    "usage: korven-view [--html] [--plain] FILE...\n"
    "       korven-view --help | --version\n";

bool ReadWhole(const char* path, std::string& bytes) {
  int descriptor = ::open(path, O_RDONLY | O_CLOEXEC);
  if (descriptor < 0) return false;
  char buffer[65536];
  ssize_t count;
  while ((count = ::read(descriptor, buffer, sizeof buffer)) > 0) bytes.append(buffer, static_cast<std::size_t>(count));
  int saved = errno;
  ::close(descriptor);
  errno = saved;
  return count == 0;
}

bool WriteWhole(std::string_view text) {
  while (!text.empty()) {
    ssize_t written = ::write(1, text.data(), text.size());
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    text.remove_prefix(static_cast<std::size_t>(written));
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  bool html = false;
  bool colour = true;
  std::vector<const char*> files;
  for (int i = 1; i < argc; ++i) {
    std::string_view argument = argv[i];
    if (argument == "--html") {
      html = true;
    } else if (argument == "--plain") {
      colour = false;
    } else if (argument == "--help") {
      return WriteWhole(kUsage) ? 0 : 1;
    } else if (argument == "--version") {
      return WriteWhole("korven-view " KORVEN_VERSION "\n") ? 0 : 1;
    } else if (argument.size() > 1 && argument[0] == '-') {
      std::fprintf(stderr, "korven-view: unknown option %s\n%s", argv[i], kUsage.data());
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
  for (const char* path : files) {
    std::string bytes;
    if (!ReadWhole(path, bytes)) {
      std::fprintf(stderr, "korven-view: cannot read \"%s\": %s\n", path, std::strerror(errno));
      status = 1;
      continue;
    }
    korven::Screen screen = korven::RenderDisplayFile(bytes);
    std::string text = html ? korven::ScreenAsHtml(screen, path) : korven::ScreenAsTerminal(screen, colour);
    if (!WriteWhole(text)) {
      std::fprintf(stderr, "korven-view: cannot write to standard output: %s\n", std::strerror(errno));
      return 1;
    }
  }
  return status;
}

// SPDX-License-Identifier: MIT
#include "config/text_lines.h"

#include <algorithm>

namespace korven {

namespace {
constexpr char kCarriageReturn = '\r';
constexpr char kLineFeed = '\n';
constexpr char kEndOfFile = 0x1A;  // Ctrl-Z
constexpr std::size_t kLineLimit = 255;

// A byte that a line's run of text stops at: a line end or a Ctrl-Z. All of them are
// control codes, so a text byte is told apart by one comparison.
bool EndsRun(char c) {
  static_assert(kCarriageReturn < kEndOfFile && kLineFeed < kEndOfFile);
  return static_cast<unsigned char>(c) <= kEndOfFile && (c == kCarriageReturn || c == kLineFeed || c == kEndOfFile);
}
}  // namespace

int TextLineReader::Peek() {
  if (ended_) return -1;
  if (position_ == filled_) {
    std::optional<std::size_t> count = platform_.ReadOrEnd(file_, buffer_, Ending::InEveryBuild);
    position_ = 0;
    filled_ = count.value_or(0);
    if (filled_ == 0) {
      ended_ = true;
      return -1;
    }
  }
  if (buffer_[position_] == kEndOfFile) {
    ended_ = true;
    return -1;
  }
  return static_cast<unsigned char>(buffer_[position_]);
}

std::string TextLineReader::ReadLine() {
  std::string line;
  ReadLineInto(line);
  return line;
}

void TextLineReader::ReadLineInto(std::string& line) {
  line.clear();
  // Peek fills the buffer when it is used up and stops at the end of the file or at a
  // Ctrl-Z; between those, the bytes up to the line's end are taken as one run.
  while (Peek() != -1) {
    const char* const run = buffer_.data() + position_;
    const char* const filled = buffer_.data() + filled_;
    const char* stop = run;
    while (stop != filled && !EndsRun(*stop)) ++stop;
    const std::size_t length = static_cast<std::size_t>(stop - run);
    line.append(run, std::min(length, kLineLimit - line.size()));
    position_ += length;
    if (stop == filled || *stop == kEndOfFile) continue;
    ++position_;
    if (*stop == kCarriageReturn && Peek() == kLineFeed) ++position_;
    break;
  }
}

bool TextLineReader::AtEnd() { return Peek() == -1; }

}  // namespace korven

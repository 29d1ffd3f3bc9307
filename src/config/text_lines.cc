// SPDX-License-Identifier: MIT
#include "config/text_lines.h"

namespace korven {

namespace {
constexpr char kCarriageReturn = '\r';
constexpr char kLineFeed = '\n';
constexpr char kEndOfFile = 0x1A;  // Ctrl-Z
constexpr std::size_t kLineLimit = 255;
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
  for (int c = Peek(); c != -1; c = Peek()) {
    ++position_;
    if (c == kCarriageReturn) {
      if (Peek() == kLineFeed) ++position_;
      break;
    }
    if (c == kLineFeed) break;
    if (line.size() < kLineLimit) line.push_back(static_cast<char>(c));
  }
  return line;
}

bool TextLineReader::AtEnd() { return Peek() == -1; }

}  // namespace korven

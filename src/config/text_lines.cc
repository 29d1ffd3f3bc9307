// SPDX-License-Identifier: MIT
#include "config/text_lines.h"

#include <algorithm>
#include <string_view>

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
    LookAtEncoding(buffer_.data(), buffer_.data() + filled_);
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

bool TextLineReader::SkipByteOrderMark() {
  if (Peek() == -1 || filled_ - position_ < 3) return false;
  if (std::string_view(buffer_.data() + position_, 3) != "\xEF\xBB\xBF") return false;
  position_ += 3;
  return true;
}

void TextLineReader::LookAtEncoding(const char* from, const char* to) {
  if (malformed_) return;
  for (; from != to && *from != kEndOfFile; ++from) {
    const auto byte = static_cast<unsigned char>(*from);
    if (continuations_ > 0) {
      if (byte < lowest_ || byte > highest_) {
        malformed_ = true;
        return;
      }
      --continuations_;
      lowest_ = 0x80;
      highest_ = 0xBF;
      continue;
    }
    if (byte < 0x80) continue;
    highByte_ = true;
    if (byte >= 0xC2 && byte <= 0xDF) {
      continuations_ = 1;
    } else if (byte >= 0xE0 && byte <= 0xEF) {
      continuations_ = 2;
      if (byte == 0xE0) lowest_ = 0xA0;
      if (byte == 0xED) highest_ = 0x9F;
    } else if (byte >= 0xF0 && byte <= 0xF4) {
      continuations_ = 3;
      if (byte == 0xF0) lowest_ = 0x90;
      if (byte == 0xF4) highest_ = 0x8F;
    } else {
      malformed_ = true;
      return;
    }
  }
}

}  // namespace korven

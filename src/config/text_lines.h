// SPDX-License-Identifier: MIT
// Reads a text file line by line: a line ends at CR, at LF, or at CR LF (an LF right
// after a CR belongs to that line end), so a file written on DOS, on a Mac or on Linux
// reads the same; Ctrl-Z ends the file, and a line is taken up to 255 characters with
// the rest skipped.
#pragma once

#include <array>
#include <string>

#include "platform/platform.h"

namespace korven {

class TextLineReader {
 public:
  // A read error ends the run with 100 in every build.
  TextLineReader(Platform& platform, File& file) : platform_(platform), file_(file) {}

  // The next line, at most 255 characters; the empty line at the end of the file.
  std::string ReadLine();
  // ReadLine into line, which keeps its room from one line to the next.
  void ReadLineInto(std::string& line);
  // True when nothing is left to read: the end of the file, or a Ctrl-Z.
  bool AtEnd();
  // Passes over a UTF-8 byte-order mark at the start of the file; true when there was
  // one. Called before the first line is read.
  bool SkipByteOrderMark();
  // What the bytes read so far were, up to a Ctrl-Z, the rest of a cut line too: all
  // well-formed UTF-8, and whether one of them was 0x80 or more. Looked at once the
  // file has been read to its end.
  bool WellFormedUtf8() const { return !malformed_ && continuations_ == 0; }
  bool HadHighByte() const { return highByte_; }

 private:
  // The next byte without taking it; -1 at the end of the file.
  int Peek();
  // Follows the UTF-8 form of the bytes just read, up to a Ctrl-Z.
  void LookAtEncoding(const char* from, const char* to);

  Platform& platform_;
  File& file_;
  // Not cleared: only what a read has filled is looked at.
  std::array<char, 65536> buffer_;
  std::size_t position_ = 0;
  std::size_t filled_ = 0;
  bool ended_ = false;
  bool highByte_ = false;
  bool malformed_ = false;
  // The continuation bytes the sequence being read still needs, and the range the next
  // one must lie in (narrower after some lead bytes: no overlong form, no surrogate,
  // nothing past U+10FFFF).
  int continuations_ = 0;
  unsigned char lowest_ = 0x80;
  unsigned char highest_ = 0xBF;
};

}  // namespace korven

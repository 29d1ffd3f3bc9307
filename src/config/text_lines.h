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

 private:
  // The next byte without taking it; -1 at the end of the file.
  int Peek();

  Platform& platform_;
  File& file_;
  // Not cleared: only what a read has filled is looked at.
  std::array<char, 65536> buffer_;
  std::size_t position_ = 0;
  std::size_t filled_ = 0;
  bool ended_ = false;
};

}  // namespace korven

// SPDX-License-Identifier: MIT
// Code page 437, the character set of the board's screens and display files.
#pragma once

#include <string>
#include <string_view>

namespace korven {

// The Unicode code point of the glyph that a CP437 screen shows for a byte. Control
// bytes have glyphs too (0x01 is a smiling face); 0x00 shows as a blank.
char32_t Cp437Glyph(unsigned char byte);
// The Unicode code point of the character a byte stands for in text (a caller's name,
// the board's name): below 0x80 the ASCII character, control codes and DEL included, as
// text keeps them; from 0x80 on the glyph, as Cp437Glyph.
char32_t Cp437Character(unsigned char byte);
// Appends the UTF-8 form of a code point.
void AppendUtf8(std::string& out, char32_t codePoint);
// The text as a UTF-8 terminal shows it: each byte as its CP437 glyph, except that
// bytes below 0x80 that are printable ASCII stay as they are.
std::string Cp437ToUtf8(std::string_view text);
// The length of the well-formed UTF-8 sequence at text[at] and its code point; 0 when
// the bytes there are not one (a stray continuation byte, an overlong form, a
// surrogate, a cut-off sequence, a code point past U+10FFFF).
std::size_t Utf8SequenceAt(std::string_view text, std::size_t at, char32_t& codePoint);
// UTF-8 text in CP437: ASCII stays, a character that CP437 has as a byte from 0x80 up
// becomes that byte, and any other character, and each byte of a sequence that is not
// well-formed (one cut off at the end of the text), becomes '?'. The glyphs CP437 shows
// for control bytes are not turned into those bytes: a display file would take them for
// its codes.
std::string Utf8ToCp437(std::string_view text);

// A path as KORVEN's error lines show it between quotes, so that the line stays one line
// and a terminal shows every byte for what it is: \ and " escaped; a line end or tab as
// \n, \r or \t; every other control byte, a byte that is not part of well-formed UTF-8,
// and an invisible UTF-8 format character (line separator, direction mark) as \xNN.
std::string QuotedPath(std::string_view path);

}  // namespace korven

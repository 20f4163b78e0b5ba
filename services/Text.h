// Text values and the text services.
//
// A Text is a sequence of unsigned 16-bit character codes; its length is a
// signed 32-bit count. Texts are values: every service returns a new text
// (or its argument) and never changes an argument. Positions are 1-based.
// None of the services fails: every argument, however far out of range,
// has a defined result. Integer arithmetic inside them wraps modulo 2^32.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

using Text = std::u16string;
using TextView = std::u16string_view;

// The length of a text as the machine sees it (a signed 32-bit count).
inline std::int32_t TextLength(TextView text) { return static_cast<std::int32_t>(text.size()); }

// Text from bytes, one character per byte (codes 0 to 255), and back: each
// code gives its low 8 bits.
Text BytesToText(std::string_view bytes);
std::string TextToBytes(TextView text);

// A text of length 1 holding the low 16 bits of code.
Text CharText(std::int32_t code);

// The code of the first character, or -1 for the empty text.
std::int32_t CharCode(TextView text);

// Decimal text of value, with "-" for negative values.
Text IntToText(std::int32_t value);

// Reads an optional sign and a decimal, "$" hexadecimal or "%" binary number
// after leading white space (codes 9 to 13 and 32); ignores what follows;
// a text without a number gives 0. Wraps modulo 2^32.
std::int32_t TextToInt(TextView text);

// The characters at positions pos to pos + count - 1 that lie in the text.
Text MidText(TextView text, std::int32_t pos, std::int32_t count);

// The first / last n characters (all of them when n >= length; none when n <= 0).
Text LeftText(TextView text, std::int32_t n);
Text RightText(TextView text, std::int32_t n);

// The first position at or after start (at least 1) where part occurs, or 0.
std::int32_t FindText(TextView text, TextView part, std::int32_t start);

// Removes every code of 32 or less from both ends.
Text TrimText(TextView text);

// TrimText as a view into text, without a copy.
inline TextView TrimmedView(TextView text) {
  std::size_t first = 0;
  std::size_t end = text.size();
  while (first < end && text[first] <= 32) ++first;
  while (end > first && text[end - 1] <= 32) --end;
  return TextView(text.data() + first, end - first);
}

// Replaces every non-overlapping occurrence of find, scanning left to right.
// An empty find returns the text unchanged.
Text ReplaceText(TextView text, TextView find, TextView with);

// Maps "A" to "Z" to "a" to "z" and codes of 192 and up by the Unicode 5.1.0
// simple lowercase table; every other code is unchanged.
Text LowerText(TextView text);

// The lower-case form of one code, as LowerText maps it.
char16_t LowerChar(char16_t code);

// LowerText of text written to lowered, which has room for text.size()
// codes (for callers that keep names in storage of their own). lowered may
// be text's own codes.
void LowerTextInto(TextView text, char16_t* lowered);

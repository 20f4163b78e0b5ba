// Tests of the text services: conversions, cutting, searching, trimming,
// replacing and lower-casing.
#include "services/Text.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

using namespace std::string_literals;

namespace {

// ---------------------------------------------------------------- TextToInt

struct TextToIntCase {
  // May hold zero codes, which is why some cases below build it from a literal with the s suffix:
  // a plain pointer would end the text at the first zero.
  Text Input;
  std::int32_t Expected;
};

// The cases fix the order of a number's parts: blanks, at most one sign, then $ for hexadecimal or
// % for binary, then digits. Reading stops at the first code that is no digit of the base, so
// "$fG" gives 15 and "1.5" gives 1.
TEST(TextToInt, ReadsSignBaseAndDigitsOfAPrefix) {
  const TextToIntCase cases[] = {
      {u"  42xyz", 42},
      {u"-17", -17},
      {u"+5", 5},
      {u"007", 7},
      {u"12abc", 12},
      {u"1.5", 1},
      {u"12 34", 12},
      {u"$ff", 255},
      {u"$FF", 255},
      {u"$fG", 15},
      {u"-$10", -16},
      {u" +$1F", 31},
      {u"%1012", 5},
      {u"-%101", -5},
      {u"$7FFFFFFF", INT_MAX},
      {u"-2147483647", -INT_MAX},
  };
  for (const auto& c : cases) EXPECT_EQ(TextToInt(c.Input), c.Expected) << "input '" << TextToBytes(c.Input) << "'";
}

// Zero comes back whenever no digit of the base directly follows the sign and prefix: "- 5" stops
// at the space, "--1" at the second sign and "%2" at a digit that is not binary. "0x1F" does read
// a number, the 0 before the x.
TEST(TextToInt, TextWithoutANumberGivesZero) {
  const TextToIntCase cases[] = {
      {u"", 0},        {u"abc", 0},  {u"+-5", 0},  {u"- 5", 0},  {u"$ 1F", 0},   {u"0x1F", 0},
      {u"%", 0},       {u"$", 0},    {u"-", 0},    {u"+", 0},    {u"%2", 0},     {u"   ", 0},
      {u"-$", 0},      {u"$g", 0},   {u"%-1", 0},  {u"--1", 0},  {u" - 1", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(TextToInt(c.Input), c.Expected) << "input '" << TextToBytes(c.Input) << "'";
}

// Excess digits are no error; the value keeps its low 32 bits, read as signed. 99999999999 less 23
// times 4294967296 leaves 1215752191, and "$123456789" loses its leading 1. The sign counts in the
// same arithmetic, so "-4294967295" gives 1.
TEST(TextToInt, WrapsModulo2To32) {
  const TextToIntCase cases[] = {
      {u"2147483648", INT_MIN},
      {u"-2147483648", INT_MIN},
      {u"-$80000000", INT_MIN},
      {u"4294967296", 0},
      {u"4294967297", 1},
      {u"99999999999", 1215752191},
      {u"$FFFFFFFF", -1},
      {u"$100000000", 0},
      {u"$123456789", 0x23456789},
      {u"%11111111111111111111111111111111", -1},
      {u"%111111111111111111111111111111111", -1},
      {u"%10000000000000000000000000000000", INT_MIN},
      {u"-4294967295", 1},
  };
  for (const auto& c : cases) EXPECT_EQ(TextToInt(c.Input), c.Expected) << "input '" << TextToBytes(c.Input) << "'";
}

TEST(TextToInt, SkipsOnlyTabToCarriageReturnAndSpace) {
  // Literals such as "\x01" and "7" stand apart because a hexadecimal escape takes every hex digit
  // after it; joined, they would be one character with code 0x17.
  const TextToIntCase cases[] = {
      {u"\t\n 7", 7},
      {u"\v\f\r7", 7},
      {u"\x01" u"7", 0},
      {u"\x08" u"7", 0},
      {u"\x0E" u"7", 0},
      {u"\x1F" u"7", 0},
      {u"\x00A0" u"7", 0},  // no-break space
      {u"\x0085" u"7", 0},
      {u"\0" u"7"s, 0},
      {u"7 ", 7},
  };
  // The message gives the first code as a number, since many of these inputs start with a
  // character that does not print.
  for (const auto& c : cases) EXPECT_EQ(TextToInt(c.Input), c.Expected) << "first code " << CharCode(c.Input);
}

// Each comparison must use all 16 bits. A reader that cut codes to a byte would take 0x0137 for
// '7' and turn the 1 before it into 17.
TEST(TextToInt, CodesFrom256AreNeitherSpaceNorDigit) {
  // Codes whose low byte is a space or a digit, and non-ASCII digits and
  // spaces, all end the number (or stand before it).
  const TextToIntCase cases[] = {
      {u"\x0120" u"7", 0},   // low byte 32
      {u"\x0109" u"7", 0},   // low byte 9
      {u"\x3000" u"7", 0},   // ideographic space
      {u"1\x0137", 1},       // low byte '7'
      {u"1\x0661", 1},       // Arabic-Indic digit one
      {u"1\xFF11", 1},       // fullwidth digit one
      {u"$1\x0141", 1},      // low byte 'A'
      {u"$1\xFF21", 1},      // fullwidth 'A'
      {u"%1\x0131", 1},      // low byte '1'
      {u"\x012D" u"5", 0},   // low byte '-'
      {u"\x0124" u"5", 0},   // low byte '$'
  };
  for (const auto& c : cases) EXPECT_EQ(TextToInt(c.Input), c.Expected);
}

// ---------------------------------------------------------------- IntToText

TEST(IntToText, WritesDecimalWithMinusForNegatives) {
  const struct {
    std::int32_t Value;
    Text Expected;
  } cases[] = {
      {0, u"0"},
      {-1, u"-1"},
      {7, u"7"},
      {10, u"10"},
      {-10, u"-10"},
      {65535, u"65535"},
      {1000000000, u"1000000000"},
      {INT_MAX, u"2147483647"},
      {INT_MIN, u"-2147483648"},
      {INT_MIN + 1, u"-2147483647"},
  };
  // Each value is also read back. For INT_MIN this joins both services at their edge: the digits
  // 2147483648 do not fit a positive int, and TextToInt gets the value back only because it wraps.
  for (const auto& c : cases) {
    EXPECT_EQ(IntToText(c.Value), c.Expected) << c.Value;
    EXPECT_EQ(TextToInt(IntToText(c.Value)), c.Value) << c.Value;
  }
}

// ---------------------------------------------------- CharText and CharCode

TEST(CharText, KeepsTheLow16Bits) {
  // 65601 is 65536 + 65 and so gives 'A'; -1 has all low bits set and gives 0xFFFF, while INT_MIN
  // has none of them set and gives 0.
  const struct {
    std::int32_t Code;
    char16_t Expected;
  } cases[] = {
      {65, u'A'}, {65601, u'A'}, {-1, 0xFFFF}, {0, 0}, {65535, 0xFFFF}, {65536, 0}, {INT_MIN, 0}, {INT_MAX, 0xFFFF},
  };
  for (const auto& c : cases) {
    const Text text = CharText(c.Code);
    // Code 0 must also give a text of length 1, not an empty one. The check is fatal so that
    // text[0] below reads a real character.
    ASSERT_EQ(TextLength(text), 1) << c.Code;
    EXPECT_EQ(text[0], c.Expected) << c.Code;
  }
}

// An empty text and a text that starts with code 0 stay distinct: the first gives -1, the second
// 0.
TEST(CharCode, GivesTheFirstCodeOrMinusOne) {
  EXPECT_EQ(CharCode(u""), -1);
  EXPECT_EQ(CharCode(CharText(65601)), 65);
  EXPECT_EQ(CharCode(u"\xFFFF" u"a"), 65535);  // never negative for a character
  EXPECT_EQ(CharCode(u"\0"s), 0);
  EXPECT_EQ(CharCode(u"xyz"), u'x');
}

// ----------------------------------------------- MidText, LeftText, RightText

TEST(MidText, KeepsOnlyPositionsInsideTheText) {
  // Positions count from 1, and the result is the part of Pos to Pos + Count - 1 that lies in the
  // text. Pos -1 with Count 4 covers -1, 0, 1 and 2, so "hello" gives "he". The rows with INT_MAX
  // need an end worked out without 32-bit overflow.
  const struct {
    Text Input;
    std::int32_t Pos;
    std::int32_t Count;
    Text Expected;
  } cases[] = {
      {u"hello", 2, 3, u"ell"},
      {u"hello", 4, 10, u"lo"},
      {u"hello", 0, 2, u"h"},
      {u"hello", -1, 1, u""},
      {u"hello", -1, 2, u""},
      {u"hello", -1, 3, u"h"},
      {u"hello", -1, 4, u"he"},
      {u"hello", 1, 1, u"h"},
      {u"hello", 5, 1, u"o"},
      {u"hello", 5, 2, u"o"},
      {u"hello", 6, 1, u""},
      {u"hello", 2, 0, u""},
      {u"", 1, 1, u""},
      {u"", 0, 2, u""},
      {u"hello", 1, INT_MAX, u"hello"},
      {u"hello", 3, INT_MAX, u"llo"},
      {u"hello", INT_MAX, 1, u""},
      {u"hello", INT_MAX, INT_MAX, u""},
      {u"hello", INT_MIN, INT_MAX, u""},
      {u"hello", INT_MIN, 1, u""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(MidText(c.Input, c.Pos, c.Count), c.Expected) << "pos " << c.Pos << ", count " << c.Count;
  }
}

// A count of zero or below gives an empty text on both sides, and a count beyond the length gives
// the whole text, with no padding.
TEST(LeftAndRightText, TakeAtMostTheWholeText) {
  const struct {
    Text Input;
    std::int32_t N;
    Text Left;
    Text Right;
  } cases[] = {
      {u"hello", -1, u"", u""},
      {u"hello", 0, u"", u""},
      {u"hello", 1, u"h", u"o"},
      {u"hello", 4, u"hell", u"ello"},
      {u"hello", 5, u"hello", u"hello"},
      {u"hi", 5, u"hi", u"hi"},
      {u"hello", INT_MAX, u"hello", u"hello"},
      {u"hello", INT_MIN, u"", u""},
      {u"", 3, u"", u""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(LeftText(c.Input, c.N), c.Left) << "n " << c.N;
    EXPECT_EQ(RightText(c.Input, c.N), c.Right) << "n " << c.N;
  }
}

// ---------------------------------------------------------------- FindText

TEST(FindText, GivesTheFirstFittingMatchAtOrAfterStart) {
  // Results count from 1, and 0 means not found. A start below 1 searches from 1, and a match must
  // fit whole: in "abab" a search from 4 sees only the last "b". The row with 0xFF41 and 0x0141
  // has equal low bytes, so it fails if only bytes are compared.
  const struct {
    Text Input;
    Text Part;
    std::int32_t Start;
    std::int32_t Expected;
  } cases[] = {
      {u"a=b", u"=", 1, 2},
      {u"abc", u"d", 1, 0},
      {u"ab", u"abc", 1, 0},
      {u"aab", u"ab", 1, 2},
      {u"xyz", u"z", 1, 3},
      {u"xyz", u"xyz", 1, 1},
      {u"abab", u"ab", 2, 3},
      {u"abab", u"ab", 4, 0},
      {u"abab", u"ab", 0, 1},
      {u"abab", u"ab", INT_MIN, 1},
      {u"abab", u"ab", INT_MAX, 0},
      {u"", u"a", 1, 0},
      {u"Abc", u"a", 1, 0},  // exact codes, no case folding
      {u"a\xFF41", u"\x0141", 1, 0},
      // An empty part is found where the search starts, up to length + 1.
      {u"0123456789", u"", 1, 1},
      {u"", u"", 1, 1},
      {u"abc", u"", 1, 1},
      {u"abc", u"", -5, 1},
      {u"abc", u"", 3, 3},
      {u"abc", u"", 4, 4},
      {u"abc", u"", 5, 0},
      {u"abc", u"", INT_MAX, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FindText(c.Input, c.Part, c.Start), c.Expected)
        << "'" << TextToBytes(c.Input) << "', '" << TextToBytes(c.Part) << "', " << c.Start;
  }
}

// ---------------------------------------------------------------- TrimText

TEST(TrimText, RemovesCodesUpTo32FromBothEndsOnly) {
  // The limit is the code value: everything from 0 to 32 goes, whether blank or control, but codes
  // between two kept characters stay, even a zero.
  const struct {
    Text Input;
    Text Expected;
  } cases[] = {
      {u" a b ", u"a b"},
      {u" \t\0 \t"s, u""},
      {u"", u""},
      {u"\x01\x08\x0E\x1F\x20x\x1F\x0E\x08\x01", u"x"},
      {u"\0a\0"s, u"a"},
      {u"a \t\0 b"s, u"a \t\0 b"s},
      {u"!", u"!"},
      {u"\x7F", u"\x7F"},
      {u"\x00A0x\x00A0", u"\x00A0x\x00A0"},  // 160 is kept
      {u"\x0120x\x0109", u"\x0120x\x0109"},  // low byte 32 or 9, but above 255
  };
  for (const auto& c : cases) {
    EXPECT_EQ(TrimText(c.Input), c.Expected) << "'" << TextToBytes(c.Input) << "'";
    const TextView view = TrimmedView(c.Input);  // the same codes, where they stand in the input
    EXPECT_EQ(view, c.Expected) << "'" << TextToBytes(c.Input) << "'";
    // The view owns nothing and must lie within the input's storage, so it is valid only while
    // that text lives unchanged. This holds for an empty result too: a default view with a null
    // pointer would fail here.
    EXPECT_TRUE(view.data() >= c.Input.data() && view.data() + view.size() <= c.Input.data() + c.Input.size());
  }
}

TEST(TrimText, RemovesMoreThanTextToIntSkips) {
  // Codes 0 to 8 and 14 to 31 are trimmed, but stop TextToInt.
  for (char16_t code : {u'\0', u'\x01', u'\x08', u'\x0E', u'\x1F'}) {
    // Building from a count and a code keeps the zero code as a real first character.
    const Text input = Text(1, code) + u"42";
    EXPECT_EQ(TextToInt(input), 0) << "code " << int{code};
    EXPECT_EQ(TextToInt(TrimText(input)), 42) << "code " << int{code};
  }
}

// ------------------------------------------------------------- ReplaceText

TEST(ReplaceText, ReplacesNonOverlappingOccurrencesLeftToRight) {
  // The search goes on in the input just after each match. In "aaa" the first two codes become "b"
  // and the single "a" left over is no match, giving "ba". An empty Find would match everywhere,
  // so it is defined to change nothing.
  const struct {
    Text Input;
    Text Find;
    Text With;
    Text Expected;
  } cases[] = {
      {u"aaa", u"aa", u"b", u"ba"},
      {u"aaaa", u"aa", u"b", u"bb"},
      {u"a\t\tb", u"\t", u" ", u"a  b"},
      {u"abcabc", u"abc", u"x", u"xx"},
      {u"a-b-c", u"-", u"", u"abc"},
      {u"ab", u"a", u"aa", u"aab"},        // what was put in is not scanned again
      {u"aXa", u"a", u"Xa", u"XaXXa"},
      {u"abc", u"", u"x", u"abc"},         // empty find: unchanged
      {u"abc", u"d", u"x", u"abc"},
      {u"ab", u"abc", u"x", u"ab"},
      {u"", u"a", u"x", u""},
      {u"abc", u"abc", u"", u""},
      {u"xaby", u"ab", u"longer", u"xlongery"},
      {u"\x0141" u"A", u"A", u"b", u"\x0141" u"b"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ReplaceText(c.Input, c.Find, c.With), c.Expected)
        << "'" << TextToBytes(c.Input) << "', '" << TextToBytes(c.Find) << "', '" << TextToBytes(c.With) << "'";
  }
}

// --------------------------------------------------------------- LowerText

TEST(LowerText, MapsTellingCodes) {
  // The rows sit on the edges of ranges and on odd mappings: 0x0130 and 0x212A fall to ASCII
  // letters, and 0x1E9E falls to 0xDF. 0x13A0, 0x2C70 and 0xA7C0 must come back unchanged,
  // although Unicode has lowercase forms for them.
  const struct {
    char16_t Code;
    char16_t Expected;
  } cases[] = {
      {u'A', u'a'},       {u'Z', u'z'},       {u'@', u'@'},       {u'[', u'['},       {u'a', u'a'},
      {0, 0},             {0x7F, 0x7F},       {0xBF, 0xBF},       {0xC0, 0xE0},       {0xD6, 0xF6},
      {0xD7, 0xD7},       {0xD8, 0xF8},       {0xDE, 0xFE},       {0xDF, 0xDF},       {0xE0, 0xE0},
      {0xFF, 0xFF},       {0x0130, u'i'},     {0x212A, u'k'},     {0x1E9E, 0xDF},     {0x2126, 0x03C9},
      {0x03A3, 0x03C3},   {0xFF21, 0xFF41},   {0xFF3A, 0xFF5A},   {0xFF3B, 0xFF3B},   {0xFF41, 0xFF41},
      {0xFFFF, 0xFFFF},   {0x2C70, 0x2C70},   {0xA7C0, 0xA7C0},   {0x13A0, 0x13A0},   {0x13F5, 0x13F5},
      {0x0141, 0x0142},   {0x0142, 0x0142},
  };
  for (const auto& c : cases) {
    // The character and the text function are checked on the same code, so they cannot drift
    // apart. The int braces make a failure print numbers.
    EXPECT_EQ(int{LowerChar(c.Code)}, int{c.Expected}) << "code " << int{c.Code};
    EXPECT_EQ(LowerText(Text(1, c.Code)), Text(1, c.Expected)) << "code " << int{c.Code};
  }
}

TEST(LowerText, MapsEachCharacterOfAText) {
  EXPECT_EQ(LowerText(u"Label_1"), u"label_1");
  EXPECT_EQ(LowerText(u"\x00C0\x00C9"), u"\x00E0\x00E9");        // 'ÀÉ'
  EXPECT_EQ(LowerText(u"\x00D7\x00DF\x00FF"), u"\x00D7\x00DF\x00FF");  // '×ßÿ'
  // The zero in the middle must not end the text; the B after it is mapped as well.
  EXPECT_EQ(LowerText(u"A\0B"s), u"a\0b"s);
  EXPECT_EQ(LowerText(u""), u"");
}

// Texts of every length up to 24, eight codes a step and the rest, with one
// code at or above 128 anywhere among letters of both cases: each code is
// mapped as LowerChar maps it, into other storage and in place.
TEST(LowerText, EveryLengthWithACodeAbove127Anywhere) {
  // 0x7F and 0x80 lie on either side of the ASCII limit, 0xC0 changes and 0xD7 does not, 0x0130
  // maps down into ASCII, and 0xFF21 maps to another high code.
  const char16_t others[] = {0x7F, 0x80, 0xC0, 0xD7, 0x0130, 0xFF21};
  for (std::size_t length = 0; length <= 24; ++length) {
    for (std::size_t place = 0; place <= length; ++place) {  // place == length: none
      for (const char16_t other : others) {
        Text text;
        for (std::size_t i = 0; i < length; ++i) {
          // Every third code is a capital, from 'A' at 0 to 'V' at 21, and the others are 'z'. As
          // 3 and 8 share no factor, the capitals reach each of the eight places of a step once
          // the text is long enough.
          text += i == place ? other : static_cast<char16_t>((i % 3 == 0 ? u'A' : u'z') + (i % 3 == 0 ? i : 0));
        }
        Text expected = text;
        for (char16_t& code : expected) code = LowerChar(code);
        EXPECT_EQ(LowerText(text), expected) << "length " << length << ", code " << int{other} << " at " << place;
        Text inPlace = text;
        // Source and destination are the same storage here, so codes must be read before they are
        // overwritten. The destination already has the full length.
        LowerTextInto(inPlace, inPlace.data());
        EXPECT_EQ(inPlace, expected) << "in place: length " << length << ", code " << int{other} << " at " << place;
      }
    }
  }
}

TEST(LowerText, ChangesOnlyLettersAmongCodesUpTo255) {
  for (int code = 0; code <= 255; ++code) {
    // Codes 192 to 222 are the accented capitals, each 32 below its small letter, except 215, the
    // multiplication sign. So 222 gives 254, while 223 to 255 stay.
    const bool changes = (code >= 'A' && code <= 'Z') || (code >= 192 && code <= 222 && code != 215);
    EXPECT_EQ(int{LowerChar(static_cast<char16_t>(code))}, changes ? code + 32 : code) << "code " << code;
  }
}

// Reads the pairs of lowercase-table.txt from the source tree.
std::vector<std::pair<int, int>> ReadLowercaseTable() {
  // The path starts from this source file's name as the compiler saw it, so the test needs the
  // source tree at run time, and a relative name depends on the working directory.
  const std::filesystem::path path =
      std::filesystem::path(__FILE__).parent_path() / ".." / ".." / "services" / "lowercase-table.txt";
  std::ifstream file(path);
  // A fatal assertion cannot be used in a function that returns a value. If the file does not
  // open, the loop reads nothing and the caller's size check stops the test.
  EXPECT_TRUE(file) << "cannot open " << path;
  std::vector<std::pair<int, int>> pairs;
  std::string line;
  while (std::getline(file, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream row(line);
    int upper = -1;
    int lower = -1;
    // The hex setting stays on the stream, so it covers both numbers. Anything after the second
    // number is ignored.
    row >> std::hex >> upper >> lower;
    EXPECT_TRUE(row && upper >= 0 && lower >= 0) << "bad line '" << line << "'";
    pairs.emplace_back(upper, lower);
  }
  return pairs;
}

TEST(LowerText, FollowsTheWholeTableAndNothingElseFrom192) {
  const auto pairs = ReadLowercaseTable();
  // The count is fixed, so adding or removing a table row means changing it here too.
  ASSERT_EQ(pairs.size(), 957u);
  // Indexed by code: every code first maps to itself, then A to Z and the table's rows overwrite
  // their entries. A code in neither is thereby expected to stay unchanged.
  std::vector<int> expected(65536);
  for (int code = 0; code < 65536; ++code) expected[static_cast<std::size_t>(code)] = code;
  for (int code = 'A'; code <= 'Z'; ++code) expected[static_cast<std::size_t>(code)] = code + 32;
  // Starting at 191 makes the first row's code at least 192; each later row must be greater than
  // the one before, which also rules out duplicates.
  int previous = 191;
  for (const auto& [upper, lower] : pairs) {
    EXPECT_GT(upper, previous) << "table not strictly ascending";
    EXPECT_LT(upper, 65536);
    previous = upper;
    expected[static_cast<std::size_t>(upper)] = lower;
  }
  int mismatches = 0;
  int belowTableRange = 0;
  for (int code = 0; code < 65536; ++code) {
    const int lowered = LowerChar(static_cast<char16_t>(code));
    // The counter goes up only on a mismatch, because && skips its right side otherwise. Only the
    // first ten are reported one by one, but all are counted for the check after the loop.
    if (lowered != expected[static_cast<std::size_t>(code)] && ++mismatches <= 10) {
      ADD_FAILURE() << "code " << code << " gives " << lowered << ", expected " << expected[static_cast<std::size_t>(code)];
    }
    // Counts codes from 192 up whose lowercase falls below 192, so that a new mapping of this kind
    // in the table does not pass unnoticed.
    if (code >= 192 && lowered < 192) ++belowTableRange;
  }
  EXPECT_EQ(mismatches, 0);
  EXPECT_EQ(belowTableRange, 2);  // only U+0130 and U+212A
}

// ---------------------------------------------------------- bytes and text

TEST(BytesAndText, OneCodePerByteAndLow8BitsBack) {
  std::string bytes;
  for (int b = 0; b < 256; ++b) bytes.push_back(static_cast<char>(b));
  const Text text = BytesToText(bytes);
  ASSERT_EQ(TextLength(text), 256);
  // Bytes from 128 up must widen as unsigned values: byte 0xE9 becomes code 233, not 0xFFE9 as a
  // signed char would give.
  for (int b = 0; b < 256; ++b) EXPECT_EQ(int{text[static_cast<std::size_t>(b)]}, b);
  EXPECT_EQ(TextToBytes(text), bytes);
  // Going back loses the high byte without an error: 0x0141 becomes 0x41 and 0x0100 becomes a zero
  // byte, which the s suffix keeps in the expected string.
  EXPECT_EQ(TextToBytes(u"\x0141\xFFFF\x0100"), "\x41\xFF\x00"s);
}

}  // namespace

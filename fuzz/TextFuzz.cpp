// Fuzz target: the text services, alone and as the machine of one build
// uses them.
//
// From the input come integers and texts (a byte below 0xF0 is a code of
// that value, 0xF0 and above takes the next two bytes as a 16-bit code).
// Each service is checked against the rule that defines it, written out
// here the plain way, and against round trips:
//   - IntToText is the decimal text of the value; TextToInt reads it back;
//     TextToInt of any text follows the rules for white space, sign, "%",
//     "$" and decimal digits with wraparound (codes of 256 and more are no
//     white space and no digit);
//   - MidText, LeftText, RightText, FindText, TrimText and ReplaceText give
//     what their rules give; an empty find leaves a text unchanged;
//   - LowerText keeps the length and maps each code as LowerChar does,
//     "A" to "Z" to "a" to "z" and every other code below 192 to itself;
//   - CharCode of CharText is the low 16 bits; bytes and texts convert back
//     and forth unchanged.
// For the build: the instructions that move values between the word
// registers and the primary string ("1" then "U", ":" , "7", "`", "U" on
// any text) give the value stored under the build's cell rules.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <initializer_list>
#include <string>

#include "driver/MachineState.h"
#include "fuzz/FuzzSupport.h"
#include "machine/Execute.h"
#include "services/Text.h"

namespace MACHINE_BUILD {
namespace {

Text ConsumeText(FuzzedDataProvider& in) {
  const std::string bytes = in.ConsumeRandomLengthString(256);
  Text text;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const auto first = static_cast<unsigned char>(bytes[i]);
    if (first < 0xF0) {
      text.push_back(first);
    } else {
      std::uint32_t code = 0;
      if (i + 1 < bytes.size()) code |= static_cast<unsigned char>(bytes[++i]);
      if (i + 1 < bytes.size()) code |= static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[++i])) << 8;
      text.push_back(static_cast<char16_t>(code));
    }
  }
  return text;
}

// --- the rules, written out ----------------------------------------------

std::int32_t RuleTextToInt(TextView text) {
  std::size_t i = 0;
  auto white = [](char16_t c) { return c == 32 || (c >= 9 && c <= 13); };
  while (i < text.size() && white(text[i])) ++i;
  if (i == text.size()) return 0;
  bool negative = false;
  if (text[i] == u'+' || text[i] == u'-') {
    negative = text[i] == u'-';
    ++i;
  }
  std::uint32_t value = 0;
  if (i < text.size() && text[i] == u'%') {
    for (++i; i < text.size() && (text[i] == u'0' || text[i] == u'1'); ++i) value = value * 2 + (text[i] - u'0');
  } else if (i < text.size() && text[i] == u'$') {
    for (++i; i < text.size(); ++i) {
      const char16_t c = text[i];
      std::uint32_t digit;
      if (c >= u'0' && c <= u'9') {
        digit = c - u'0';
      } else if (c >= u'a' && c <= u'f') {
        digit = c - u'a' + 10;
      } else if (c >= u'A' && c <= u'F') {
        digit = c - u'A' + 10;
      } else {
        break;
      }
      value = value * 16 + digit;
    }
  } else {
    for (; i < text.size() && text[i] >= u'0' && text[i] <= u'9'; ++i) value = value * 10 + (text[i] - u'0');
  }
  return static_cast<std::int32_t>(negative ? 0u - value : value);
}

Text RuleMidText(TextView text, std::int32_t pos, std::int32_t count) {
  Text result;
  const std::int64_t last = static_cast<std::int64_t>(pos) + count - 1;
  for (std::int64_t p = pos; p <= last; ++p) {
    if (p >= 1 && p <= static_cast<std::int64_t>(text.size())) result.push_back(text[static_cast<std::size_t>(p - 1)]);
    if (p > static_cast<std::int64_t>(text.size())) break;
  }
  return result;
}

std::int32_t RuleFindText(TextView text, TextView part, std::int32_t start) {
  const std::int64_t from = start < 1 ? 1 : start;
  for (std::int64_t p = from; p + static_cast<std::int64_t>(part.size()) - 1 <= static_cast<std::int64_t>(text.size());
       ++p) {
    if (text.substr(static_cast<std::size_t>(p - 1), part.size()) == part) return static_cast<std::int32_t>(p);
  }
  return 0;
}

Text RuleReplaceText(TextView text, TextView find, TextView with) {
  if (find.empty()) return Text(text);
  Text result;
  std::size_t at = 0;
  for (;;) {
    const std::size_t found = text.find(find, at);
    if (found == TextView::npos) break;
    result.append(text.substr(at, found - at));
    result.append(with);
    at = found + find.size();
  }
  result.append(text.substr(at));
  return result;
}

// --- the machine's use of them ------------------------------------------

// Runs the one instruction made of cells at cell 0.
void RunInstruction(std::initializer_list<Cell> cells) {
  std::int32_t i = 0;
  for (Cell cell : cells) Memory[i++] = cell;
  PC = 0;
  FUZZ_CHECK(ExecuteInstruction() == StepResult::Handled, "a text instruction was not handled");
}

void CheckInstructions(std::int32_t x, std::int32_t position, const Text& text) {
  // "1" then "U": a register value as decimal text and back.
  A = ToCell(x);
  PrimaryString.clear();
  RunInstruction({Cell{'1'}});
  FUZZ_CHECK(PrimaryString == IntToText(ValueOf(ToCell(x))), "\"1\" appends another text");
  const Cell before = A;
  A = 0;
  RunInstruction({Cell{'U'}});
  FUZZ_CHECK(A == before, "\"1\" then \"U\" does not give the register back");

  // ":" appends the character of the low 16 bits of the value as read.
  PrimaryString = text;
  A = ToCell(x);
  RunInstruction({Cell{':'}});
  FUZZ_CHECK(PrimaryString == text + CharText(ValueOf(ToCell(x))), "\":\" appends another character");

  // "7", "U" and "`" on any text.
  PrimaryString = text;
  RunInstruction({Cell{'7'}});
  FUZZ_CHECK(A == ToCell(TextLength(text)), "\"7\" gives another length");
  RunInstruction({Cell{'U'}});
  FUZZ_CHECK(A == ToCell(RuleTextToInt(text)), "\"U\" gives another number");
  RunInstruction({Cell{'`'}, ToCell(position)});
  const Text at = RuleMidText(text, static_cast<std::int32_t>(static_cast<std::uint32_t>(ValueOf(ToCell(position))) - 1u), 1);
  FUZZ_CHECK(B == ToCell(at.empty() ? -1 : at[0]), "\"`\" gives another character code");
  FUZZ_CHECK(PrimaryString == text, "an instruction that reads the primary string changed it");
}

}  // namespace
}  // namespace MACHINE_BUILD

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace MACHINE_BUILD;
  FuzzedDataProvider in(data, size);
  const std::int32_t x = in.ConsumeIntegral<std::int32_t>();
  const std::int32_t pos = in.ConsumeIntegral<std::int32_t>();
  const std::int32_t count = in.ConsumeIntegralInRange<std::int32_t>(0, 300);
  const std::int32_t n = in.ConsumeIntegralInRange<std::int32_t>(-300, 300);
  const Text text = ConsumeText(in);
  const Text part = ConsumeText(in);
  const Text with = ConsumeText(in);
  const Text junk = ConsumeText(in);

  // Integers and decimal text.
  const Text decimal = IntToText(x);
  FUZZ_CHECK(TextToBytes(decimal) == std::to_string(x), "IntToText is not the decimal text");
  FUZZ_CHECK(TextToInt(decimal) == x, "TextToInt does not read IntToText back");
  const bool junkStartsNumber = !junk.empty() && junk[0] >= u'0' && junk[0] <= u'9';
  if (!junkStartsNumber) {
    FUZZ_CHECK(TextToInt(u" \t" + decimal + junk) == x, "TextToInt does not stop at the end of the number");
  }
  FUZZ_CHECK(TextToInt(text) == RuleTextToInt(text), "TextToInt breaks its rules");
  FUZZ_CHECK(TextToInt(part + text) == RuleTextToInt(part + text), "TextToInt breaks its rules");

  // Characters.
  FUZZ_CHECK(CharCode(CharText(x)) == static_cast<std::int32_t>(static_cast<std::uint32_t>(x) & 0xFFFF),
             "CharCode of CharText is not the low 16 bits");
  FUZZ_CHECK(CharCode(text) == (text.empty() ? -1 : text[0]), "CharCode is not the first code");
  const std::string bytes = TextToBytes(text);
  FUZZ_CHECK(bytes.size() == text.size(), "TextToBytes changes the length");
  for (std::size_t i = 0; i < text.size(); ++i) {
    FUZZ_CHECK(static_cast<unsigned char>(bytes[i]) == (text[i] & 0xFF), "TextToBytes keeps other bits");
  }
  FUZZ_CHECK(TextToBytes(BytesToText(bytes)) == bytes, "bytes do not come back from a text");

  // Parts of texts.
  FUZZ_CHECK(MidText(text, pos, count) == RuleMidText(text, pos, count), "MidText breaks its rules");
  const Text left = LeftText(text, n);
  const Text right = RightText(text, n);
  const std::size_t kept = n <= 0 ? 0 : std::min<std::size_t>(static_cast<std::size_t>(n), text.size());
  FUZZ_CHECK(left == text.substr(0, kept), "LeftText breaks its rules");
  FUZZ_CHECK(right == text.substr(text.size() - kept), "RightText breaks its rules");
  if (n >= 0 && static_cast<std::size_t>(n) <= text.size()) {
    FUZZ_CHECK(LeftText(text, n) + RightText(text, TextLength(text) - n) == text,
               "LeftText and RightText do not make up the text");
  }
  FUZZ_CHECK(FindText(text, part, pos) == RuleFindText(text, part, pos), "FindText breaks its rules");
  FUZZ_CHECK(FindText(text + part, part, 1) != 0, "FindText misses a part that is there");

  const Text trimmed = TrimText(text);
  std::size_t first = 0;
  std::size_t end = text.size();
  while (first < end && text[first] <= 32) ++first;
  while (end > first && text[end - 1] <= 32) --end;
  FUZZ_CHECK(trimmed == text.substr(first, end - first), "TrimText breaks its rules");

  FUZZ_CHECK(ReplaceText(text, Text(), with) == text, "ReplaceText with an empty find changes the text");
  FUZZ_CHECK(ReplaceText(text, part, with) == RuleReplaceText(text, part, with), "ReplaceText breaks its rules");
  FUZZ_CHECK(ReplaceText(text, part, part) == text, "replacing a part by itself changes the text");

  // Lower case.
  const Text lower = LowerText(text);
  FUZZ_CHECK(lower.size() == text.size(), "LowerText changes the length");
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char16_t c = text[i];
    FUZZ_CHECK(lower[i] == LowerChar(c), "LowerText and LowerChar differ");
    if (c >= u'A' && c <= u'Z') {
      FUZZ_CHECK(lower[i] == c + 32, "LowerText misses a capital letter");
    } else if (c < 192) {
      FUZZ_CHECK(lower[i] == c, "LowerText changes a code below 192 that is no capital letter");
    }
  }

  CheckInstructions(x, pos, text);
  ResetMachineState();
  return 0;
}

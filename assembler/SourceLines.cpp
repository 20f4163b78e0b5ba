// Source lines: reading and normalising lines, and the searches with which
// a code line is read and a token collected up to its closing character.
//
// Every line is read once per pass and each of its characters is looked at
// a fixed number of times: a token is found by searching for its closing
// character and taken as one substring, and a run of plain characters, a
// run of commented-out text and a run of blanks are each passed over by one
// search, so a line of any length (and any number of lines) costs time in
// proportion to its size. The searches look at eight characters a step
// where the processor allows it.
#include <algorithm>
#include <bit>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "assembler/Assembler.h"

namespace MACHINE_BUILD {

FileRef SourceFile;
Text CurrentLine;
bool CommentMode = false;
std::int64_t CurrentLineNumber = 0;
std::int64_t CurrentLineIndent = 0;
bool WhitespaceLine = false;
std::int64_t CommentOpenLine = 0;
std::int64_t CommentOpenColumn = 0;

namespace {

#if defined(__SSE2__)
// Eight codes from text, in one register.
__m128i LoadCodes(const char16_t* text) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(text)); }

// Two bits for each of eight codes, set where lanes is all ones.
unsigned LaneMask(__m128i lanes) { return static_cast<unsigned>(_mm_movemask_epi8(lanes)); }
#endif

// The first index at or after from whose code matches, or size. Texts of
// eight codes or more are searched eight codes a step: Lanes gives the
// matching lanes of eight codes at once. The last step ends at the end of
// the text and may look again at codes already passed over, whose matches
// are masked out; so a text is never read beyond its end. Measured with
// bench/callgrind.py --assembly against the loop of single codes: 10% fewer
// host instructions on the labels-and-references source (82.1 against 90.9
// a source byte), 3% on the ordinary source (54.5 against 56.2), even on
// the one single line (52.4 against 52.1).
template <typename Lanes, typename Matches>
std::size_t SearchCodes(const char16_t* text, std::size_t from, std::size_t size, [[maybe_unused]] Lanes lanes,
                        Matches matches) {
  if (from >= size) return size;
#if defined(__SSE2__)
  if (size >= 8) {
    for (std::size_t i = from;; i += 8) {
      const std::size_t at = i + 8 <= size ? i : size - 8;
      const unsigned mask = LaneMask(lanes(LoadCodes(text + at))) & (0xffffu << (2 * (i - at)));
      if (mask != 0) return at + static_cast<std::size_t>(std::countr_zero(mask)) / 2;
      if (at + 8 >= size) return size;
    }
  }
#endif
  for (std::size_t i = from; i < size; ++i) {
    if (matches(text[i])) return i;
  }
  return size;
}

#if defined(__SSE2__)
__m128i Equal(__m128i codes, char16_t code) { return _mm_cmpeq_epi16(codes, _mm_set1_epi16(static_cast<short>(code))); }
#define MACHINE_LANES(body) [&](__m128i codes) { return body; }
#else
#define MACHINE_LANES(body) 0
#endif

std::size_t FindCode(const char16_t* text, std::size_t from, std::size_t size, char16_t code) {
  return SearchCodes(text, from, size, MACHINE_LANES(Equal(codes, code)), [&](char16_t c) { return c == code; });
}

#if defined(__SSE2__)
// Makes spaces of the tabs among eight codes. A tab plus 23 is a space.
void ReplaceTabsAt(char16_t* codes) {
  const __m128i chunk = LoadCodes(codes);
  const __m128i found = _mm_cmpeq_epi16(chunk, _mm_set1_epi16(u'\t'));
  if (LaneMask(found) != 0) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(codes), _mm_add_epi16(chunk, _mm_and_si128(found, _mm_set1_epi16(23))));
  }
}
#endif

// Every tab made a space, sixteen codes a step where the processor allows
// it. Measured with bench/callgrind.py --assembly against the loop of
// single codes: 12% fewer host instructions on the ordinary source (54.5
// against 61.7 a source byte), 14% on the one single line (52.4 against
// 60.6), 7% on the labels-and-references source (82.1 against 88.5).
void ReplaceTabs(Text& text) {
  char16_t* codes = text.data();
  const std::size_t size = text.size();
  std::size_t i = 0;
#if defined(__SSE2__)
  if (size >= 8) {
    const __m128i tabs = _mm_set1_epi16(u'\t');
    for (; i + 16 <= size; i += 16) {
      const __m128i found =
          _mm_or_si128(_mm_cmpeq_epi16(LoadCodes(codes + i), tabs), _mm_cmpeq_epi16(LoadCodes(codes + i + 8), tabs));
      if (LaneMask(found) != 0) {
        ReplaceTabsAt(codes + i);
        ReplaceTabsAt(codes + i + 8);
      }
    }
    // Fewer than sixteen codes are left: at most two steps of eight, the
    // last ending at the end of the text. A space made again stays a space.
    for (; i < size; i += 8) ReplaceTabsAt(codes + std::min(i, size - 8));
    return;
  }
#endif
  for (; i < size; ++i) {
    if (codes[i] == u'\t') codes[i] = u' ';
  }
}

// Takes the codes of 32 or less off both ends of CurrentLine in place, so
// that a long line is not copied again when nothing is to be taken off.
// Returns the number taken off the front.
std::int64_t TrimCurrentLine() {
  const TextView trimmed = TrimmedView(CurrentLine);
  const std::int64_t front = trimmed.data() - CurrentLine.data();
  if (trimmed.size() != CurrentLine.size()) CurrentLine.assign(trimmed);
  return front;
}

}  // namespace

std::size_t FindAnyOf(TextView text, std::size_t from, char16_t a, char16_t b, char16_t c, char16_t d) {
  return SearchCodes(
      text.data(), from, text.size(),
      MACHINE_LANES(_mm_or_si128(_mm_or_si128(Equal(codes, a), Equal(codes, b)), _mm_or_si128(Equal(codes, c), Equal(codes, d)))),
      [&](char16_t code) { return code == a || code == b || code == c || code == d; });
}

std::size_t FindNonSpace(TextView text, std::size_t from) {
  // SSE2 has no "not equal": the lanes equal to a space, every bit flipped.
  return SearchCodes(text.data(), from, text.size(),
                     MACHINE_LANES(_mm_xor_si128(Equal(codes, u' '), _mm_set1_epi16(-1))),
                     [](char16_t code) { return code != u' '; });
}

std::size_t FindCommentMark(TextView text, std::size_t from) {
  const char16_t* codes = text.data();
  const std::size_t size = text.size();
  for (std::size_t i = FindCode(codes, from, size, u'/'); i < size; i = FindCode(codes, i + 1, size, u'/')) {
    if (i + 1 < size && codes[i + 1] == u'/') return i;
  }
  return size;
}

TextView CollectToDelimiter(TextView text, std::size_t from, char16_t delimiter, std::size_t& end) {
  const std::size_t at = FindCode(text.data(), from, text.size(), delimiter);
  if (at != text.size()) {
    end = at + 1;
    return text.substr(from, at - from);
  }
  Text message(u"ERROR: No closing ");
  message += delimiter;
  message += u" character detected.";
  ReportAssemblyErrorAtCode(AssemblyMessageKind::NoClosingDelimiter, message, text.data() + (from > 0 ? from - 1 : 0),
                            TextView(&delimiter, 1));
  end = text.size();
  return text.substr(from);
}

void ReadSourceLine() {
  for (;;) {
    ReadLineInto(*SourceFile, CurrentLine);
    ++CurrentLineNumber;
    ReplaceTabs(CurrentLine);
    CurrentLineIndent = TrimCurrentLine();
    if (!CurrentLine.empty() || Eof(*SourceFile)) return;
  }
}

Text ScanToDelimiter(TextView text, std::int32_t start, char16_t delimiter) {
  const std::size_t from = start < 1 ? 0 : std::min(static_cast<std::size_t>(start) - 1, text.size());
  std::size_t end = 0;
  return Text(CollectToDelimiter(text, from, delimiter, end));
}

void BeginCodeLine() {
  WhitespaceLine = !CurrentLine.empty() && CurrentLine.back() == u'$';
  if (WhitespaceLine) {
    CurrentLine.pop_back();
    TrimCurrentLine();
  }
}

#undef MACHINE_LANES

}  // namespace MACHINE_BUILD

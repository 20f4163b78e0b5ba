// Text values and the text services.
#include "services/Text.h"

#include <algorithm>
#include <cstddef>
#include <iterator>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

// One row of the lowercase table: an uppercase code and its lowercase form.
struct LowercasePair {
  char16_t Upper;
  char16_t Lower;
};

// The simple lowercase mapping of Unicode 5.1.0 for U+00C0 to U+FFFF, sorted
// by Upper. Generated at configure time from lowercase-table.txt.
constexpr LowercasePair LowercaseTable[] = {
#include "LowercaseTable.inc"
};

constexpr std::size_t LowercasePairCount = 957;

constexpr bool LowercaseTableIsSorted() {
  for (std::size_t i = 1; i < std::size(LowercaseTable); ++i) {
    if (LowercaseTable[i - 1].Upper >= LowercaseTable[i].Upper) return false;
  }
  return true;
}

static_assert(std::size(LowercaseTable) == LowercasePairCount,
              "the lowercase table must hold 957 pairs");
static_assert(LowercaseTableIsSorted(),
              "the lowercase table must be strictly ascending by uppercase code");
static_assert(LowercaseTable[0].Upper >= 192, "the lowercase table starts at U+00C0");

// LowerChar of every code below 256, worked out at compile time: "A" to "Z"
// gain 32, then the table's pairs below 256. Names and label references are
// mostly such codes, and a look-up here spares them the search.
struct ByteLowering {
  char16_t Codes[256];
};
constexpr ByteLowering LowerBytes = [] {
  ByteLowering lowering{};
  for (int code = 0; code < 256; ++code) {
    lowering.Codes[code] = static_cast<char16_t>(code >= 'A' && code <= 'Z' ? code + 32 : code);
  }
  for (const LowercasePair& pair : LowercaseTable) {
    if (pair.Upper < 256) lowering.Codes[pair.Upper] = pair.Lower;
  }
  return lowering;
}();

// White space as TextToInt skips it: tab, line feed, vertical tab, form
// feed, carriage return and space. Codes of 256 and up are never white space.
bool IsNumberSpace(char16_t code) { return (code >= 9 && code <= 13) || code == 32; }

// The value of a digit in the given base (2, 10 or 16), or -1 when code is
// no digit of it. Codes of 256 and up are no digit of any base.
int DigitValue(char16_t code, int base) {
  int value = -1;
  if (code >= u'0' && code <= u'9') {
    value = code - u'0';
  } else if (code >= u'A' && code <= u'F') {
    value = code - u'A' + 10;
  } else if (code >= u'a' && code <= u'f') {
    value = code - u'a' + 10;
  }
  return value < base ? value : -1;
}

// Position arithmetic is done in 64 bits so that pos + count cannot wrap.
Text Slice(TextView text, std::int64_t first, std::int64_t last) {
  // first and last are 1-based and inclusive; anything outside is dropped.
  if (first < 1) first = 1;
  const std::int64_t length = static_cast<std::int64_t>(text.size());
  if (last > length) last = length;
  if (last < first) return Text();
  return Text(text.substr(static_cast<std::size_t>(first - 1), static_cast<std::size_t>(last - first + 1)));
}

}  // namespace

Text BytesToText(std::string_view bytes) {
  Text text(bytes.size(), u'\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    text[i] = static_cast<char16_t>(static_cast<unsigned char>(bytes[i]));
  }
  return text;
}

std::string TextToBytes(TextView text) {
  std::string bytes(text.size(), '\0');
  for (std::size_t i = 0; i < text.size(); ++i) {
    bytes[i] = static_cast<char>(static_cast<unsigned char>(text[i] & 0xFFu));
  }
  return bytes;
}

Text CharText(std::int32_t code) {
  return Text(1, static_cast<char16_t>(static_cast<std::uint32_t>(code) & 0xFFFFu));
}

std::int32_t CharCode(TextView text) { return text.empty() ? -1 : static_cast<std::int32_t>(text[0]); }

Text IntToText(std::int32_t value) {
  // The magnitude in unsigned arithmetic, so the smallest value needs no
  // negation in signed arithmetic.
  std::uint32_t magnitude = static_cast<std::uint32_t>(value);
  if (value < 0) magnitude = 0u - magnitude;
  char16_t digits[11];
  std::size_t start = std::size(digits);
  do {
    digits[--start] = static_cast<char16_t>(u'0' + magnitude % 10u);
    magnitude /= 10u;
  } while (magnitude != 0);
  Text text;
  text.reserve(std::size(digits) - start + 1);
  if (value < 0) text.push_back(u'-');
  text.append(digits + start, digits + std::size(digits));
  return text;
}

std::int32_t TextToInt(TextView text) {
  std::size_t i = 0;
  const std::size_t length = text.size();
  while (i < length && IsNumberSpace(text[i])) ++i;
  if (i == length) return 0;
  bool negative = false;
  if (text[i] == u'+' || text[i] == u'-') {
    negative = text[i] == u'-';
    ++i;
  }
  if (i == length) return 0;
  int base = 10;
  if (text[i] == u'%') {
    base = 2;
    ++i;
  } else if (text[i] == u'$') {
    base = 16;
    ++i;
  }
  // Unsigned arithmetic gives the wraparound modulo 2^32.
  std::uint32_t value = 0;
  for (; i < length; ++i) {
    const int digit = DigitValue(text[i], base);
    if (digit < 0) break;
    value = value * static_cast<std::uint32_t>(base) + static_cast<std::uint32_t>(digit);
  }
  if (negative) value = 0u - value;
  return static_cast<std::int32_t>(value);
}

Text MidText(TextView text, std::int32_t pos, std::int32_t count) {
  return Slice(text, pos, static_cast<std::int64_t>(pos) + count - 1);
}

Text LeftText(TextView text, std::int32_t n) { return Slice(text, 1, n); }

Text RightText(TextView text, std::int32_t n) {
  const std::int64_t length = static_cast<std::int64_t>(text.size());
  if (n <= 0) return Text();
  return Slice(text, length - n + 1, length);
}

std::int32_t FindText(TextView text, TextView part, std::int32_t start) {
  const std::size_t from = start < 1 ? 0 : static_cast<std::size_t>(start) - 1;
  if (from > text.size()) return 0;
  const std::size_t found = text.find(part, from);
  return found == TextView::npos ? 0 : static_cast<std::int32_t>(found + 1);
}

Text TrimText(TextView text) { return Text(TrimmedView(text)); }

Text ReplaceText(TextView text, TextView find, TextView with) {
  if (find.empty()) return Text(text);
  std::size_t found = text.find(find);
  if (found == TextView::npos) return Text(text);
  Text result;
  result.reserve(text.size());
  std::size_t scan = 0;
  do {
    result.append(text.substr(scan, found - scan));
    result.append(with);
    scan = found + find.size();
    found = text.find(find, scan);
  } while (found != TextView::npos);
  result.append(text.substr(scan));
  return result;
}

char16_t LowerChar(char16_t code) {
  if (code < 256) return LowerBytes.Codes[code];
  std::size_t low = 0;
  std::size_t high = LowercasePairCount - 1;
  while (low <= high) {
    const std::size_t middle = low + (high - low) / 2;
    const char16_t upper = LowercaseTable[middle].Upper;
    if (upper == code) return LowercaseTable[middle].Lower;
    if (upper < code) {
      low = middle + 1;
    } else {
      if (middle == 0) break;
      high = middle - 1;
    }
  }
  return code;
}

void LowerTextInto(TextView text, char16_t* lowered) {
  const char16_t* codes = text.data();
  const std::size_t size = text.size();
  std::size_t i = 0;
#if defined(__SSE2__)
  // Eight codes a step where all eight are below 128, so that only "A" to
  // "Z" change (they gain 32); any other eight go one by one. The last step
  // ends at the end of the text and may lower codes again, which leaves
  // them as they are. Label names are lowered here: measured with
  // bench/callgrind.py --assembly against the loop alone, 3% fewer host
  // instructions on the labels-and-references source (82.1 against 84.9 a
  // source byte), 2% on the ordinary source and the one single line.
  const __m128i beforeA = _mm_set1_epi16(u'A' - 1);
  const __m128i afterZ = _mm_set1_epi16(u'Z' + 1);
  const __m128i toSmall = _mm_set1_epi16(32);
  const __m128i above127 = _mm_set1_epi16(static_cast<short>(0xff80));
  if (size >= 8) {
    for (;; i += 8) {
      const std::size_t at = std::min(i, size - 8);
      const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(codes + at));
      if (_mm_movemask_epi8(_mm_cmpeq_epi16(_mm_and_si128(chunk, above127), _mm_setzero_si128())) == 0xffff) {
        const __m128i capitals = _mm_and_si128(_mm_cmpgt_epi16(chunk, beforeA), _mm_cmplt_epi16(chunk, afterZ));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(lowered + at), _mm_add_epi16(chunk, _mm_and_si128(capitals, toSmall)));
      } else {
        for (std::size_t j = at; j < at + 8; ++j) lowered[j] = LowerChar(codes[j]);
      }
      if (at + 8 == size) return;
    }
  }
#endif
  for (; i < size; ++i) lowered[i] = LowerChar(codes[i]);
}

Text LowerText(TextView text) {
  Text result(text.size(), u'\0');
  LowerTextInto(text, result.data());
  return result;
}

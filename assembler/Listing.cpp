// The listing file: the text registers and the memory image written in the
// notation of the source language, so that the listing assembles back to
// the same image.
//
//   $"<primary> CR LF          when either text register is set
//   $"<secondary> CR LF        when the secondary one is set
//   cells, at most 64 columns a line, each break preceded by a space:
//     a printable character but "$" and "|"   itself
//     "$" or "|"                              itself, or "[$]" / "[|]" at
//                                             column 0 or beyond column 60
//     one 0                                   "[0]"
//     two or more 0s                          " ", CR LF, "$" + next cell, CR LF
//     anything else                           "[" + decimal value + "]"
//   trailing 0s are left out.
//
// The listing is built in chunks and handed to the file's buffer a chunk at
// a time.
#include <cstring>
#include <string>

#include "assembler/Assembler.h"
#include "driver/MachineState.h"

namespace MACHINE_BUILD {
namespace {

constexpr std::size_t ListingChunkSize = 1 << 16;

// Codes written as themselves: 33 to 126 but "$" and "|" (capital letters
// count, since they lower-case into the alphabet).
bool IsListedBare(std::int32_t value) {
  return value >= 33 && value <= 126 && value != u'$' && value != u'|';
}

// The listing is built as the bytes of the file: each code of a text
// register gives its low 8 bits, as a text written to a file does.
void AppendLineEnd(std::string& out) { out += "\r\n"; }

void AppendLowBytes(std::string& out, TextView text) {
  const std::size_t start = out.size();
  out.resize(start + text.size());
  for (std::size_t i = 0; i < text.size(); ++i) out[start + i] = static_cast<char>(text[i] & 0xFF);
}

// The decimal text of value (as IntToText writes it), appended without a
// temporary text: the listing of a full image writes a million of them.
// Two digits a step.
constexpr char DigitPairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

void AppendDecimal(std::string& out, std::int32_t value) {
  char digits[11];
  char* first = digits + sizeof digits;
  std::uint32_t magnitude = value < 0 ? 0u - static_cast<std::uint32_t>(value) : static_cast<std::uint32_t>(value);
  while (magnitude >= 100) {
    const std::uint32_t pair = magnitude % 100;
    magnitude /= 100;
    first -= 2;
    std::memcpy(first, DigitPairs + 2 * pair, 2);
  }
  if (magnitude >= 10) {
    first -= 2;
    std::memcpy(first, DigitPairs + 2 * magnitude, 2);
  } else {
    *--first = static_cast<char>('0' + magnitude);
  }
  if (value < 0) *--first = '-';
  out.append(first, digits + sizeof digits);
}

// The position of the first non-zero cell at or after from, or limit when
// there is none before it. Runs of zeros are passed 64 cells at a time: the
// image of a small program is almost all zeros, read at every start.
constexpr std::int32_t ZeroBlock = 64;

bool IsZeroBlock(std::int32_t from) {
  Cell any = 0;
  for (std::int32_t k = 0; k < ZeroBlock; ++k) any |= Memory[from + k];
  return any == 0;
}

std::int32_t SkipZeros(std::int32_t from, std::int32_t limit) {
  while (from < limit && from % ZeroBlock != 0 && Memory[from] == 0) ++from;
  while (limit - from >= ZeroBlock && IsZeroBlock(from)) from += ZeroBlock;
  while (from < limit && Memory[from] == 0) ++from;
  return from;
}

void WriteListingChunk(FileHandle& file, std::string& out) {
  WriteByteString(file, out);
  out.clear();
}

void ReportListingFailure(TextView path) {
  const std::string line = std::string(BuildName) + ": cannot write listing \"" +
                           TextToBytes(path) + "\": " + SystemFailureReason() + "\n";
  WriteToStandardError(line);
}

}  // namespace

void WriteListing(TextView path) {
  FileRef file = OpenWrite(path);
  if (!file) {
    ReportListingFailure(path);
    return;
  }

  std::string out;
  out.reserve(ListingChunkSize + 64);
  if (!PrimaryString.empty() || !SecondaryString.empty()) {
    out += "$\"";
    AppendLowBytes(out, PrimaryString);
    out += ' ';
    AppendLineEnd(out);
  }
  if (!SecondaryString.empty()) {
    out += "$\"";
    AppendLowBytes(out, SecondaryString);
    out += ' ';
    AppendLineEnd(out);
  }

  std::int32_t column = 0;
  std::int32_t i = 0;
  while (i < MemorySize) {
    if (Memory[i] == 0) {
      const std::int32_t next = SkipZeros(i + 1, MemorySize);
      if (next == MemorySize) break;  // trailing zeros are left out
      if (next == i + 1) {
        out += "[0]";
        column += 3;
      } else {
        out += ' ';
        AppendLineEnd(out);
        out += '$';
        AppendDecimal(out, next);
        AppendLineEnd(out);
        column = 0;
      }
      i = next;
    }

    const std::int32_t value = ValueOf(Memory[i]);
    if (IsListedBare(value)) {
      out += static_cast<char>(value);
      column += 1;
    } else if (value == u'$' || value == u'|') {
      if (column == 0 || column > 60) {
        out += '[';
        out += static_cast<char>(value);
        out += ']';
        column += 3;
      } else {
        out += static_cast<char>(value);
        column += 1;
      }
    } else {
      const std::size_t start = out.size();
      out += '[';
      AppendDecimal(out, value);
      out += ']';
      column += static_cast<std::int32_t>(out.size() - start);
    }

    if (column >= 64) {
      out += ' ';
      AppendLineEnd(out);
      column = 0;
    }
    ++i;
    if (out.size() >= ListingChunkSize) WriteListingChunk(*file, out);
  }

  WriteListingChunk(*file, out);
  CloseFile(*file);
}

}  // namespace MACHINE_BUILD

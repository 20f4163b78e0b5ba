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
#include <cerrno>
#include <cstring>
#include <string>

#include <unistd.h>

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

void AppendLineEnd(Text& out) { out += u"\r\n"; }

// The decimal text of value (as IntToText writes it), appended without a
// temporary text: the listing of a full image writes a million of them.
void AppendDecimal(Text& out, std::int32_t value) {
  char16_t digits[11];
  int count = 0;
  std::uint32_t magnitude = value < 0 ? 0u - static_cast<std::uint32_t>(value) : static_cast<std::uint32_t>(value);
  do {
    digits[count++] = static_cast<char16_t>(u'0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude != 0);
  if (value < 0) out += u'-';
  while (count > 0) out += digits[--count];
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

void WriteListingChunk(FileHandle& file, Text& out) {
  WriteString(file, out);
  out.clear();
}

void ReportListingFailure(TextView path, int error) {
  const std::string line = std::string(BuildName) + ": cannot write listing \"" +
                           TextToBytes(path) + "\": " + std::strerror(error) + "\n";
  [[maybe_unused]] const ssize_t written = ::write(2, line.data(), line.size());
}

}  // namespace

void WriteListing(TextView path) {
  errno = 0;
  FileRef file = OpenWrite(path);
  if (!file) {
    ReportListingFailure(path, errno);
    return;
  }

  Text out;
  out.reserve(ListingChunkSize + 64);
  if (!PrimaryString.empty() || !SecondaryString.empty()) {
    out += u"$\"";
    out += PrimaryString;
    out += u' ';
    AppendLineEnd(out);
  }
  if (!SecondaryString.empty()) {
    out += u"$\"";
    out += SecondaryString;
    out += u' ';
    AppendLineEnd(out);
  }

  std::int32_t column = 0;
  std::int32_t i = 0;
  while (i < MemorySize) {
    if (Memory[i] == 0) {
      const std::int32_t next = SkipZeros(i + 1, MemorySize);
      if (next == MemorySize) break;  // trailing zeros are left out
      if (next == i + 1) {
        out += u"[0]";
        column += 3;
      } else {
        out += u' ';
        AppendLineEnd(out);
        out += u'$';
        out += IntToText(next);
        AppendLineEnd(out);
        column = 0;
      }
      i = next;
    }

    const std::int32_t value = ValueOf(Memory[i]);
    if (IsListedBare(value)) {
      out += static_cast<char16_t>(value);
      column += 1;
    } else if (value == u'$' || value == u'|') {
      if (column == 0 || column > 60) {
        out += u'[';
        out += static_cast<char16_t>(value);
        out += u']';
        column += 3;
      } else {
        out += static_cast<char16_t>(value);
        column += 1;
      }
    } else {
      const std::size_t start = out.size();
      out += u'[';
      AppendDecimal(out, value);
      out += u']';
      column += static_cast<std::int32_t>(out.size() - start);
    }

    if (column >= 64) {
      out += u' ';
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

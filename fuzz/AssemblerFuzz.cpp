// Fuzz target: the assembler and the listing writer of one build.
//
// The input is a source file, any bytes. The harness assembles it in both
// passes as the driver does (messages to /dev/null) and writes the listing
// to a scratch file. Properties:
//   - the listing reads back as exactly the image and the text registers:
//     the header lines, "[0]" for a single zero, an origin line for two or
//     more zeros, plain characters only from the listing alphabet, "$" and
//     "|" bare only in columns 1 to 60, a line break (space, CR, LF) after
//     every cell that reaches column 64 and nowhere else (a single zero and
//     the cell after it count as one), the trailing zeros left out;
//   - every label name is lower-cased and trimmed, and the look-up finds
//     the first entry of each name;
//   - assembling the same source again, after the reset of all state,
//     gives the same image, text registers and label table.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "assembler/Assembler.h"
#include "driver/MachineState.h"
#include "fuzz/FuzzSupport.h"
#include "services/Console.h"
#include "services/Files.h"

namespace MACHINE_BUILD {
namespace {

void Assemble(const std::string& sourcePath) {
  ResetMachineState();
  ResetAssemblerState();
  FUZZ_CHECK(AssembleSourceFile(BytesToText(sourcePath)), "the scratch source cannot be opened");
}

bool InListingAlphabet(std::int64_t value) {
  return value >= 33 && value <= 126 && value != '$' && value != '|';
}

// Whether the cells from, to to - 1 all hold 0 (compared a block at a
// time: a loop of single comparisons is slow under the fuzzer's tracing).
bool AllZero(std::int64_t from, std::int64_t to) {
  static const Cell zeros[4096] = {};
  while (from < to) {
    const std::int64_t block = std::min<std::int64_t>(to - from, 4096);
    if (std::memcmp(Memory + from, zeros, static_cast<std::size_t>(block) * sizeof(Cell)) != 0) return false;
    from += block;
  }
  return true;
}

// Reads the listing back against Memory and the text registers.
void CheckListing(const std::string& listing) {
  std::size_t at = 0;
  auto expect = [&](const std::string& bytes, const char* what) {
    FUZZ_CHECK(listing.compare(at, bytes.size(), bytes) == 0, what);
    at += bytes.size();
  };
  if (!PrimaryString.empty() || !SecondaryString.empty()) {
    expect("$\"" + TextToBytes(PrimaryString) + " \r\n", "listing: primary string line");
  }
  if (!SecondaryString.empty()) {
    expect("$\"" + TextToBytes(SecondaryString) + " \r\n", "listing: secondary string line");
  }

  std::int64_t cell = 0;
  int column = 0;
  while (at < listing.size()) {
    FUZZ_CHECK(cell < MemorySize, "listing: more cells than memory holds");
    if (listing[at] == ' ') {
      // A run of two or more zeros: a line end and an origin line.
      expect(" \r\n$", "listing: zero run");
      std::int64_t next = 0;
      const std::size_t digits = at;
      while (at < listing.size() && listing[at] >= '0' && listing[at] <= '9' && at - digits < 10) {
        next = next * 10 + (listing[at] - '0');
        ++at;
      }
      FUZZ_CHECK(at > digits, "listing: origin without a number");
      expect("\r\n", "listing: origin line end");
      FUZZ_CHECK(next >= cell + 2 && next < MemorySize, "listing: origin out of place");
      FUZZ_CHECK(AllZero(cell, next), "listing: a zero run covers a cell that is not 0");
      FUZZ_CHECK(Memory[next] != 0, "listing: a zero run ends on a zero");
      cell = next;
      column = 0;
      continue;
    }

    std::int64_t value = 0;
    // "[" is in the listing alphabet, so a cell holding it is written bare
    // and looks like the start of a bracket: the image tells them apart.
    if (listing[at] == '[' && ValueOf(Memory[cell]) != '[') {
      const std::size_t close = listing.find(']', at);
      FUZZ_CHECK(close != std::string::npos && close - at <= 12, "listing: bracket not closed");
      const std::string body = listing.substr(at + 1, close - at - 1);
      const int width = static_cast<int>(close - at + 1);
      at = close + 1;
      if (body == "$" || body == "|") {
        value = body[0];
        FUZZ_CHECK(column == 0 || column > 60, "listing: \"$\" or \"|\" bracketed in columns 1 to 60");
      } else {
        std::size_t i = 0;
        const bool negative = !body.empty() && body[0] == '-';
        if (negative) i = 1;
        FUZZ_CHECK(i < body.size(), "listing: empty bracket");
        FUZZ_CHECK(body[i] != '0' || body.size() == i + 1, "listing: leading zero in a bracket");
        for (; i < body.size(); ++i) {
          FUZZ_CHECK(body[i] >= '0' && body[i] <= '9', "listing: bracket holds no number");
          value = value * 10 + (body[i] - '0');
        }
        if (negative) value = -value;
        FUZZ_CHECK(!(negative && value == 0), "listing: negative zero");
        FUZZ_CHECK(!InListingAlphabet(value) && value != '$' && value != '|',
                   "listing: a value that has a plain form is bracketed");
        if (value == 0) {
          FUZZ_CHECK(cell + 1 < MemorySize && Memory[cell + 1] != 0, "listing: \"[0]\" for a longer zero run");
        }
      }
      column += width;
    } else {
      value = static_cast<unsigned char>(listing[at]);
      ++at;
      if (value == '$' || value == '|') {
        FUZZ_CHECK(column >= 1 && column <= 60, "listing: bare \"$\" or \"|\" outside columns 1 to 60");
      } else {
        FUZZ_CHECK(InListingAlphabet(value), "listing: a plain byte outside the listing alphabet");
      }
      column += 1;
    }
    FUZZ_CHECK(ValueOf(Memory[cell]) == value, "listing: a cell reads back with another value");
    ++cell;
    // A single zero and the cell after it are written in one step, which
    // ends with the test for a line break.
    if (value != 0 && column >= 64) {
      expect(" \r\n", "listing: no line break at column 64");
      column = 0;
    }
  }
  FUZZ_CHECK(AllZero(cell, MemorySize), "listing: cells after the end of the listing are not 0");
}

void CheckLabels() {
  for (std::size_t i = 0; i < LabelTable.size(); ++i) {
    const LabelEntry& entry = LabelTable[i];
    FUZZ_CHECK(entry.Name == LowerText(TrimText(entry.Name)), "a label name is not lower-cased and trimmed");
    const std::int32_t* found = LookupLabel(entry.Name);
    FUZZ_CHECK(found != nullptr, "a label in the table is not found");
    std::size_t first = 0;
    while (LabelTable[first].Name != entry.Name) ++first;
    FUZZ_CHECK(*found == LabelTable[first].Value, "the look-up does not give the first entry of a name");
  }
}

// The result of the first assembly, kept for the second. Its storage is
// reused from input to input.
std::vector<Cell> FirstImage;
Text FirstPrimary, FirstSecondary;
// Label names are copied: the table's own storage goes with the next
// assembly.
struct KeptLabel {
  Text Name;
  std::int32_t Value;
};
std::vector<KeptLabel> FirstLabels;

}  // namespace
}  // namespace MACHINE_BUILD

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace MACHINE_BUILD;
  const std::string sourcePath = fuzzing::Workspace() + "/source.txt";
  const std::string listingPath = fuzzing::Workspace() + "/piled.txt";
  fuzzing::WriteWholeFile(sourcePath, std::string_view(reinterpret_cast<const char*>(data), size));
  ConsoleOutputDescriptor = fuzzing::NullOutput();
  OpenConsole();

  Assemble(sourcePath);
  CheckLabels();
  WriteListing(BytesToText(listingPath));
  CheckListing(fuzzing::ReadWholeFile(listingPath));

  FirstImage.assign(std::begin(Memory), std::end(Memory));
  FirstPrimary = PrimaryString;
  FirstSecondary = SecondaryString;
  FirstLabels.clear();
  for (const LabelEntry& entry : LabelTable) FirstLabels.push_back(KeptLabel{Text(entry.Name), entry.Value});
  Assemble(sourcePath);
  FUZZ_CHECK(std::equal(FirstImage.begin(), FirstImage.end(), std::begin(Memory)),
             "a second assembly gives another image");
  FUZZ_CHECK(FirstPrimary == PrimaryString && FirstSecondary == SecondaryString,
             "a second assembly gives other text registers");
  FUZZ_CHECK(FirstLabels.size() == LabelTable.size(), "a second assembly gives another label table");
  for (std::size_t i = 0; i < LabelTable.size(); ++i) {
    FUZZ_CHECK(FirstLabels[i].Name == LabelTable[i].Name && FirstLabels[i].Value == LabelTable[i].Value,
               "a second assembly gives another label table");
  }
  return 0;
}

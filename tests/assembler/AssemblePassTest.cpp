// The two passes: bracket values, origin and text directives, the overflow
// report and the wrap at the end of a line, and the order of messages.
#include <limits>
#include <string>
#include <vector>

#include "tests/assembler/AssemblerFixture.h"

namespace MACHINE_BUILD::assembler_testing {
namespace {

const std::string UnclosedComment = "ERROR: File contains unclosed comment";

std::string Number(std::int64_t value) { return std::to_string(value); }

// The three lines of the overflow report. lastCells holds the eight
// characters shown (all 0 in pass 0 unless "=" definitions stored cells).
std::vector<std::string> OverflowReport(const std::string& lastCells, std::int64_t previous) {
  return {"Code exceeds maximum memory space of " + Number(MemorySize) + " values.",
          "Last 8 bytes: " + lastCells, "Previous position in memory: " + Number(previous)};
}

const std::string EightZeros(8, '\0');

TEST(AssemblerPasses, WorkedExample) {
  const AssemblyRun run = AssembleSource("$\"Hi\n$count = [3]\n|$top|;u\n|top|\n");
  EXPECT_EQ(run.Console, "");
  EXPECT_EQ(ImageDifferences({3, 59, 117, 1}), "");
  EXPECT_EQ(PrimaryString, u"Hi");
  EXPECT_EQ(SecondaryString, u"");
  EXPECT_TRUE(StringSlotIsSecondary);
  ASSERT_NE(LookupLabel(u"count"), nullptr);
  EXPECT_EQ(*LookupLabel(u"count"), 0);
  ASSERT_NE(LookupLabel(u"top"), nullptr);
  EXPECT_EQ(*LookupLabel(u"top"), 1);
  EXPECT_EQ(PC, 4);  // where pass 1 ended
}

TEST(AssemblerPasses, BracketValues) {
  struct BracketCase {
    std::string Source;
    std::int32_t Position;
    std::int32_t Value;  // as stored in this build
  };
  const std::int32_t intMin = std::numeric_limits<std::int32_t>::min();
  const std::vector<BracketCase> cases = {
      {"[10]", 0, 10},
      {"[$FF]", 0, 255},
      {"[%101]", 0, 5},
      {"[ 7 ]", 0, 7},
      {"[x]", 0, 0},
      {"[]", 0, 0},
      {"[0x1F]", 0, 0},
      {"[\x01" "5]", 0, 0},  // only TextToInt's white space is skipped
      {"[-1]", 0, ForThisBuild<std::int32_t>(255, 65535, -1)},
      {"[300]", 0, ForThisBuild<std::int32_t>(44, 300, 300)},
      {"[$10000]", 0, ForThisBuild<std::int32_t>(0, 0, 65536)},
      {"[-2147483648]", 0, ForThisBuild<std::int32_t>(0, 0, intMin)},
      {"[$]", 0, 36},
      {"[ | ]", 0, 124},
      {"[[]", 0, 91},
      {"[$$$]", 0, 0},
      {"AB[$$]", 2, 2},
      {"$200\nA[ $$ ]", 201, 201},
  };
  for (const BracketCase& c : cases) {
    SCOPED_TRACE("source: " + c.Source);
    const AssemblyRun run = AssembleSource(c.Source);
    EXPECT_EQ(run.Console, "");
    EXPECT_EQ(ValueOf(Memory[c.Position]), c.Value);
  }
}

TEST(AssemblerPasses, OriginDirectives) {
  struct OriginCase {
    std::string Source;
    std::vector<std::int32_t> Cells;
    std::vector<std::pair<std::int32_t, std::int32_t>> Extra;
  };
  const std::vector<OriginCase> cases = {
      {"$100\nA", {}, {{100, 65}}},
      {"$100\nA\n$0\nB", {66}, {{100, 65}}},
      {"AB\n$\nC", {67, 66}, {}},
      {"$12abc\nA", {}, {{12, 65}}},
      {"$ 5 // five\nA", {}, {{5, 65}}},
      // TextToInt wraps this to -1: the cell goes to the last position, and
      // the line goes on from 0.
      {"$4294967295\nAB\nC", {66, 67}, {{MemorySize - 1, 65}}},
  };
  for (const OriginCase& c : cases) {
    SCOPED_TRACE("source: " + c.Source);
    const AssemblyRun run = AssembleSource(c.Source);
    EXPECT_EQ(run.Console, "");
    EXPECT_EQ(ImageDifferences(c.Cells, c.Extra), "");
  }
}

TEST(AssemblerPasses, TextDirectives) {
  struct TextCase {
    std::string Source;
    std::u16string Primary;
    std::u16string Secondary;
  };
  const std::vector<TextCase> cases = {
      {"$\"Hi", u"Hi", u""},
      {"$\"Hi\"", u"Hi\"", u""},
      {"$\"a // b", u"a ", u""},
      {"$\"//x", u"", u""},
      {"$  \"  spaced  out  ", u"spaced  out", u""},
      {"$\"\n$\"X", u"", u"X"},
      {"$\"one\n$\"two\n$\"three", u"three", u"two"},
      {"$\"\xE9t\xE9", u"\u00E9t\u00E9", u""},
  };
  for (const TextCase& c : cases) {
    SCOPED_TRACE("source: " + c.Source);
    const AssemblyRun run = AssembleSource(c.Source);
    EXPECT_EQ(run.Console, "");
    EXPECT_EQ(PrimaryString, c.Primary);
    EXPECT_EQ(SecondaryString, c.Secondary);
    EXPECT_EQ(ImageDifferences({}), "");
  }
}

TEST(AssemblerPasses, LongLineOverflowsTheSmallestMemory) {
  std::string line;
  for (int i = 0; i < 300; ++i) line += static_cast<char>('a' + i % 26);
  const AssemblyRun run = AssembleSource(line + "\nZ");
  std::vector<std::int32_t> cells = Codes(line);
  if (MemorySize == 256) {
    EXPECT_EQ(run.Console, ConsoleLines(OverflowReport(EightZeros, 0)));
    // Pass 1 wraps the line's last 44 characters onto cells 0 to 43, and
    // goes on at 44 as pass 0 did.
    cells.resize(256);
    for (std::size_t i = 0; i < 44; ++i) cells[i] = static_cast<unsigned char>(line[256 + i]);
    cells[44] = 'Z';
  } else {
    EXPECT_EQ(run.Console, "");
    cells.push_back('Z');
  }
  EXPECT_EQ(ImageDifferences(cells), "");
}

TEST(AssemblerPasses, OriginBeyondMemoryIsReportedAtOnce) {
  const AssemblyRun run = AssembleSource("A\n$" + Number(std::int64_t{MemorySize} + 44) + "\nB[$$]");
  EXPECT_EQ(run.Console, ConsoleLines(OverflowReport(EightZeros, 1)));
  // Pass 1 wraps as well: "[$$]" holds its cell's number within memory.
  EXPECT_EQ(ImageDifferences({65}, {{44, 66}, {45, 45}}), "");
}

TEST(AssemblerPasses, LastEightBytesShowCellsReducedIntoMemory) {
  // Pass 0 has stored 66 in cell 1 and 67 in cell M - 2; the line "xyzw"
  // runs from M - 1 to M + 2, so the report shows M - 4 to M + 3, the
  // positions from M on read from cells 0 to 3.
  const std::int64_t m = MemorySize;
  const AssemblyRun run =
      AssembleSource("$1\n$a = [66]\n$" + Number(m - 2) + "\n$b = [67]\nxyzw\n|a||b|");
  EXPECT_EQ(run.Console, ConsoleLines(OverflowReport(std::string("\0\0C\0\0B\0\0", 8), m - 1)));
  // Pass 1 places the line where pass 0 counted it: "x" at M - 1, then
  // "yzw" from 0, and the references after the wrap at 3.
  EXPECT_EQ(ImageDifferences({'y', 'z', 'w', 1, ForThisBuild<std::int32_t>(254, 65534, 1048574)},
                             {{MemorySize - 2, 67}, {MemorySize - 1, 'x'}}),
            "");
}

TEST(AssemblerPasses, ValuesTakenFromPCBeyondTheEndAreNotReduced) {
  const std::int64_t m = MemorySize;
  const AssemblyRun run = AssembleSource(std::string("$") + Number(m - 1) + "\nab|$far|[$$]c\n|far|");
  EXPECT_EQ(run.Console, ConsoleLines(OverflowReport(EightZeros, m - 1)));
  ASSERT_NE(LookupLabel(u"far"), nullptr);
  EXPECT_EQ(*LookupLabel(u"far"), m + 1);
  const std::int32_t stored = ForThisBuild<std::int32_t>(1, 1, MemorySize + 1);
  EXPECT_EQ(ImageDifferences({'b', stored, 'c', stored}, {{MemorySize - 1, 'a'}}), "");
}

TEST(AssemblerPasses, MessagesComeInTheOrderOfThePasses) {
  const std::int64_t m = MemorySize;
  const AssemblyRun run = AssembleSource("[5\n|nope|\n$" + Number(m + 1) + "\nA // open\nB");
  std::vector<std::string> expected = {NoClosingBracket};
  for (const std::string& line : OverflowReport(EightZeros, 2)) expected.push_back(line);
  expected.push_back(UnclosedComment);
  expected.push_back(NoClosingBracket);
  expected.push_back("ERROR: Undefined label nope referenced. Substituting 0 instead.");
  EXPECT_EQ(run.Console, ConsoleLines(expected));

  const std::vector<std::pair<int, std::int64_t>> passAndLine = {{0, 1}, {0, 3}, {0, 3}, {0, 3},
                                                                 {0, 4}, {1, 1}, {1, 2}};
  ASSERT_EQ(run.Messages.size(), passAndLine.size());
  for (std::size_t i = 0; i < passAndLine.size(); ++i) {
    EXPECT_EQ(run.Messages[i].Pass, passAndLine[i].first) << i;
    EXPECT_EQ(run.Messages[i].Line, passAndLine[i].second) << i;
    EXPECT_EQ(TextToBytes(run.Messages[i].Message), expected[i]) << i;
  }
  // Pass 1 wraps the origin silently and puts "A" where pass 0 counted it.
  EXPECT_EQ(ImageDifferences({5, 65}), "");
}

TEST(AssemblerPasses, ResetAssemblerStateStartsAfresh) {
  AssembleSource("$\"one\n$x\n|$y|A");
  ResetAssemblerState();
  EXPECT_TRUE(LabelTable.empty());
  EXPECT_EQ(LookupLabel(u"x"), nullptr);
  EXPECT_FALSE(StringSlotIsSecondary);
  EXPECT_FALSE(CommentMode);
  EXPECT_TRUE(AssemblyMessages.empty());
  EXPECT_FALSE(RecordAssemblyMessages);
  EXPECT_TRUE(SourceFile == nullptr);
}

}  // namespace
}  // namespace MACHINE_BUILD::assembler_testing

// The label table: the three forms of label directive, inline labels and
// references, first-wins look-up, and the label messages.
#include <string>
#include <vector>

#include "tests/assembler/AssemblerFixture.h"

namespace MACHINE_BUILD::assembler_testing {
namespace {

const std::string BothFound = "ERROR: \"=\" and \":\" both found within the same label definition.";

std::string Undefined(const std::string& name) {
  return "ERROR: Undefined label " + name + " referenced. Substituting 0 instead.";
}

struct LabelCase {
  std::string Source;
  std::vector<std::int32_t> Cells;   // cells from 0 on; all others stay 0
  std::vector<std::string> Console;  // both passes, in order
};

TEST(AssemblerLabels, DefinitionsAndReferences) {
  const std::int32_t allOnes = ForThisBuild<std::int32_t>(255, 65535, -1);
  const std::vector<LabelCase> cases = {
      // Names are lower-cased and trimmed; blanks inside a name count.
      {"A\n$Loop\nB|LOOP||loop|| Loop |", {65, 66, 1, 1, 1}, {}},
      {"$\xC0" "B\n|\xE0" "b|X|$ Here |\n|HERE|", {0, 88, 2}, {}},  // "À" and "à"
      {"$a b\n|a  b|", {0}, {Undefined("a  b")}},
      // Used above its definition.
      {"|later|A\n$later", {2, 65}, {}},
      {"A\n$start // entry point\n|start|", {65, 1}, {}},
      // The first definition of a name wins.
      {"A\n$x\nB\n$x\nC|x|", {65, 66, 67, 1}, {}},
      {"A|$here|B|here|", {65, 66, 1}, {}},
      // name: value passes its cell over; a bare value is a character.
      {"AB\n$size: [100]\nC|size|", {65, 66, 0, 67, 100}, {}},
      {"$c: A\n$d: 65\n|c||d|", {0, 0, 65, 54}, {}},
      {"$k: [$$]\n$m: [$]\n$e:\n|k||m||e|", {0, 0, 0, 0, 0, allOnes}, {}},
      // name = value stores into its cell, which the label names.
      {"X\n$v = [10]\n|v|", {88, 10, 1}, {}},
      {"X\n$v =\n|v|", {88, allOnes, 1}, {}},
      {"X\n$v = 7 = 8\n|v|", {88, 55, 1}, {}},
      {"X\n$a:b=c\n|a:b|", {88, 99, 1}, {BothFound, BothFound}},
      // A missing "]" in a value: twice for "=" (both passes), once for ":".
      {"$v = [12\n$w: [7\n|w|", {12, 0, 7}, {NoClosingBracket, NoClosingBracket, NoClosingBracket}},
      // A trailing comment is cut before the "=" is looked for.
      {"$q // = x\n|q|", {0}, {}},
      {"|nowhere|A", {0, 65}, {Undefined("nowhere")}},
      {"A||", {65, 0}, {Undefined("")}},
      {"$big: [300]\n|big|", {0, ForThisBuild<std::int32_t>(44, 300, 300)}, {}},
      {"$n: [-1]\n|n|", {0, allOnes}, {}},
  };
  for (const LabelCase& c : cases) {
    SCOPED_TRACE("source: " + c.Source);
    const AssemblyRun run = AssembleSource(c.Source);
    EXPECT_EQ(run.Console, ConsoleLines(c.Console));
    EXPECT_EQ(ImageDifferences(c.Cells), "");
  }
}

// Names of every length around the short names the index holds whole
// (16 codes), with codes above 127 and above 255, in other cases.
TEST(AssemblerLabels, NamesOfEveryLengthAndCode) {
  const std::string names[] = {
      "a", "abcdefghijklmno", "abcdefghijklmnop", "abcdefghijklmnopq", "abcdefghijklmnopqrstuvwxyz0123456789",
      "abcdefghijklmnoX", "abcdefghijklmnopX",   // differ only at the last code
      "\xC0" "bcdefghijklmnop", "\xC0" "bcdefghijklmnopq",  // "À": lower-cased to "à"
  };
  std::string source;
  std::vector<std::int32_t> cells;
  for (std::size_t i = 0; i < std::size(names); ++i) {
    source += "$" + names[i] + ": [" + std::to_string(i + 1) + "]\n";
    cells.push_back(0);
  }
  for (std::size_t i = 0; i < std::size(names); ++i) {
    std::string upper = names[i];
    for (char& c : upper) {
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
    }
    source += "|" + upper + "|| " + names[i] + " |\n";
    cells.push_back(static_cast<std::int32_t>(i + 1));
    cells.push_back(static_cast<std::int32_t>(i + 1));
  }
  source += "|\xE0" "bcdefghijklmnop||abcdefghijklmnopqr|";
  cells.push_back(8);
  cells.push_back(0);
  const AssemblyRun run = AssembleSource(source);
  EXPECT_EQ(run.Console, ConsoleLines({Undefined("abcdefghijklmnopqr")}));
  EXPECT_EQ(ImageDifferences(cells), "");

  // Codes above 255 are looked up through the table's own names.
  const Text wide = u"\u0100bc";  // "Ā", lower-cased to "ā"
  AddLabel(wide, 42);
  ASSERT_NE(LookupLabel(u"\u0101bc"), nullptr);
  EXPECT_EQ(*LookupLabel(u"\u0101bc"), 42);
  EXPECT_EQ(LookupLabel(u"\u0100bc"), nullptr);
}

TEST(AssemblerLabels, TableKeepsEveryEntryInOrder) {
  AssembleSource("$Two\n$one: [5]\n\n$TWO\n|$ Three |\n$big: [$7FFFFFFF]");
  struct Entry {
    std::u16string Name;
    std::int32_t Value;
    std::int64_t Line;
  };
  const std::vector<Entry> expected = {
      {u"two", 0, 1}, {u"one", 5, 2}, {u"two", 1, 4}, {u"three", 1, 5}, {u"big", 2147483647, 6}};
  ASSERT_EQ(LabelTable.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(LabelTable[i].Name, expected[i].Name) << i;
    EXPECT_EQ(LabelTable[i].Value, expected[i].Value) << i;
    EXPECT_EQ(LabelTable[i].Line, expected[i].Line) << i;
  }
  ASSERT_NE(LookupLabel(u"two"), nullptr);
  EXPECT_EQ(*LookupLabel(u"two"), 0);
  EXPECT_EQ(LookupLabel(u"Two"), nullptr);  // callers pass lower-cased names
  EXPECT_EQ(LookupLabel(u"four"), nullptr);
}

TEST(AssemblerLabels, UndefinedLabelIsReportedInPassOneOnly) {
  const AssemblyRun run = AssembleSource("A\n|Nowhere|");
  ASSERT_EQ(run.Messages.size(), 1u);
  EXPECT_EQ(run.Messages[0].Pass, 1);
  EXPECT_EQ(run.Messages[0].Line, 2);
  EXPECT_EQ(run.Messages[0].Message, u"ERROR: Undefined label nowhere referenced. Substituting 0 instead.");
}

}  // namespace
}  // namespace MACHINE_BUILD::assembler_testing

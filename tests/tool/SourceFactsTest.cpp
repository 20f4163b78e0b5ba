// The source facts the assembler keeps for machine-tool: what it records,
// in which pass, with which lines and raw positions, and that it records
// nothing unless asked.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "assembler/Assembler.h"
#include "driver/MachineState.h"
#include "services/Console.h"
#include "tests/assembler/AssemblerFixture.h"

namespace MACHINE_BUILD {
namespace {


void Assemble(const std::string& source, bool recordFacts) {
  assembler_testing::AssembleKeepingFacts(source, recordFacts, "facts.txt");
}

// The facts as comparable texts.
std::vector<std::string> Facts() {
  std::vector<std::string> facts;
  for (const ConstantFact& fact : ConstantFacts) {
    facts.push_back("constant " + TextToBytes(LabelTable[fact.Entry].Name) + " '" + TextToBytes(fact.Value) +
                    "' entry " + std::to_string(fact.Entry) + " at " + std::to_string(fact.Line));
  }
  for (const ReferenceFact& fact : ForwardConstantReferences) {
    facts.push_back("reference " + TextToBytes(LabelTable[fact.Entry].Name) + " at " + std::to_string(fact.Line));
  }
  for (const CodeFact& fact : CodeOutsideMemory) {
    facts.push_back("outside " + std::to_string(fact.First) + ".." + std::to_string(fact.End) + " at " +
                    std::to_string(fact.Line));
  }
  return facts;
}

// The line of each cell from 0 up to count, from the source map.
std::vector<std::int64_t> LinesOfCells(std::size_t count) {
  std::vector<std::int64_t> lines;
  if (CellSources.empty()) return lines;
  for (std::size_t cell = 0; cell < count; ++cell) lines.push_back(CellSources[cell].Line);
  return lines;
}

// The source map's entry of each cell from 0 up to count, as
// "line:column", with "=" after the cell of a definition.
std::vector<std::string> PlacesOfCells(std::size_t count) {
  std::vector<std::string> places;
  for (std::size_t cell = 0; cell < count && cell < CellSources.size(); ++cell) {
    const CellSource& source = CellSources[cell];
    places.push_back(std::to_string(source.Line) + ":" + std::to_string(source.Column) + (source.Definition ? "=" : ""));
  }
  return places;
}

void ExpectNothingKept() {
  EXPECT_TRUE(ConstantFacts.empty());
  EXPECT_TRUE(ForwardConstantReferences.empty());
  EXPECT_TRUE(CellSources.empty());
  EXPECT_TRUE(CodeOutsideMemory.empty());
  EXPECT_TRUE(BareDefinitionValues.empty());
  EXPECT_EQ(LastSourceLine, 0);
}

TEST(SourceFacts, NothingIsKeptUnlessAsked) {
  Assemble("4 |c| [1] AB\n$c: 7\n$v = 12\n", false);
  ExpectNothingKept();
}

// Every constant, in pass 0. References only where the name's first entry
// is a constant defined on a later line: not to a constant above, not to
// a label, not to a name whose first definition is no constant. Each cell
// has the line of the last line that filled it, a "name = value" one too.
TEST(SourceFacts, ConstantsForwardReferencesAndCellLines) {
  Assemble("4 |c| | C | |d| |x| |y|\n"  // 1: cells 0..5
           "$C :  A // the letter\n"    // 2: cell 6 passed over
           "|$x| AB\n"                  // 3: cells 7..8
           "$v = [1]\n"                 // 4: cell 9
           "$y\n"                       // 5
           "$y: 3\n"                    // 6: cell 10 passed over
           "x|c|\n"                     // 7: cells 11..12
           "$d: [7]\n"                  // 8: cell 13 passed over
           "$1\n"
           "Q\n",                       // 10: cell 1 again
           true);
  EXPECT_EQ(Facts(), (std::vector<std::string>{
                         "constant c 'A' entry 0 at 2",
                         "constant y '3' entry 4 at 6",
                         "constant d '[7]' entry 5 at 8",
                         "reference c at 1",
                         "reference c at 1",
                         "reference d at 1",
                     }));
  EXPECT_EQ(LinesOfCells(15), (std::vector<std::int64_t>{1, 10, 1, 1, 1, 1, 0, 3, 3, 4, 0, 7, 7, 0, 0}));
}

// A code line with a cell outside memory keeps its positions as PC counted
// them: before the start of memory after an origin that wraps round, past
// the end within a line; the next line starts where the assembler wrapped
// PC. Its cells take its line where they wrap to.
TEST(SourceFacts, CodeOutsideMemoryWithRawPositions) {
  const std::string last = std::to_string(MemorySize - 1);
  Assemble("$4294967295\nAB\n$" + last + "\nABC\nD\n", true);
  EXPECT_EQ(Facts(), (std::vector<std::string>{
                         "outside -1..1 at 2",
                         "outside " + last + ".." + std::to_string(MemorySize + 2) + " at 4",
                     }));
  EXPECT_EQ(LinesOfCells(4), (std::vector<std::int64_t>{4, 4, 5, 0}));
  EXPECT_EQ(CellSources[static_cast<std::size_t>(MemorySize - 1)].Line, 4u);
  ResetAssemblerState();
  EXPECT_FALSE(RecordSourceFacts);
  ExpectNothingKept();
}

// The column of each cell counts in the line as read: the blanks and tabs
// in front of it count, a tab as one column, a CR none. A character, a "[" token and
// a "|" reference fill one cell each at their first column; an inline
// label and a comment fill none; a line that keeps its spaces fills one
// for each; a "name = value" cell has the column of its value.
TEST(SourceFacts, SourceMapColumns) {
  Assemble("  4 [12] |x|\n"  // 1: cells 0..2
           "\tA B$\n"        // 2: cells 3..5
           "$x = Q // c\n"   // 3: cell 6
           "ab//c//|$y|d\n"  // 4: cells 7..9
           "e\rf\r\n"         // 5: cells 10..11
           "\n",
           true);
  EXPECT_EQ(PlacesOfCells(13), (std::vector<std::string>{"1:3", "1:5", "1:10", "2:2", "2:3", "2:4", "3:6=", "4:1",
                                                         "4:2", "4:12", "5:1", "5:2", "0:0"}));
  EXPECT_EQ(LastSourceLine, 5);
}

// The map holds what the image holds: a cell filled again takes the later
// line, and an origin that wraps a line round places its cells where they
// land.
TEST(SourceFacts, SourceMapFollowsTheLastFill) {
  const std::string last = std::to_string(MemorySize - 1);
  Assemble("ABC\n$1\n  x\n$" + last + "\nyz\n", true);
  EXPECT_EQ(PlacesOfCells(3), (std::vector<std::string>{"5:2", "3:3", "1:3"}));
  EXPECT_EQ(CellSources[static_cast<std::size_t>(MemorySize - 1)].Line, 5u);
}

// Definitions whose value is a bare digit or more than one character, in
// pass 0, with their name and value as written; not a bracketed number, one
// character that is no digit, an empty value, or what a comment cuts off.
TEST(SourceFacts, BareDefinitionValues) {
  Assemble("$a = 7\n"
           "$b = [7]\n"
           "$c = A\n"
           "$Sp = |stack| // the top\n"
           "$e: 12\n"
           "$f =\n"
           "$g: x // 12\n"
           "$h: 9\n",
           true);
  std::vector<std::string> facts;
  for (const DefinitionFact& fact : BareDefinitionValues) {
    facts.push_back(std::to_string(fact.Line) + " " + TextToBytes(fact.Name) + (fact.Variable ? " = " : ": ") +
                    TextToBytes(fact.Value));
  }
  EXPECT_EQ(facts, (std::vector<std::string>{"1 a = 7", "4 Sp = |stack|", "5 e: 12", "8 h: 9"}));
}

}  // namespace
}  // namespace MACHINE_BUILD

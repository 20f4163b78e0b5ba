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

using assembler_testing::CaptureConsole;
using assembler_testing::ScratchPath;
using assembler_testing::WriteBytesTo;

// Both passes over source from the start-up state, with the facts kept or not.
void Assemble(const std::string& source, bool recordFacts) {
  const std::string path = ScratchPath("facts.txt");
  WriteBytesTo(path, source);
  ResetMachineState();
  ResetAssemblerState();
  RecordSourceFacts = recordFacts;
  SourceFile = OpenRead(BytesToText(path));
  ASSERT_TRUE(SourceFile != nullptr);
  CaptureConsole([] {
    AssemblePass(0);
    AssemblePass(1);
  });
  CloseFile(*SourceFile);
  SourceFile.reset();
}

// A fact as one comparable text.
std::string Describe(const SourceFact& fact) {
  switch (fact.Kind) {
    case SourceFactKind::Reference:
      return "reference " + TextToBytes(fact.Name) + " at " + std::to_string(fact.Line);
    case SourceFactKind::Constant:
      return "constant " + TextToBytes(fact.Name) + " '" + TextToBytes(fact.Value) + "' entry " +
             std::to_string(fact.Entry) + " at " + std::to_string(fact.Line);
    case SourceFactKind::Code:
      return "code " + std::to_string(fact.First) + ".." + std::to_string(fact.End) + " at " +
             std::to_string(fact.Line);
  }
  return "";
}

std::vector<std::string> Facts() {
  std::vector<std::string> facts;
  for (const SourceFact& fact : SourceFacts) facts.push_back(Describe(fact));
  return facts;
}

TEST(SourceFacts, NothingIsKeptUnlessAsked) {
  Assemble("$c: A\n4 |c|\n", false);
  EXPECT_TRUE(SourceFacts.empty());
}

// Constants in pass 0, references and code lines in pass 1, each once;
// directives other than constants leave no fact.
TEST(SourceFacts, EachFactOnceWithItsLine) {
  Assemble("$C :  A // the letter\n"
           "4 |c| | C |\n"
           "\n"
           "|$x| AB\n"
           "$v = [1]\n"
           "$10\n"
           "x|x|\n",
           true);
  EXPECT_EQ(Facts(), (std::vector<std::string>{
                         "constant c 'A' entry 0 at 1",
                         "reference c at 2",
                         "reference c at 2",
                         "code 1..4 at 2",
                         "code 4..6 at 4",
                         "reference x at 7",
                         "code 10..12 at 7",
                     }));
}

// Code lines keep their positions as PC counted them: before the start of
// memory after an origin that wraps round, past the end within a line;
// the next line starts where the assembler wrapped PC.
TEST(SourceFacts, PositionsAreRaw) {
  const std::string last = std::to_string(MemorySize - 1);
  Assemble("$4294967295\nAB\n$" + last + "\nABC\nD\n", true);
  EXPECT_EQ(Facts(), (std::vector<std::string>{
                         "code -1..1 at 2",
                         "code " + last + ".." + std::to_string(MemorySize + 2) + " at 4",
                         "code 2..3 at 5",
                     }));
  ResetAssemblerState();
  EXPECT_FALSE(RecordSourceFacts);
  EXPECT_TRUE(SourceFacts.empty());
}

}  // namespace
}  // namespace MACHINE_BUILD

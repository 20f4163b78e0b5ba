// check's findings as data: for each kind, the line, the columns and the
// label or cell it is about, from sources given as files and as bytes in
// memory alike.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "analysis/Analysis.h"
#include "tests/assembler/AssemblerFixture.h"

namespace MACHINE_BUILD {
namespace {

using analysis::EditorAnalysis;
using analysis::Finding;
using analysis::FindingKind;
using analysis::SourceInput;

// "identifier line:column-end", with " label NAME" and " cell N" where the
// finding names them.
std::string Describe(const Finding& finding) {
  std::string text = std::string(analysis::FindingIdentifier(finding.Kind)) + " " + std::to_string(finding.Line) +
                     ":" + std::to_string(finding.Column) + "-" + std::to_string(finding.EndColumn);
  if (!finding.Label.empty()) text += " label " + finding.Label;
  if (finding.Cell >= 0) text += " cell " + std::to_string(finding.Cell);
  return text;
}

std::vector<std::string> FindingsOf(const SourceInput& source) {
  EditorAnalysis analysis;
  assembler_testing::CaptureConsole([&] { AnalyseForEditor(source, analysis); });
  std::vector<std::string> described;
  for (const Finding& finding : analysis.Findings) described.push_back(Describe(finding));
  return described;
}

struct FindingCase {
  const char* Source;
  std::vector<std::string> Findings;
};

TEST(Findings, EachKindAtItsCode) {
  const FindingCase cases[] = {
      // A "[" without "]": its whole token.
      {"4 [1\n_\n", {"no-closing-delimiter 1:3-5"}},
      // A reference to no label: the "|...|" token, and the name.
      {"j |nowhere|\n_\n", {"undefined-label 1:3-12 label nowhere"}},
      // An unclosed comment: at the "//" that opened it, on its own line,
      // and the code lines it swallowed there too; none when only blank
      // and directive lines (carried out in a comment) follow it.
      {"_ // open\nthis is swallowed\n", {"unclosed-comment 1:3-5", "comment-runs-on 1:3-5"}},
      {"_ // open\n\n$x = [1]\n", {"unclosed-comment 1:3-5"}},
      // A name defined again: the second definition's name.
      {"|$x| _\n|$x| _\n", {"label-defined-again 2:3-4 label x"}},
      // A bare digit as a definition's value: the value.
      {"$n = 5\n_\n", {"bare-definition-value 1:6-7 label n"}},
      // A character constant used before its definition: the reference's
      // name; the definition's bare value too.
      {"4 |k|\n_\n$k: 7\n",
       {"character-constant-used-early 1:4-5 label k", "bare-definition-value 3:5-6 label k"}},
      // No stop instruction: the last line as a whole.
      {"|$l| j |l|\n\n", {"no-stop 1:0-0"}},
      // A clean source.
      {"$\"Hi\n;_\n", {}},
  };
  for (const FindingCase& c : cases) {
    SCOPED_TRACE(c.Source);
    EXPECT_EQ(FindingsOf(SourceInput::Memory("source.txt", c.Source)), c.Findings);
  }
}

TEST(Findings, ExecutionPastTheLastCellIsFoundAtTheCellThatRunsOn) {
  // A jump to an "x" three cells before the end; nothing stops after it
  // (and nothing stops anywhere, which comes first).
  const std::string source = "j |end|\n$" + std::to_string(MemorySize - 3) + "\n|$end| x\n";
  EXPECT_EQ(FindingsOf(SourceInput::Memory("source.txt", source)),
            (std::vector<std::string>{"no-stop 3:0-0", "runs-past-end 3:8-9 cell " + std::to_string(MemorySize - 3)}));
}

TEST(Findings, AFileAndTheSameBytesInMemoryAreAnalysedAlike) {
  const std::string source = "// tokens of every kind\n$\"text\n$limit: [3]\n$v = [7]\n|$top| 4 |limit| [2] |nowhere|\n"
                             "|$top| j |top| $\n_ // an unclosed one\nnever read\n";
  const std::string path = assembler_testing::ScratchPath("same.txt");
  assembler_testing::WriteBytesTo(path, source);
  EditorAnalysis fromFile;
  EditorAnalysis fromMemory;
  assembler_testing::CaptureConsole([&] {
    AnalyseForEditor(SourceInput::File(path), fromFile);
    AnalyseForEditor(SourceInput::Memory(path, source), fromMemory);
  });
  ::unlink(path.c_str());
  ASSERT_EQ(fromFile.Tokens.size(), fromMemory.Tokens.size());
  for (std::size_t i = 0; i < fromFile.Tokens.size(); ++i) {
    EXPECT_EQ(fromFile.Tokens[i].Column, fromMemory.Tokens[i].Column);
    EXPECT_EQ(fromFile.Tokens[i].Cell, fromMemory.Tokens[i].Cell);
    EXPECT_EQ(fromFile.Tokens[i].Role, fromMemory.Tokens[i].Role);
  }
  ASSERT_EQ(fromFile.Findings.size(), fromMemory.Findings.size());
  for (std::size_t i = 0; i < fromFile.Findings.size(); ++i) {
    EXPECT_EQ(Describe(fromFile.Findings[i]), Describe(fromMemory.Findings[i]));
    EXPECT_EQ(fromFile.Findings[i].Message, fromMemory.Findings[i].Message);
  }
  EXPECT_FALSE(fromMemory.Findings.empty());
}

TEST(Findings, AFileThatCannotBeReadIsOneFinding) {
  const std::vector<std::string> findings = FindingsOf(SourceInput::File(assembler_testing::ScratchPath("missing.txt")));
  EXPECT_EQ(findings, std::vector<std::string>{"source-unreadable 1:0-0"});
}

}  // namespace
}  // namespace MACHINE_BUILD

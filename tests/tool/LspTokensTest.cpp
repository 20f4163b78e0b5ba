// The tokens the assembler records for the language server (SourceTokens)
// and the columns of its messages: what each token spans, which cell it
// filled, which label entry a definition and a reference take, and that
// nothing is recorded unless asked.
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
  assembler_testing::AssembleKeepingFacts(source, recordFacts, "tokens.txt");
}

const char* KindName(TokenKind kind) {
  switch (kind) {
    case TokenKind::Characters: return "chars";
    case TokenKind::Bracket: return "bracket";
    case TokenKind::Reference: return "ref";
    case TokenKind::InlineLabel: return "inline";
    case TokenKind::Comment: return "comment";
    case TokenKind::SpaceMark: return "spaces";
    case TokenKind::Origin: return "origin";
    case TokenKind::TextDirective: return "text";
    case TokenKind::LabelDirective: return "label";
    case TokenKind::DefinitionValue: return "value";
  }
  return "?";
}

// "line:column+length kind", with " cell N", " name C+L", " entry E" and
// " unclosed" where they apply.
std::vector<std::string> Tokens() {
  std::vector<std::string> tokens;
  for (const SourceToken& token : SourceTokens) {
    std::string text = std::to_string(token.Line) + ":" + std::to_string(token.Column) + "+" +
                       std::to_string(token.Length) + " " + KindName(token.Kind);
    if (token.Cell >= 0) text += " cell " + std::to_string(token.Cell);
    if (token.NameLength > 0) text += " name " + std::to_string(token.NameColumn) + "+" + std::to_string(token.NameLength);
    if (token.Entry != NoTokenEntry) text += " entry " + std::to_string(token.Entry);
    if (token.Unclosed) text += " unclosed";
    tokens.push_back(text);
  }
  return tokens;
}

TEST(LspTokens, NothingIsRecordedUnlessAsked) {
  Assemble("$\"hi\n$n = [1]\n>|n| |$a| [2] // c //\nA B$\n", false);
  EXPECT_TRUE(SourceTokens.empty());
}

// Every kind of token, in source order, with columns of the line as read
// (the leading blanks count), the cell each one filled, and the entries of
// the definitions in the order pass 0 made them; a reference takes the
// first entry of its name, an undefined one none.
TEST(LspTokens, EveryTokenOfEveryLine) {
  Assemble("$\"Hi // greeting\n"       // 1
           "  $n = [7]  // seven\n"     // 2: cell 0
           ">|n| |$go| [9] |N|\n"       // 3: cells 1..4
           "$go: A\n"                    // 4: entry 2, a second "go"; cell 5 passed over
           "ab // open\n"                // 5: cells 6..7
           "still comment // x|nope|\n"  // 6: cells 8..9
           "$20\n"                       // 7
           "A B$\n",                     // 8: cells 20..22, the space one of them
           true);
  EXPECT_EQ(Tokens(), (std::vector<std::string>{
                          "1:1+4 text",
                          "1:6+11 comment",
                          "2:3+2 label name 4+1 entry 0",
                          "2:8+3 value cell 0",
                          "2:13+8 comment",
                          "3:1+1 chars cell 1",
                          "3:2+3 ref cell 2 name 3+1 entry 0",
                          "3:6+5 inline name 8+2 entry 1",
                          "3:12+3 bracket cell 3",
                          "3:16+3 ref cell 4 name 17+1 entry 0",
                          "4:1+3 label name 2+2 entry 2",
                          "4:6+1 value",
                          "5:1+2 chars cell 6",
                          "5:4+7 comment",
                          "6:1+16 comment",
                          "6:18+1 chars cell 8",
                          "6:19+6 ref cell 9 name 20+4",
                          "7:1+3 origin",
                          "8:1+3 chars cell 20",
                          "8:4+1 spaces",
                      }));
}

TEST(LspTokens, UnclosedTokensAndTheColumnsOfMessages) {
  Assemble("  j |nope|\n> [5\n| x\n", true);
  EXPECT_EQ(Tokens(), (std::vector<std::string>{
                          "1:3+1 chars cell 0",
                          "1:5+6 ref cell 1 name 6+4",
                          "2:1+1 chars cell 2",
                          "2:3+2 bracket cell 3 unclosed",
                          "3:1+3 ref cell 4 name 3+1 unclosed",
                      }));
  std::vector<std::string> messages;
  for (const AssemblyMessage& message : AssemblyMessages) {
    messages.push_back(std::to_string(message.Pass) + " " + std::to_string(message.Line) + ":" +
                       std::to_string(message.Column) + " " + TextToBytes(message.Message));
  }
  EXPECT_EQ(messages, (std::vector<std::string>{
                          "0 2:3 ERROR: No closing ] character detected.",
                          "0 3:1 ERROR: No closing | character detected.",
                          "1 1:5 ERROR: Undefined label nope referenced. Substituting 0 instead.",
                          "1 2:3 ERROR: No closing ] character detected.",
                          "1 3:1 ERROR: No closing | character detected.",
                          "1 3:1 ERROR: Undefined label x referenced. Substituting 0 instead.",
                      }));
}

}  // namespace
}  // namespace MACHINE_BUILD

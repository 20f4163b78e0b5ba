// Source lines: normalising, skipping blank lines, comments, whitespace
// lines, tokens and their missing closing characters. These read the same
// in every build.
#include <string>
#include <vector>

#include "tests/assembler/AssemblerFixture.h"

namespace MACHINE_BUILD::assembler_testing {
namespace {

using namespace std::string_literals;

const std::string UnclosedComment = "ERROR: File contains unclosed comment";

struct LexicalCase {
  std::string Source;
  std::vector<std::int32_t> Cells;   // cells from 0 on; all others stay 0
  std::vector<std::string> Console;  // both passes, in order
};

TEST(AssemblerSourceLines, LinesCommentsAndTokens) {
  const std::vector<LexicalCase> cases = {
      {"AB", Codes("AB"), {}},
      {"A B", Codes("AB"), {}},
      {"A B$", Codes("A B"), {}},
      {"A B  $", Codes("A B"), {}},
      {"\tA\tB\t$\t", Codes("A B"), {}},
      {"a$b", Codes("a$b"), {}},
      {"A B //x// C$", Codes("A B  C"), {}},
      {"  \t \r\n\n\t\nA\n \n\t\n", Codes("A"), {}},
      {"", {}, {}},
      {" \n\t\n\n", {}, {}},
      {"a\rb\r\n", Codes("ab"), {}},
      {"ab\0cd"s, Codes("abcd"), {}},
      {"ab // note // cd", Codes("abcd"), {}},
      {"ab // note\nxy\ncd // ef", Codes("abef"), {}},
      {"a/", Codes("a/"), {}},
      {"/ /", Codes("//"), {}},
      {"///\nx", {}, {UnclosedComment}},
      // Each pass starts with comments off.
      {"ab // c\nd", Codes("ab"), {UnclosedComment}},
      // Directive lines are carried out inside a comment and do not switch it.
      {"A//\n$x\n//|x|", {65, 1}, {}},
      {"$\"x // y\n[5]", {5}, {}},
      {"[//]A", {0, 65}, {}},
      {"[1] [2]Z", {1, 2, 90}, {}},
      {"[a]b]", {0, 98, 93}, {}},
      {"[12", {12}, {NoClosingBracket, NoClosingBracket}},
      {"A[\nB", {65, 0, 66}, {NoClosingBracket, NoClosingBracket}},
      {"[1|2\n|x[y]|", {1}, {NoClosingBracket, NoClosingBracket,
                             "ERROR: Undefined label x[y] referenced. Substituting 0 instead."}},
      {"|abc", {}, {NoClosingBar, NoClosingBar,
                    "ERROR: Undefined label abc referenced. Substituting 0 instead."}},
  };
  for (const LexicalCase& c : cases) {
    SCOPED_TRACE("source: " + c.Source);
    const AssemblyRun run = AssembleSource(c.Source);
    EXPECT_EQ(run.Console, ConsoleLines(c.Console));
    EXPECT_EQ(ImageDifferences(c.Cells), "");
  }
}

TEST(AssemblerSourceLines, ScanToDelimiterStopsAtTheFirstDelimiter) {
  struct ScanCase {
    std::u16string Text;
    std::int32_t Start;
    char16_t Delimiter;
    std::u16string Result;
    std::string Console;
  };
  const std::vector<ScanCase> cases = {
      {u"ab]c]", 1, u']', u"ab", ""},
      {u"[x|y|", 4, u'|', u"y", ""},
      {u"]", 1, u']', u"", ""},
      {u"abc", 2, u']', u"bc", NoClosingBracket + "\r\n"},
      {u"abc", 4, u'|', u"", NoClosingBar + "\r\n"},
      {u"", 1, u']', u"", NoClosingBracket + "\r\n"},
      {u"ab]", 0, u']', u"ab", ""},
  };
  ResetAssemblerState();
  for (const ScanCase& c : cases) {
    std::u16string result;
    const std::string printed =
        CaptureConsole([&] { result = ScanToDelimiter(c.Text, c.Start, c.Delimiter); });
    EXPECT_EQ(result, c.Result) << TextToBytes(c.Text) << " from " << c.Start;
    EXPECT_EQ(printed, c.Console) << TextToBytes(c.Text) << " from " << c.Start;
  }
}

TEST(AssemblerSourceLines, MessagesCarryTheirLineNumbers) {
  // Blank lines count; the unclosed comment points at the "//" that opened it.
  const AssemblyRun run = AssembleSource("\n\nA[\n \n// x //\n// open\nB\n\n");
  ASSERT_EQ(run.Messages.size(), 3u);
  EXPECT_EQ(run.Messages[0].Pass, 0);
  EXPECT_EQ(run.Messages[0].Line, 3);
  EXPECT_EQ(run.Messages[1].Pass, 0);
  EXPECT_EQ(run.Messages[1].Line, 6);
  EXPECT_EQ(run.Messages[1].Message, u"ERROR: File contains unclosed comment");
  EXPECT_EQ(run.Messages[2].Pass, 1);
  EXPECT_EQ(run.Messages[2].Line, 3);
  EXPECT_EQ(TextToBytes(run.Messages[2].Message), NoClosingBracket);
}

TEST(AssemblerSourceLines, ReadSourceLineSkipsBlankLinesAndNormalises) {
  const std::string path = ScratchPath("lines.txt");
  WriteBytesTo(path, " \t\r\n\n\tab\tc \x01\n\x02 \n");
  ResetAssemblerState();
  SourceFile = OpenRead(BytesToText(path));
  ASSERT_TRUE(SourceFile != nullptr);
  ReadSourceLine();
  EXPECT_EQ(CurrentLine, u"ab c");
  EXPECT_EQ(CurrentLineNumber, 3);
  ReadSourceLine();  // only blank lines are left
  EXPECT_EQ(CurrentLine, u"");
  EXPECT_EQ(Eof(*SourceFile), 1);
  ResetAssemblerState();
  ::unlink(path.c_str());
}

}  // namespace
}  // namespace MACHINE_BUILD::assembler_testing

namespace MACHINE_BUILD::assembler_testing {
namespace {

// The searches of a code line look at several codes a step; a text of any
// length, with the code sought at any position and the search started at
// any position (also at and past the end), gives what a plain loop gives.
TEST(AssemblerSourceLines, SearchesAgreeWithAPlainLoopAtEveryPosition) {
  const auto plainFind = [](const Text& text, std::size_t from, auto matches) {
    for (std::size_t i = from; i < text.size(); ++i) {
      if (matches(i)) return i;
    }
    return text.size();
  };
  for (std::size_t length = 0; length <= 40; ++length) {
    for (std::size_t at = 0; at <= length; ++at) {  // at == length: nothing to find
      Text text(length, u'x');
      if (at < length) text[at] = u']';
      if (at + 3 < length) text[at + 3] = u'|';  // a later match must not win
      Text blanks(length, u' ');
      if (at < length) blanks[at] = u'q';
      Text comment(length, u'/');  // single "/" before the mark
      for (std::size_t i = 1; i < length; i += 2) comment[i] = u'y';
      if (at + 1 < length) comment[at] = comment[at + 1] = u'/';

      for (std::size_t from = 0; from <= length + 2; ++from) {
        SCOPED_TRACE(testing::Message() << "length " << length << ", at " << at << ", from " << from);
        EXPECT_EQ(FindAnyOf(text, from, u']', u'|', u'#', u'#'),
                  plainFind(text, from, [&](std::size_t i) { return text[i] == u']' || text[i] == u'|'; }));
        EXPECT_EQ(FindNonSpace(blanks, from), plainFind(blanks, from, [&](std::size_t i) { return blanks[i] != u' '; }));
        EXPECT_EQ(FindCommentMark(comment, from), plainFind(comment, from, [&](std::size_t i) {
                    return i + 1 < comment.size() && comment[i] == u'/' && comment[i + 1] == u'/';
                  }));
      }
    }
  }
}

// Tabs, tokens and comments on either side of the 8th and 16th code of a
// line come out as they do anywhere else.
TEST(AssemblerSourceLines, TokensAcrossEveryPositionOfALongLine) {
  for (std::size_t pad = 0; pad <= 20; ++pad) {
    const std::string lead(pad, 'A');
    SCOPED_TRACE("pad " + std::to_string(pad));
    {
      std::vector<std::int32_t> cells = Codes(lead);
      cells.insert(cells.end(), {7, 'B', 'C'});
      const AssemblyRun run = AssembleSource(lead + "\t[7]\tB // skipped [1] // C");
      EXPECT_EQ(run.Console, "");
      EXPECT_EQ(ImageDifferences(cells), "");
    }
    {
      // A whitespace line: tabs become spaces, and only the ends are trimmed.
      const AssemblyRun run = AssembleSource(lead + " \t x\t$");
      const std::vector<std::int32_t> cells = Codes(lead.empty() ? "x" : lead + "   x");
      EXPECT_EQ(ImageDifferences(cells), "");
    }
    {
      const AssemblyRun run = AssembleSource(lead + "[12");
      EXPECT_EQ(run.Console, ConsoleLines({NoClosingBracket, NoClosingBracket}));
      std::vector<std::int32_t> cells = Codes(lead);
      cells.push_back(12);
      EXPECT_EQ(ImageDifferences(cells), "");
    }
  }
}

}  // namespace
}  // namespace MACHINE_BUILD::assembler_testing

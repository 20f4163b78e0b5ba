// Tests of the console services (UTF-8 out and in, raw text, the failures
// of standard input and output), pauses, path kinds and the normal end.
#include "services/Console.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <climits>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "services/Files.h"

namespace {

Text T(std::string_view bytes) {
  Text text;
  for (char byte : bytes) text.push_back(static_cast<unsigned char>(byte));
  return text;
}

// Points the console at two temporary files: one holding the input, one
// collecting the output.
class ConsoleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char inputName[] = "/tmp/console-in-XXXXXX";
    char outputName[] = "/tmp/console-out-XXXXXX";
    InputFile = ::mkstemp(inputName);
    OutputFile = ::mkstemp(outputName);
    ASSERT_GE(InputFile, 0);
    ASSERT_GE(OutputFile, 0);
    ::unlink(inputName);
    ::unlink(outputName);
    ConsoleInputDescriptor = InputFile;
    ConsoleOutputDescriptor = OutputFile;
    OpenConsole();
  }

  void TearDown() override {
    ConsoleInputDescriptor = 0;
    ConsoleOutputDescriptor = 1;
    OpenConsole();
    ::close(InputFile);
    ::close(OutputFile);
  }

  void SetInput(std::string_view bytes) {
    ASSERT_EQ(::ftruncate(InputFile, 0), 0);
    ASSERT_EQ(::pwrite(InputFile, bytes.data(), bytes.size(), 0), static_cast<ssize_t>(bytes.size()));
    ASSERT_EQ(::lseek(InputFile, 0, SEEK_SET), 0);
    OpenConsole();
  }

  std::string Output() const {
    std::string bytes(static_cast<std::size_t>(::lseek(OutputFile, 0, SEEK_END)), '\0');
    EXPECT_EQ(::pread(OutputFile, bytes.data(), bytes.size(), 0), static_cast<ssize_t>(bytes.size()));
    return bytes;
  }

  int InputFile = -1;
  int OutputFile = -1;
};

using ConsoleDeathTest = ConsoleTest;

// ---------------------------------------------------------------- Output

TEST_F(ConsoleTest, PrintLineWritesUtf8AndCarriageReturnLineFeed) {
  const std::pair<char16_t, std::string> cases[] = {
      {0, std::string(1, '\0')},
      {65, "A"},
      {127, "\x7F"},
      {128, "\xC2\x80"},
      {233, "\xC3\xA9"},
      {2047, "\xDF\xBF"},
      {2048, "\xE0\xA0\x80"},
      {0x20AC, "\xE2\x82\xAC"},
      {0xD800, "\xED\xA0\x80"},  // surrogate halves stand alone
      {0xDFFF, "\xED\xBF\xBF"},
      {0xFFFF, "\xEF\xBF\xBF"},
  };
  std::string expected;
  for (const auto& [code, bytes] : cases) {
    PrintLine(Text(1, code));
    expected += bytes + "\r\n";
  }
  PrintLine(u"");
  expected += "\r\n";
  EXPECT_EQ(Output(), expected);
}

TEST_F(ConsoleTest, PrintTextWritesLowBytesUpToTheFirstZero) {
  PrintText(Text{233});
  PrintText(u"ab" + Text{256} + u"cd");
  PrintText(Text{321, 66});
  PrintText(Text{512, 67});
  PrintText(u"");
  EXPECT_EQ(Output(), "\xE9" "abAB");
}

TEST_F(ConsoleTest, EverythingPrintedComesOutInTheOrderOfTheCalls) {
  SetInput("x\n");
  PrintText(u"a");
  PrintLine(u"b");
  EXPECT_EQ(InputLine(Text{u'c', 233, u'?'}), u"x");
  PrintText(u"d");
  EXPECT_EQ(Output(), "ab\r\nc\xC3\xA9?d");
}

TEST_F(ConsoleTest, LongOutputCrossesTheBuffer) {
  Text text(100'000, u'\x20AC');
  PrintLine(text);
  PrintText(Text(100'000, u'z'));
  std::string expected;
  for (int i = 0; i < 100'000; ++i) expected += "\xE2\x82\xAC";
  expected += "\r\n" + std::string(100'000, 'z');
  std::string output = Output();
  EXPECT_EQ(output.size(), expected.size());
  EXPECT_TRUE(output == expected);
}

// ---------------------------------------------------------------- Input

struct InputCase {
  std::string Bytes;
  std::vector<Text> Lines;
};

TEST_F(ConsoleTest, InputLineDecodesUtf8WithoutValidation) {
  using namespace std::string_literals;
  const InputCase cases[] = {
      {"abc\r\n", {u"abc"}},
      {"a\rb\n", {u"ab"}},
      {"ab\0cd\n"s, {u"ab", u"cd"}},
      {"\xC3\xA9\n", {Text{233}}},
      {"\xE2\x82\xAC\n", {Text{0x20AC}}},
      {"\xEF\xBF\xBF\n", {Text{0xFFFF}}},
      // A four-byte sequence ends the line after its third byte; the fourth
      // starts the next line and takes the byte after it by the two-byte rule.
      {"ab\xF0\x9F\x98\x80x\n", {u"ab", Text{61432}}},
      {"\xFF\xFF\xFF\n", {u"", u""}},
      {"\xC0\x80z\n", {u"", u"z"}},    // 0
      {"\xC0\x8Az\n", {u"", u"z"}},    // 10
      {"a\xC0\x8D" "b\n", {u"ab"}},    // 13, dropped
      {"\x80\x80\n", {Text{61440}}},   // -4096
      {"\xC0\x41\n", {Text{65473}}},   // -63
      {"\xC3\x0A\n", {u"J"}},          // the LF is taken as the second byte
      {"\xEF\xFF\xFF\n", {Text{4159}}},  // 69695
      {"\xEF\xC0\x80\xEF\xC0\x8A\n", {Text{0, 10}}},  // 65536 and 65546 do not end the line
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.Bytes));
    SetInput(c.Bytes);
    for (const Text& line : c.Lines) EXPECT_EQ(InputLine(u""), line);
  }
  EXPECT_EQ(Output(), "");
}

TEST_F(ConsoleTest, InputLineReadsAVeryLongLine) {
  std::string bytes;
  for (int i = 0; i < 2'000'000; ++i) bytes += "\xC3\xA9";
  bytes += "\r\nnext\n";
  SetInput(bytes);
  Text line = InputLine(u"> ");
  EXPECT_EQ(line.size(), 2'000'000u);
  EXPECT_TRUE(line == Text(2'000'000, char16_t{233}));
  EXPECT_EQ(InputLine(u""), u"next");
  EXPECT_EQ(Output(), "> ");
}

// A front end's console: input from a text that then ends, output kept in
// memory, and an input that has ended told apart from one that waits.
TEST_F(ConsoleTest, TextInputAndCapturedOutputForFrontEnds) {
  SetInput("from the stream\n");
  SetConsoleInput("a\xC3\xA9\nb\n");
  CaptureConsoleOutput(true);
  EXPECT_FALSE(ConsoleInputEnded());
  EXPECT_EQ(InputLine(u">"), u"a\u00e9");
  PrintText(u"x");
  PrintLine(u"\u00e9");
  Text line;
  EXPECT_TRUE(TryInputLine(u"?", line));
  EXPECT_EQ(line, u"b");
  EXPECT_TRUE(ConsoleInputEnded());
  EXPECT_FALSE(TryInputLine(u"?", line));
  EXPECT_EQ(TakeConsoleOutput(), ">x\xC3\xA9\r\n??");
  EXPECT_EQ(TakeConsoleOutput(), "");
  CaptureConsoleOutput(false);
  EXPECT_EQ(Output(), "");

  // OpenConsole goes back to the streams.
  OpenConsole();
  EXPECT_EQ(InputLine(u""), u"from the stream");
  PrintLine(u"y");
  EXPECT_EQ(Output(), "y\r\n");
}

// Input fed as it comes (a web page's typed lines): a line can be read
// once its end is there or the input has ended; the stream is never read
// again; a prompt written ahead is not written a second time.
TEST_F(ConsoleTest, FedInputWaitsForWholeLines) {
  SetInput("from the stream\n");
  CaptureConsoleOutput(true);
  struct Case {
    const char* Fed;
    bool Ended;
    bool Waiting;
  };
  const Case cases[] = {
      {"", false, false}, {"ab", false, false}, {"ab\n", false, true}, {"a\r\n", false, true},
      {"", true, true},   {"ab", true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.Fed) + (c.Ended ? " (ended)" : ""));
    OpenConsole();
    FeedConsoleInput(c.Fed);
    if (c.Ended) EndConsoleInput();
    EXPECT_EQ(ConsoleLineWaiting(), c.Waiting);
  }
  // A zero byte ends a line as LF does.
  OpenConsole();
  FeedConsoleInput(std::string_view("x\0", 2));
  EXPECT_TRUE(ConsoleLineWaiting());
  EXPECT_EQ(InputLine(u""), u"x");

  OpenConsole();
  EXPECT_TRUE(ConsoleLineWaiting());  // a stream: reading it waits there
  FeedConsoleInput("fir");
  WritePromptAhead(u"> ");
  WritePromptAhead(u"> ");
  FeedConsoleInput("st\nsec");
  EXPECT_TRUE(ConsoleLineWaiting());
  EXPECT_EQ(InputLine(u"> "), u"first");
  EXPECT_FALSE(ConsoleLineWaiting());
  FeedConsoleInput("ond\n");
  EXPECT_EQ(InputLine(u"> "), u"second");
  EndConsoleInput();
  Text line;
  EXPECT_FALSE(TryInputLine(u"?", line));
  EXPECT_EQ(TakeConsoleOutput(), "> > ?");
  CaptureConsoleOutput(false);
  OpenConsole();
  EXPECT_EQ(InputLine(u""), u"from the stream");
}

TEST_F(ConsoleDeathTest, EndedInputIsAReadFailure) {
  const std::string cases[] = {"", "abc", "\xC3", "\xE2\x82", "\xF0\x9F"};
  for (const std::string& bytes : cases) {
    SetInput(bytes);
    EXPECT_EXIT(InputLine(u"?"), ::testing::ExitedWithCode(255), "^Error reading from stream$");
  }
  // The prompt was out before the input was read.
  EXPECT_EQ(Output(), "?????");
}

TEST_F(ConsoleDeathTest, AReadFailureWritesOutOpenFilesFirst) {
  char dirName[] = "/tmp/console-files-XXXXXX";
  ASSERT_NE(::mkdtemp(dirName), nullptr);
  std::string path = std::string(dirName) + "/out.txt";
  SetInput("");
  EXPECT_EXIT(
      {
        FileRef out = OpenWrite(T(path));
        WriteString(*out, u"saved");
        InputLine(u"");
      },
      ::testing::ExitedWithCode(255), "^Error reading from stream$");
  std::ifstream in(path, std::ios::binary);
  std::string saved((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(saved, "saved");
  std::filesystem::remove_all(dirName);
}

// ---------------------------------------------------------------- Output failures

enum class BadOutput { ClosedStandardOutput, BrokenPipe, FullDevice };

// Points the console's output at a place that takes no bytes.
void PointOutputAt(BadOutput kind) {
  switch (kind) {
    case BadOutput::ClosedStandardOutput:
      ::close(1);
      ConsoleOutputDescriptor = 1;
      break;
    case BadOutput::BrokenPipe: {
      int ends[2];
      if (::pipe(ends) != 0) ::_exit(3);
      ::close(ends[0]);
      ConsoleOutputDescriptor = ends[1];
      break;
    }
    case BadOutput::FullDevice:
      ConsoleOutputDescriptor = ::open("/dev/full", O_WRONLY);
      if (ConsoleOutputDescriptor < 0) ::_exit(4);
      break;
  }
  OpenConsole();
}

TEST_F(ConsoleDeathTest, OutputThatTakesNoBytesIsAWriteFailure) {
  const BadOutput kinds[] = {BadOutput::ClosedStandardOutput, BadOutput::BrokenPipe, BadOutput::FullDevice};
  for (BadOutput kind : kinds) {
    SCOPED_TRACE(static_cast<int>(kind));
    EXPECT_EXIT({ PointOutputAt(kind); PrintLine(u"x"); },
                ::testing::ExitedWithCode(255), "^Error writing to stream$");
    EXPECT_EXIT({ PointOutputAt(kind); PrintLine(u""); },
                ::testing::ExitedWithCode(255), "^Error writing to stream$");
    SetInput("line\n");
    EXPECT_EXIT({ PointOutputAt(kind); InputLine(u"prompt"); },
                ::testing::ExitedWithCode(255), "^Error writing to stream$");
    // PrintText ignores its failed write, and the end is then normal.
    EXPECT_EXIT({ PointOutputAt(kind); PrintText(u"lost"); EndProcess(); },
                ::testing::ExitedWithCode(0), "^$");
    // An empty prompt writes nothing, so nothing fails.
    EXPECT_EXIT({ PointOutputAt(kind); if (InputLine(u"") == u"line") EndProcess(); },
                ::testing::ExitedWithCode(0), "^$");
  }
}

// ---------------------------------------------------------------- End

TEST_F(ConsoleDeathTest, EndProcessEndsWithStatusZeroAndNothingOnStandardError) {
  EXPECT_EXIT({ PrintText(u"bye"); EndProcess(); }, ::testing::ExitedWithCode(0), "^$");
  EXPECT_EQ(Output(), "bye");
}

// ---------------------------------------------------------------- Delay

TEST(Delay, ReturnsForNegativeZeroAndShortPauses) {
  Delay(-1);
  Delay(INT32_MIN);
  Delay(0);
  Delay(1);
}

// ---------------------------------------------------------------- FileKind

TEST(FileKind, TellsFilesFromDirectoriesAndEverythingElse) {
  char dirName[] = "/tmp/file-kind-XXXXXX";
  ASSERT_NE(::mkdtemp(dirName), nullptr);
  const std::string dir = dirName;
  std::filesystem::create_directory(dir + "/Data");
  std::filesystem::create_directory(dir + "/odd>dir");
  std::ofstream(dir + "/Data/7.dat") << "x";
  std::ofstream(dir + "/a<b") << "x";

  Text backslashed = T(dir + "/Data/7.dat");
  for (char16_t& code : backslashed) {
    if (code == u'/') code = u'\\';
  }
  const std::pair<Text, FileKind> cases[] = {
      {T(dir + "/Data/7.dat"), FileKind::Regular},
      {backslashed, FileKind::Regular},
      {T(dir + "\\Data"), FileKind::Directory},
      {T(dir), FileKind::Directory},
      {T(dir + "/Data/8.dat"), FileKind::Other},
      {T(dir + "/Data/7.dat/"), FileKind::Other},
      {T(dir + "/a<b"), FileKind::Other},
      {T(dir + "/odd>dir"), FileKind::Other},
      {u"", FileKind::Other},
      {u"/dev/null", FileKind::Other},
      {T(dir + "/Data/7.dat") + Text(1, 0), FileKind::Other},
  };
  for (const auto& [path, kind] : cases) EXPECT_EQ(KindOfFile(path), kind) << TextToBytes(path);
  std::filesystem::remove_all(dir);
}

}  // namespace

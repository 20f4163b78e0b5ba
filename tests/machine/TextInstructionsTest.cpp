// Text register and console instructions. The console ones write to and
// read from pipes that stand in for the console.

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "services/Console.h"
#include "tests/machine/MachineTestSupport.h"

namespace MACHINE_BUILD::machine_tests {
namespace {

// The ends of the signed 32-bit range. Narrower cells keep just the low bits, so IntMin is stored
// as 0 there and IntMax as 255 or 65,535.
constexpr std::int64_t IntMin = -2147483648LL;
constexpr std::int64_t IntMax = 2147483647LL;

// Test output: the codes of a text, one number each.
std::string Codes(const Text& text) {
  // Numbers keep zero characters and unpaired surrogates readable in a failure message: u"ab"
  // gives "97 98 ".
  std::string out;
  for (char16_t c : text) out += std::to_string(static_cast<int>(c)) + " ";
  return out;
}

class TextInstructions : public MachineFixture {};

TEST_F(TextInstructions, ExchangeAndClearTheTextRegisters) {
  PrimaryString = u"one";
  SecondaryString = u"two";
  RunWithRegisters('~', 0, 0, 0);
  EXPECT_TRUE(PrimaryString == u"two");
  EXPECT_TRUE(SecondaryString == u"one");
  // A second exchange has to bring both texts back, which a one-way copy would not do.
  RunWithRegisters('~', 0, 0, 0);
  EXPECT_TRUE(PrimaryString == u"one");
  EXPECT_TRUE(SecondaryString == u"two");

  RunWithRegisters('s', 0, 0, 0);
  EXPECT_TRUE(PrimaryString.empty());
  EXPECT_TRUE(SecondaryString == u"two");
}

// ":" "." "," append the character of the low 16 bits of A, B, C.
TEST_F(TextInstructions, AppendTheCharacterOfARegister) {
  struct CharCase {
    std::int64_t Value;
    PerBuild Code;
  };
  // Value goes into the register and Code is the character expected in each build. 65601 is 65536
  // + 65, so every build appends 65. -1 is cut to 8 bits by the narrowest cell and to 16 by the
  // character itself. A zero is appended like any other character and does not end the text.
  const CharCase cases[] = {
      {72, {72, 72, 72}},
      {0, {0, 0, 0}},
      {-1, {255, 65535, 65535}},
      {65601, {65, 65, 65}},
      {233, {233, 233, 233}},
      {0x12345, {0x45, 0x2345, 0x2345}},
  };
  const char ops[] = ":.,";
  for (int reg = 0; reg < 3; ++reg) {
    for (const CharCase& c : cases) {
      SCOPED_TRACE(std::string(1, ops[reg]) + " of " + std::to_string(c.Value));
      ResetMachineState();
      PrimaryString = u"ab";
      SecondaryString = u"s";
      // The other two registers hold different small values, so an instruction that reads the
      // wrong register appends a different character.
      std::int64_t in[3] = {1, 2, 3};
      in[reg] = c.Value;
      RunWithRegisters(ops[reg], in[0], in[1], in[2]);
      Text expected = u"ab";
      expected += static_cast<char16_t>(c.Code.Here());
      EXPECT_EQ(Codes(PrimaryString), Codes(expected));
      EXPECT_TRUE(SecondaryString == u"s");
      EXPECT_EQ(Read(A), Stored(in[0]));
    }
  }
}

// "1" "2" "3" append the decimal text of A, B, C as read.
TEST_F(TextInstructions, AppendTheNumberOfARegister) {
  struct NumberCase {
    std::int64_t Value;
    const char16_t* Machine8;
    const char16_t* Machine16;
    const char16_t* Machine32;
  };
  // The text shows the value the cell holds, not the one given: 1000 is 3 * 256 + 232, so the
  // 8-bit build appends "232", and -1 has a sign only in the 32-bit build.
  const NumberCase cases[] = {
      {0, u"0", u"0", u"0"},
      {-1, u"255", u"65535", u"-1"},
      {65535, u"255", u"65535", u"65535"},
      {IntMin, u"0", u"0", u"-2147483648"},
      {IntMax, u"255", u"65535", u"2147483647"},
      {1000, u"232", u"1000", u"1000"},
  };
  const char ops[] = "123";
  for (int reg = 0; reg < 3; ++reg) {
    for (const NumberCase& c : cases) {
      SCOPED_TRACE(std::string(1, ops[reg]) + " of " + std::to_string(c.Value));
      ResetMachineState();
      PrimaryString = u"x=";
      std::int64_t in[3] = {1, 2, 3};
      in[reg] = c.Value;
      RunWithRegisters(ops[reg], in[0], in[1], in[2]);
      EXPECT_TRUE(PrimaryString == Text(u"x=") + ForThisBuild(c.Machine8, c.Machine16, c.Machine32))
          << Codes(PrimaryString);
    }
  }
}

// "@" and "0" append the character and the decimal text of M[p].
TEST_F(TextInstructions, AppendACell) {
  // Each instruction takes one operand cell, so PC goes from 10 to 12 and then to 14.
  Place(10, {'@', 200, '0', 200});
  Place(200, {-1});
  PrimaryString = u"<";
  PC = 10;
  ExecuteOne();
  EXPECT_EQ(PC, 12);
  ExecuteOne();
  EXPECT_EQ(PC, 14);
  Text expected = u"<";
  // The 32-bit build shows the difference between the two instructions: the same cell gives the
  // character 65535, its low 16 bits, but the signed text "-1".
  expected += static_cast<char16_t>(ForThisBuild(255, 65535, 65535));
  expected += ForThisBuild<const char16_t*>(u"255", u"65535", u"-1");
  EXPECT_EQ(Codes(PrimaryString), Codes(expected));
  ExpectMemoryUnchangedExcept({});

  ResetMachineState();
  // The operand -1 names the last cell in every build. It holds 'H', code 72, so the character and
  // then the number make "H72".
  Place(10, {'@', -1, '0', -1});
  Place(MemorySize - 1, {'H'});
  PC = 10;
  ExecuteOne();
  ExecuteOne();
  EXPECT_TRUE(PrimaryString == u"H72") << Codes(PrimaryString);
}

// "U" "V" "W": TextToInt of PrimaryString, stored keeping the low bits.
TEST_F(TextInstructions, PrimaryStringAsANumber) {
  struct NumberCase {
    const char16_t* Text;
    PerBuild Value;
  };
  // Parsing takes a sign, "$" for hexadecimal and "%" for binary, and ends at the first character
  // that is no digit. With no digits the result is 0. Too large a number wraps and is not clamped:
  // 99999999999 modulo 2^32 is 1215752191, whose low 16 bits are 59391 and low 8 bits 255.
  const NumberCase cases[] = {
      {u"300", {44, 300, 300}},
      {u"-1", {255, 65535, -1}},
      {u"  $FF", {255, 255, 255}},
      {u"-$10", {240, 65520, -16}},
      {u"%101", {5, 5, 5}},
      {u"12abc", {12, 12, 12}},
      {u"", {0, 0, 0}},
      {u"abc", {0, 0, 0}},
      {u"99999999999", {255, 59391, 1215752191}},
  };
  const char ops[] = "UVW";
  for (int reg = 0; reg < 3; ++reg) {
    for (const NumberCase& c : cases) {
      SCOPED_TRACE(std::string(1, ops[reg]) + " of '" + Codes(c.Text) + "'");
      ResetMachineState();
      PrimaryString = c.Text;
      RunWithRegisters(ops[reg], 1, 2, 3);
      std::int64_t expected[3] = {1, 2, 3};
      expected[reg] = c.Value.Here();
      ExpectRegisters(expected);
      EXPECT_TRUE(PrimaryString == c.Text);
    }
  }
}

// "7" "8" "9": the length of PrimaryString, stored keeping the low bits.
TEST_F(TextInstructions, LengthOfPrimaryString) {
  struct LengthCase {
    std::size_t Length;
    PerBuild Value;
  };
  // Lengths wrap like other stored values: 300 - 256 = 44, and 65537 leaves 1 in both narrow
  // builds.
  const LengthCase cases[] = {
      {0, {0, 0, 0}},
      {3, {3, 3, 3}},
      {300, {44, 300, 300}},
      {65537, {1, 1, 65537}},
  };
  const char ops[] = "789";
  for (int reg = 0; reg < 3; ++reg) {
    for (const LengthCase& c : cases) {
      SCOPED_TRACE(std::string(1, ops[reg]) + " of " + std::to_string(c.Length) + " characters");
      ResetMachineState();
      PrimaryString = Text(c.Length, u'z');
      RunWithRegisters(ops[reg], 1, 2, 3);
      std::int64_t expected[3] = {1, 2, 3};
      expected[reg] = c.Value.Here();
      ExpectRegisters(expected);
    }
  }
}

// "`" and "'": the code of the character at position p - 1, or -1 (stored
// as 255, 65,535 or -1) when that position lies outside the text.
TEST_F(TextInstructions, CharacterCodeAtAPosition) {
  struct PositionCase {
    const char16_t* Text;
    std::int64_t Position;
    PerBuild Code;
  };
  const PerBuild none = {255, 65535, -1};
  // Positions p - 1 count from 1, so in "abc" the operand 2 gives 'a', 4 gives 'c', and 1 and 5
  // fall just outside. IntMin must also count as outside, although IntMin - 1 does not fit 32
  // bits. In the 32-bit build the last case tells the real character 65535 from the -1 for no
  // character.
  const PositionCase cases[] = {
      {u"abc", 2, {97, 97, 97}},
      {u"abc", 3, {98, 98, 98}},
      {u"abc", 4, {99, 99, 99}},
      {u"abc", 1, none},
      {u"abc", 5, none},
      {u"abc", 0, none},
      {u"abc", -1, none},
      {u"abc", IntMin, none},
      {u"abc", IntMax, none},
      {u"", 1, none},
      {u"", 2, none},
      {u"\x0141", 2, {0x41, 0x141, 0x141}},
      {u"\xFFFF", 2, {255, 65535, 65535}},
  };
  for (const char op : {'`', '\''}) {
    for (const PositionCase& c : cases) {
      SCOPED_TRACE(std::string(1, op) + " at " + std::to_string(c.Position) + " of '" + Codes(c.Text) + "'");
      ResetMachineState();
      PrimaryString = c.Text;
      Place(10, {op, c.Position});
      A = AsCell(1);
      B = AsCell(2);
      C = AsCell(3);
      PC = 10;
      ExecuteOne();
      EXPECT_EQ(PC, 12);
      EXPECT_EQ(Read(A), 1);
      // "`" loads B and "'" loads C. The register that is not the target must keep its starting
      // value, 3 in C or 2 in B.
      EXPECT_EQ(Read(op == '`' ? C : B), op == '`' ? 3 : 2);
      EXPECT_EQ(Read(op == '`' ? B : C), c.Code.Here());
      EXPECT_TRUE(PrimaryString == c.Text);
      ExpectMemoryUnchangedExcept({});
    }
  }
}

// "^" is "`" into A, with a pause.
TEST_F(TextInstructions, CharacterCodeIntoAWithAPause) {
  PrimaryString = u"abc";
  Place(10, {'^', 2});
  B = AsCell(2);
  C = AsCell(3);
  PC = 10;
  ExecuteOne();
  EXPECT_EQ(PC, 12);
  EXPECT_EQ(Read(A), 97);
  EXPECT_EQ(Read(B), 2);
  EXPECT_EQ(Read(C), 3);
}

// The console instructions, with pipes as the console.
class ConsoleInstructions : public MachineFixture {
 protected:
  void SetUp() override {
    MachineFixture::SetUp();
    ASSERT_EQ(pipe(OutputPipe), 0);
    ASSERT_EQ(pipe(InputPipe), 0);
    // The read end must not block: TakeOutput reads until the pipe is empty, and would otherwise
    // wait forever because the write end stays open.
    ASSERT_EQ(fcntl(OutputPipe[0], F_SETFL, O_NONBLOCK), 0);
    ConsoleOutputDescriptor = OutputPipe[1];
    ConsoleInputDescriptor = InputPipe[0];
    OpenConsole();
  }

  void TearDown() override {
    // The standard descriptors go back before the pipes are closed, so the console is not left on
    // closed descriptors.
    ConsoleInputDescriptor = 0;
    ConsoleOutputDescriptor = 1;
    OpenConsole();
    for (int fd : {OutputPipe[0], OutputPipe[1], InputPipe[0], InputPipe[1]}) {
      // A descriptor of -1 was never opened or was already closed by EndInput. Closing an old
      // number again could hit an unrelated descriptor that has since reused it.
      if (fd >= 0) close(fd);
    }
    MachineFixture::TearDown();
  }

  // Everything written to the console since the last call.
  std::string TakeOutput() {
    std::string out;
    char buffer[4096];
    for (;;) {
      ssize_t n = read(OutputPipe[0], buffer, sizeof buffer);
      // An empty pipe makes the non-blocking read return -1, which ends the loop just as end of
      // file (0) does.
      if (n <= 0) break;
      out.append(buffer, static_cast<std::size_t>(n));
    }
    return out;
  }

  void GiveInput(const std::string& bytes) {
    // The same thread writes and later reads, so the bytes must fit in the pipe's buffer; more
    // would block here.
    ASSERT_EQ(write(InputPipe[1], bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }

  void EndInput() {
    // With the only write end closed, a read reports end of input once the bytes already given are
    // used up.
    close(InputPipe[1]);
    InputPipe[1] = -1;
  }

  // Runs the instruction at PC once, through ExecuteInstruction.
  void Execute() {
    std::int32_t pc = PC;
    // The instructions run through this helper have no operands, so PC moves by one. A failed
    // ASSERT leaves only this helper, not the test that called it.
    ASSERT_EQ(ExecuteInstruction(), StepResult::Handled);
    EXPECT_EQ(PC, pc + 1);
  }

  int OutputPipe[2] = {-1, -1};
  int InputPipe[2] = {-1, -1};
};

TEST_F(ConsoleInstructions, PrintLineWritesUtf8AndALineEnd) {
  PrimaryString = u"Hi\x00E9";
  Place(10, {';', ';'});
  PC = 10;
  Execute();
  // U+00E9 becomes the two UTF-8 bytes C3 A9. An empty text, as in the second half, still writes
  // the line end.
  EXPECT_EQ(TakeOutput(), "Hi\xC3\xA9\r\n");
  EXPECT_TRUE(PrimaryString == u"Hi\x00E9");

  PrimaryString.clear();
  Execute();
  EXPECT_EQ(TakeOutput(), "\r\n");
}

TEST_F(ConsoleInstructions, PrintTextWritesLow8BitsUpToAZeroByte) {
  // The literal is split because "c" and "d" are hexadecimal digits and would join the escape. The
  // character 0x0100 is not zero, but its low 8 bits are, so output ends after "ab".
  const Text text = u"ab\x0100" u"cd";
  PrimaryString = text;
  Place(10, {'H', 'H'});
  PC = 10;
  Execute();
  EXPECT_EQ(TakeOutput(), "ab");
  EXPECT_TRUE(PrimaryString == text);

  PrimaryString = u"\x00E9\x0141";
  Execute();
  // Unlike ";", this instruction writes no UTF-8 and no line end: 0x00E9 goes out as the single
  // byte E9, and 0x0141 is cut to 0x41, 'A'.
  EXPECT_EQ(TakeOutput(), "\xE9" "A");
}

TEST_F(ConsoleInstructions, EmptyLineLeavesPrimaryStringAlone) {
  PrimaryString = u"kept";
  Place(10, {'I'});
  PC = 10;
  Execute();
  EXPECT_EQ(TakeOutput(), "\r\n");
  EXPECT_TRUE(PrimaryString == u"kept");
}

TEST_F(ConsoleInstructions, InputLineShowsThePromptAndReplacesPrimaryString) {
  // Both lines are in the pipe before the first read, so reading the first must not lose the
  // second. Either line end, CR LF or LF alone, is left out of the text, and C3 A9 becomes one
  // character.
  GiveInput("abc\r\n\xC3\xA9x\n");
  PrimaryString = u"old text";
  SecondaryString = u"second";
  Place(10, {'\\', '\\'});
  PC = 10;
  Execute();
  EXPECT_EQ(TakeOutput(), ">");
  EXPECT_TRUE(PrimaryString == u"abc") << Codes(PrimaryString);
  Execute();
  EXPECT_EQ(TakeOutput(), ">");
  EXPECT_TRUE(PrimaryString == u"\x00E9x") << Codes(PrimaryString);
  EXPECT_TRUE(SecondaryString == u"second");
}

TEST_F(ConsoleInstructions, InputLineAfterTheInputHasEndedEndsTheProcess) {
  EndInput();
  Place(10, {'\\'});
  PC = 10;
  // The instruction runs in a child process, whose exit code and standard error are checked, so
  // the test process itself lives on.
  EXPECT_EXIT(ExecuteInstruction(), ::testing::ExitedWithCode(255), "^Error reading from stream$");
}

// A whole program through RunUntilStop, console included.
TEST_F(ConsoleInstructions, ProgramThroughRunUntilStop) {
  GiveInput("yo\n");
  // The first six cells build "Hi" from 72 and 105. ";" prints it with a line end, "I" adds an
  // empty line and "H" prints "Hi" bare. "\" then shows ">" and replaces the text with "yo", which
  // the last "H" prints before the stop in cell 11.
  Place(0, {'4', 72, ':', '4', 105, ':', ';', 'I', 'H', '\\', 'H', '_'});
  RunUntilStop();
  EXPECT_EQ(PC, 11);
  EXPECT_EQ(TakeOutput(), "Hi\r\n\r\nHi>yo");
  EXPECT_TRUE(PrimaryString == u"yo");
}

}  // namespace
}  // namespace MACHINE_BUILD::machine_tests

// The run loop in slices: any budget leads, slice after slice, to the state
// RunUntilStop reaches; a budget is paid in the cells run through, when a
// jump is taken or PC wraps;
// console input with no line waiting ends a slice with its prompt written,
// and the line fed afterwards is read without a second prompt.

#include <random>

#include "services/Console.h"
#include "tests/machine/MachineTestSupport.h"

namespace MACHINE_BUILD::machine_tests {
namespace {

class RunSliceTest : public MachineFixture {
 protected:
  void SetUp() override {
    MachineFixture::SetUp();
    OpenConsole();
    CaptureConsoleOutput(true);
  }
  void TearDown() override {
    CaptureConsoleOutput(false);
    TakeConsoleOutput();
    OpenConsole();
    MachineFixture::TearDown();
  }
};

// A count from 0 to 9 printed as "0123456789", the counter stored into
// memory and re-read, with a data cell the loop rewrites: jumps taken ten
// times, straight code between them.
const std::vector<std::int64_t> CountingProgram = {
    'a',                // 0: A = 0
    '5', 10,            // 1: B = 10
    '<', 40,            // 3: M[40] = A
    '>', 40,            // 5: A = M[40]
    '1', 'o', '!', 3,   // 7: text += A; A += 1; if A < B go to 3
    'H', '_',           // 11: print the text, stop
};

TEST_F(RunSliceTest, EveryBudgetEndsWhereRunUntilStopEnds) {
  Place(0, CountingProgram);
  RunUntilStop();
  MachineSnapshot expected;
  TakeSnapshot(expected);
  const std::string expectedOutput = TakeConsoleOutput();
  ASSERT_EQ(expectedOutput, "0123456789");

  // The loop's jumps: from cell 9 back to 3, paying for cells 0 to 9 the
  // first time and 3 to 9 after that.
  const std::vector<std::uint64_t> charges = {10, 7, 7, 7, 7, 7, 7, 7, 7};
  for (std::uint64_t budget : {1u, 7u, 8u, 20u, 1000u}) {
    SCOPED_TRACE(budget);
    ResetMachineState();
    Place(0, CountingProgram);
    SliceResult result{};
    const int slices = RunSlicesToTheEnd(budget, 100, result);
    EXPECT_EQ(result.End, SliceEnd::Stopped);
    EXPECT_EQ(slices, SlicesForCharges(budget, charges));
    MachineSnapshot now;
    TakeSnapshot(now);
    ExpectSameState(now, expected, "after the slices");
    EXPECT_EQ(TakeConsoleOutput(), expectedOutput);
  }
}

// Random self-modifying programs of every instruction but console input,
// the pauses and data files: those that stop within 100,000 steps of the
// step protocol, without making one of those and running it, stop in the
// same state, with the same output, when run in slices of random budgets.
TEST_F(RunSliceTest, RandomProgramsInRandomSlicesEndAsTheStepsEnd) {
  // No cell, operand or not, holds a left-out instruction.
  const auto leftOut = [](std::int64_t value) {
    const Opcode op = DecodeChar(InstructionChar(static_cast<std::int32_t>(value)));
    return op == Opcode::InputLine || op == Opcode::Pause || op == Opcode::CharCodeA || IsDataFileInstruction(op);
  };
  std::mt19937 random(2024);
  std::uniform_int_distribution<std::uint64_t> budgets(1, 60);
  int compared = 0;
  for (int program = 0; program < 300; ++program) {
    SCOPED_TRACE(program);
    const std::vector<std::int64_t> cells = RandomProgram(random, leftOut, 200, 1000);
    ResetMachineState();
    Place(0, cells);
    TakeConsoleOutput();  // what a program that did not stop printed
    // A program that makes a left-out instruction and runs it is not
    // compared.
    bool stopped = false;
    bool comparable = true;
    for (int step = 0; step < 100000 && !stopped && comparable; ++step) {
      comparable = !leftOut(ValueOf(Memory[PC]));
      stopped = comparable && RunStep() == StepResult::Stop;
    }
    if (!stopped) continue;
    MachineSnapshot expected;
    TakeSnapshot(expected);
    const std::string expectedOutput = TakeConsoleOutput();

    ResetMachineState();
    Place(0, cells);
    SliceResult result{};
    for (int slice = 0; slice < 200000; ++slice) {
      result = RunSlice(budgets(random));
      if (result.End != SliceEnd::BudgetSpent) break;
    }
    ASSERT_EQ(result.End, SliceEnd::Stopped);
    MachineSnapshot now;
    TakeSnapshot(now);
    ExpectSameState(now, expected, "after the slices");
    EXPECT_EQ(TakeConsoleOutput(), expectedOutput);
    ++compared;
  }
  EXPECT_GT(compared, 30);  // enough of the programs stop to compare
}

TEST_F(RunSliceTest, ABudgetIsPaidInCellsWhenAJumpIsTakenOrPcWraps) {
  // A jump to itself pays for its own cell: budget 5 makes five jumps and
  // leaves PC on the jump.
  Place(20, {'j', 20});
  PC = 20;
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(RunSlice(5).End, SliceEnd::BudgetSpent);
    EXPECT_EQ(PC, 20);
  }
  // A hundred increments and a jump back: 101 cells a pass (the jump's
  // operand is not counted), paid at the jump.
  ResetMachineState();
  Place(0, std::vector<std::int64_t>(100, 'o'));
  Place(100, {'j', 0});
  EXPECT_EQ(RunSlice(101).End, SliceEnd::BudgetSpent);
  EXPECT_EQ(Read(A), Stored(100));
  EXPECT_EQ(RunSlice(102).End, SliceEnd::BudgetSpent);
  EXPECT_EQ(Read(A), Stored(300));
  // A jump not taken pays nothing there; straight code that wraps past the
  // end of memory pays at the wrap.
  ResetMachineState();
  Place(0, {'!', 0, 'j', static_cast<std::int64_t>(MemorySize) - 2});  // A < B is false
  Place(MemorySize - 2, {'o', 'o'});
  EXPECT_EQ(RunSlice(1).End, SliceEnd::BudgetSpent);  // the jump to the last cells
  EXPECT_EQ(PC, static_cast<std::int32_t>(MemorySize) - 2);
  EXPECT_EQ(RunSlice(1).End, SliceEnd::BudgetSpent);  // the wrap
  EXPECT_EQ(PC, 0);
  EXPECT_EQ(Read(A), 2);
  // An instruction that the slice runs outside its loop ("@" here) and
  // that ends past the end of memory pays at that wrap too.
  ResetMachineState();
  Place(0, {'!', 0, 'j', static_cast<std::int64_t>(MemorySize) - 1});
  Place(MemorySize - 1, {'@'});  // its operand is cell 0
  EXPECT_EQ(RunSlice(1).End, SliceEnd::BudgetSpent);  // the jump to the last cell
  EXPECT_EQ(RunSlice(1).End, SliceEnd::BudgetSpent);  // "@" and its wrap
  EXPECT_EQ(PC, 1);
  EXPECT_EQ(PrimaryString.size(), 1u);
  // A zero budget runs nothing.
  EXPECT_EQ(RunSlice(0).End, SliceEnd::BudgetSpent);
  EXPECT_EQ(PC, 1);
}

// A slice steps over long runs of empty cells sixteen at a time: it stops
// at the first cell that is not empty (an instruction, or a cell of none
// holding a value), and at the end of memory, where the wrap pays for the
// walk.
TEST_F(RunSliceTest, AWalkThroughEmptyCellsStopsAtTheFirstOtherCellAndAtTheWrap) {
  ASSERT_EQ(DecodeChar(1), Opcode::None);  // a cell of no instruction, not empty
  struct Walk {
    std::int64_t gap;   // empty cells between the two increments
    std::int64_t data;  // a cell holding 1 that far into the gap, or -1
  };
  const Walk walks[] = {{0, -1}, {1, -1}, {15, -1}, {16, -1}, {17, -1}, {33, -1}, {40, 0}, {40, 16}, {40, 39}};
  for (const Walk& walk : walks) {
    SCOPED_TRACE(testing::Message() << "gap " << walk.gap << ", data at " << walk.data);
    // Inside memory: "o", the gap, "o", "_".
    for (std::int64_t start : {std::int64_t{3}, std::int64_t{20}}) {
      ResetMachineState();
      Place(start, {'o'});
      if (walk.data >= 0) Place(start + 1 + walk.data, {1});
      Place(start + 1 + walk.gap, {'o', '_'});
      PC = static_cast<std::int32_t>(start);
      EXPECT_EQ(RunSlice(1000).End, SliceEnd::Stopped);
      EXPECT_EQ(PC, start + 2 + walk.gap);
      EXPECT_EQ(Read(A), Stored(2));
    }
    // To the end of memory: "o" and the gap up to the last cell, then the
    // wrap to "o", "_" at 0. A budget of one is spent at the wrap.
    ResetMachineState();
    const std::int64_t start = MemorySize - 1 - walk.gap;
    Place(start, {'o'});
    if (walk.data >= 0) Place(start + 1 + walk.data, {1});
    Place(0, {'o', '_'});
    PC = static_cast<std::int32_t>(start);
    EXPECT_EQ(RunSlice(1).End, SliceEnd::BudgetSpent);
    EXPECT_EQ(PC, 0);
    EXPECT_EQ(Read(A), Stored(1));
    EXPECT_EQ(RunSlice(1000).End, SliceEnd::Stopped);
    EXPECT_EQ(PC, 1);
    EXPECT_EQ(Read(A), Stored(2));
  }
}

TEST_F(RunSliceTest, ConsoleInputWaitsForAFedLineWithItsPromptWrittenOnce) {
  // Reads a line twice and prints each.
  Place(0, {'\\', ';', '\\', ';', '_'});
  FeedConsoleInput("");
  EXPECT_FALSE(ConsoleLineWaiting());
  SliceResult result = RunSlice(1000);
  EXPECT_EQ(result.End, SliceEnd::NeedsLine);
  EXPECT_EQ(PC, 0);
  EXPECT_EQ(TakeConsoleOutput(), ">");

  // Half a line is not enough.
  FeedConsoleInput("fi");
  EXPECT_EQ(RunSlice(1000).End, SliceEnd::NeedsLine);
  EXPECT_EQ(TakeConsoleOutput(), "");
  FeedConsoleInput("rst\nsecond\n");
  EXPECT_EQ(RunSlice(1000).End, SliceEnd::Stopped);
  EXPECT_EQ(TakeConsoleOutput(), "first\r\n>second\r\n");
}

TEST_F(RunSliceTest, EndedInputGoesToTheInstructionAsOnAStream) {
  // Input that has ended is read by "\\" as the programs read it, so the
  // run ends as theirs does (a read failure), instead of waiting for ever.
  Place(0, {'\\', '_'});
  FeedConsoleInput("");
  EXPECT_EQ(RunSlice(10).End, SliceEnd::NeedsLine);
  EndConsoleInput();
  EXPECT_TRUE(ConsoleLineWaiting());
  Text line;
  EXPECT_FALSE(TryInputLine(u">", line));
  EXPECT_EQ(TakeConsoleOutput(), ">");  // the prompt ahead, not again
}

TEST_F(RunSliceTest, PausesRunInsideTheSliceWhereTheConsoleSleeps) {
  // "D" and "^" leave the loop for one step; where the platform sleeps
  // itself there is nothing deferred and the slice goes on.
  Place(0, {'D', 1, '^', 1, 'D', 0, '_'});
  const SliceResult result = RunSlice(10);
  EXPECT_EQ(result.End, SliceEnd::Stopped);
  EXPECT_EQ(PC, 6);
  EXPECT_EQ(Read(A), Stored(-1));
  EXPECT_EQ(TakeDeferredPause(), 0);
}

}  // namespace
}  // namespace MACHINE_BUILD::machine_tests

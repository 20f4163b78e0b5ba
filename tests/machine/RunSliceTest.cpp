// The run loop in slices: any budget leads, slice after slice, to the state
// RunUntilStop reaches; a budget counts taken jumps and wraps of PC only;
// console input with no line waiting ends a slice with its prompt written,
// and the line fed afterwards is read without a second prompt.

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

  for (std::uint64_t budget : {1u, 2u, 3u, 7u, 1000u}) {
    SCOPED_TRACE(budget);
    ResetMachineState();
    Place(0, CountingProgram);
    int slices = 0;
    SliceResult result{};
    do {
      result = RunSlice(budget);
      ++slices;
    } while (result.End == SliceEnd::BudgetSpent && slices < 100);
    EXPECT_EQ(result.End, SliceEnd::Stopped);
    // Nine jumps are taken: budget b ends ceil(9 / b) slices, and the one
    // that reaches the stop.
    EXPECT_EQ(slices, static_cast<int>((9 + budget - 1) / budget + (9 % budget == 0 ? 1 : 0)));
    MachineSnapshot now;
    TakeSnapshot(now);
    ExpectSameState(now, expected, "after the slices");
    EXPECT_EQ(TakeConsoleOutput(), expectedOutput);
  }
}

TEST_F(RunSliceTest, ABudgetCountsTakenJumpsAndWrapsOnly) {
  // A jump to itself: each slice of budget 5 makes five jumps and leaves
  // PC on the jump.
  Place(20, {'j', 20});
  PC = 20;
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(RunSlice(5).End, SliceEnd::BudgetSpent);
    EXPECT_EQ(PC, 20);
  }
  // A jump not taken costs nothing; straight code that wraps past the end
  // of memory costs one.
  ResetMachineState();
  Place(0, {'!', 0, 'j', static_cast<std::int64_t>(MemorySize) - 2});  // A < B is false
  Place(MemorySize - 2, {'o', 'o'});
  EXPECT_EQ(RunSlice(1).End, SliceEnd::BudgetSpent);  // the jump to the last cells
  EXPECT_EQ(PC, static_cast<std::int32_t>(MemorySize) - 2);
  EXPECT_EQ(RunSlice(1).End, SliceEnd::BudgetSpent);  // the wrap
  EXPECT_EQ(PC, 0);
  EXPECT_EQ(Read(A), 2);
  // A zero budget runs nothing.
  EXPECT_EQ(RunSlice(0).End, SliceEnd::BudgetSpent);
  EXPECT_EQ(PC, 0);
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

// Tests of the debugger's engine: where runs forward and backward stop at
// breakpoints and watches, what a watch reports, the end of the program,
// and the history's limit through the recording run loop.
#include "machine/Debugger.h"

#include "tests/machine/MachineTestSupport.h"

namespace MACHINE_BUILD::machine_tests {
namespace {

class Debugger : public MachineFixture {
 protected:
  void SetUp() override {
    MachineFixture::SetUp();
    ResetDebugger();
    // A counts down from 3, stored into cell 20 each time round:
    //   0: 4 3   2: n   3: < 20   5: 5 0   7: N 2   9: _
    Place(0, {'4', 3, 'n', '<', 20, '5', 0, 'N', 2, '_'});
  }
  void TearDown() override {
    ResetDebugger();
    MachineFixture::TearDown();
  }
};

constexpr std::uint64_t Unlimited = ~std::uint64_t{0};

TEST_F(Debugger, ABreakpointStopsBeforeItsInstructionEachTimeRound) {
  SetBreakpoint(3, true);
  DebugOutcome outcome = RunForward(Unlimited);
  EXPECT_EQ(outcome.Stop, DebugStop::Breakpoint);
  EXPECT_EQ(outcome.Steps, 2u);
  EXPECT_EQ(PC, 3);
  EXPECT_EQ(CellAt(20), 0);  // not yet stored

  // Continuing from the breakpoint runs its instruction and stops there
  // again, one time round later.
  outcome = RunForward(Unlimited);
  EXPECT_EQ(outcome.Stop, DebugStop::Breakpoint);
  EXPECT_EQ(outcome.Steps, 4u);
  EXPECT_EQ(Read(A), 1);
  EXPECT_EQ(CellAt(20), 2);

  SetBreakpoint(3, false);
  EXPECT_EQ(RunForward(Unlimited).Stop, DebugStop::Ended);
  EXPECT_TRUE(Breakpoints().empty());
}

TEST_F(Debugger, AWatchReportsTheStepThatChangedItsCell) {
  SetWatch(20, true);
  DebugOutcome outcome = RunForward(Unlimited);
  ASSERT_EQ(outcome.Stop, DebugStop::Watch);
  EXPECT_EQ(outcome.Change.Cell, 20u);
  EXPECT_EQ(outcome.Change.Pc, 3);
  EXPECT_EQ(Read(outcome.Change.Before), 0);
  EXPECT_EQ(Read(outcome.Change.After), 2);
  EXPECT_EQ(PC, 5);  // after the step

  outcome = RunForward(Unlimited);
  ASSERT_EQ(outcome.Stop, DebugStop::Watch);
  EXPECT_EQ(Read(outcome.Change.Before), 2);
  EXPECT_EQ(Read(outcome.Change.After), 1);
}

TEST_F(Debugger, AStoreOfTheSameValueIsNoChange) {
  Place(0, {'4', 7, '<', 20, '<', 20, '_'});
  SetWatch(20, true);
  EXPECT_EQ(RunForward(Unlimited).Steps, 2u);
  const DebugOutcome outcome = RunForward(Unlimited);
  EXPECT_EQ(outcome.Stop, DebugStop::Ended);
  EXPECT_EQ(outcome.Steps, 1u);
}

TEST_F(Debugger, RunsEndOnTheStopInstructionWithoutRunningIt) {
  DebugOutcome outcome = RunForward(Unlimited);
  EXPECT_EQ(outcome.Stop, DebugStop::Ended);
  EXPECT_EQ(outcome.Steps, 2u + 4u * 3u - 1u);  // the last time round does not jump
  EXPECT_EQ(PC, 9);
  outcome = RunForward(Unlimited);
  EXPECT_EQ(outcome.Stop, DebugStop::Ended);
  EXPECT_EQ(outcome.Steps, 0u);
}

TEST_F(Debugger, StepsAndUntilStopWhereAsked) {
  DebugOutcome outcome = RunForward(3);
  EXPECT_EQ(outcome.Stop, DebugStop::StepsDone);
  EXPECT_EQ(PC, 5);
  outcome = RunForward(Unlimited, 9);
  EXPECT_EQ(outcome.Stop, DebugStop::Breakpoint);
  EXPECT_EQ(PC, 9);
  EXPECT_FALSE(HasBreakpoint(9));  // until leaves no breakpoint behind
}

TEST_F(Debugger, RunsBackwardStopAtWatchesAndBreakpoints) {
  RunForward(Unlimited);  // to the end: cell 20 went 2, 1, 0
  SetWatch(20, true);
  DebugOutcome outcome = RunBackward(Unlimited);
  ASSERT_EQ(outcome.Stop, DebugStop::Watch);
  EXPECT_EQ(outcome.Steps, 3u);  // the jump not taken, "5 0", then the store
  EXPECT_EQ(PC, 3);              // before the store that wrote 0
  EXPECT_EQ(Read(outcome.Change.Before), 1);
  EXPECT_EQ(Read(outcome.Change.After), 0);
  EXPECT_EQ(CellAt(20), 1);

  SetWatch(20, false);
  SetBreakpoint(0, true);
  outcome = RunBackward(Unlimited);
  EXPECT_EQ(outcome.Stop, DebugStop::Breakpoint);
  EXPECT_EQ(PC, 0);
  EXPECT_EQ(CellAt(20), 0);
  EXPECT_EQ(Read(A), 0);
  EXPECT_EQ(RunBackward(Unlimited).Stop, DebugStop::HistoryStart);
}

TEST_F(Debugger, AWriteFromOutsideIsUndoneWithTheStepBeforeIt) {
  SetWatch(20, true);
  RunForward(2);  // PC 3, A 2
  RecordWrite(20);
  Memory[20] = ToCell(7);
  RecordWrite(NoWrittenCell);
  A = ToCell(9);
  EXPECT_TRUE(LatestIsWrite());

  DebugOutcome outcome = RunForward(1);  // the store, of the A written
  ASSERT_EQ(outcome.Stop, DebugStop::Watch);
  EXPECT_EQ(Read(outcome.Change.Before), 7);
  outcome = RunBackward(1);  // back to the writes, kept
  EXPECT_EQ(outcome.Stop, DebugStop::Watch);
  EXPECT_EQ(PC, 3);
  EXPECT_EQ(CellAt(20), 7);
  EXPECT_EQ(Read(A), 9);

  // One step more: the writes go with the step before them, uncounted,
  // and undoing them is no change a watch reports.
  outcome = RunBackward(1);
  EXPECT_EQ(outcome.Stop, DebugStop::StepsDone);
  EXPECT_EQ(outcome.Steps, 1u);
  EXPECT_EQ(PC, 2);
  EXPECT_EQ(CellAt(20), 0);
  EXPECT_EQ(Read(A), 3);
  EXPECT_FALSE(LatestIsWrite());
}

TEST_F(Debugger, TheHistoryKeepsItsLimitThroughTheRunLoop) {
  // Cells of no instruction: every step only moves PC.
  ResetMachineState();
  const std::uint64_t steps = HistoryLimit + 1000;
  EXPECT_EQ(RunForward(steps).Steps, steps);
  const std::size_t kept = HistorySize();
  EXPECT_LE(kept, HistoryLimit);
  EXPECT_GE(kept, HistoryLimit - 4096);  // the oldest are dropped a stretch at a time
  EXPECT_EQ(RunBackward(Unlimited).Steps, kept);
  EXPECT_EQ(PC, static_cast<std::int32_t>(Wrapped(static_cast<std::int64_t>(steps - kept))));
}

}  // namespace
}  // namespace MACHINE_BUILD::machine_tests

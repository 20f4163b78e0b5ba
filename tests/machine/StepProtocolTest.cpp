// The step protocol between the two instruction groups and the run loop:
// NotHandled changes nothing, Stop leaves PC on the stop cell, RunStep
// steps over unknown cells and reduces PC into memory, and RunUntilStop
// runs whole programs to their stop.

#include "tests/machine/MachineTestSupport.h"

namespace MACHINE_BUILD::machine_tests {
namespace {

class StepProtocol : public MachineFixture {
 protected:
  // A machine with something in every register and some memory.
  void FillMachine(std::int64_t instruction) {
    Place(20, {instruction, 30, 31});
    Place(30, {5, 6});
    Place(MemorySize - 1, {77});
    A = AsCell(11);
    B = AsCell(12);
    C = AsCell(13);
    PrimaryString = u"primary";
    SecondaryString = u"secondary";
    PC = 20;
  }
};

TEST_F(StepProtocol, NotHandledChangesNothing) {
  for (std::int64_t cell : std::initializer_list<std::int64_t>{0, 'G', 'q', 'F', 'w', 'p', 'P'}) {
    SCOPED_TRACE(cell);
    ResetMachineState();
    FillMachine(cell);
    MachineSnapshot before = TakeSnapshot();
    EXPECT_EQ(ExecuteInstruction(), StepResult::NotHandled);
    ExpectSameState(TakeSnapshot(), before, "after ExecuteInstruction");
    EXPECT_TRUE(DataFile == nullptr);
  }
  for (std::int64_t cell : std::initializer_list<std::int64_t>{0, 'G', 'q', 'j', '>', '_', ';', '\\', 'f', 'W'}) {
    SCOPED_TRACE(cell);
    ResetMachineState();
    FillMachine(cell);
    MachineSnapshot before = TakeSnapshot();
    EXPECT_EQ(ExecuteDataFileInstruction(DataFileWidth), StepResult::NotHandled);
    ExpectSameState(TakeSnapshot(), before, "after ExecuteDataFileInstruction");
  }
}

TEST_F(StepProtocol, StopLeavesEverythingOnTheStopCell) {
  FillMachine('_');
  MachineSnapshot before = TakeSnapshot();
  EXPECT_EQ(ExecuteInstruction(), StepResult::Stop);
  ExpectSameState(TakeSnapshot(), before, "ExecuteInstruction");
  EXPECT_EQ(RunStep(), StepResult::Stop);
  ExpectSameState(TakeSnapshot(), before, "RunStep");
  RunUntilStop();
  ExpectSameState(TakeSnapshot(), before, "RunUntilStop");
}

TEST_F(StepProtocol, StopInCellZeroEndsTheRunAtOnce) {
  Place(0, {'_', 'o'});
  RunUntilStop();
  EXPECT_EQ(PC, 0);
  EXPECT_EQ(Read(A), 0);
}

TEST_F(StepProtocol, RunStepStepsOverCellsOfNoInstruction) {
  for (std::int64_t cell : std::initializer_list<std::int64_t>{0, 'G', 'q', 65536 + 'G'}) {
    SCOPED_TRACE(cell);
    ResetMachineState();
    FillMachine(cell);
    MachineSnapshot expected = TakeSnapshot();
    expected.Pc = 21;
    EXPECT_NE(RunStep(), StepResult::Stop);
    ExpectSameState(TakeSnapshot(), expected, "RunStep");
  }
}

// Where RunStep leaves PC: after the instruction, reduced into memory.
TEST_F(StepProtocol, RunStepReducesPcIntoMemory) {
  const std::int64_t last = MemorySize - 1;

  // A cell of no instruction in the last cell: PC = MemorySize -> 0.
  Place(last, {'G'});
  PC = static_cast<std::int32_t>(last);
  RunStep();
  EXPECT_EQ(PC, 0);

  // An instruction without operands in the last cell: PC = MemorySize -> 0.
  ResetMachineState();
  Place(last, {'o'});
  PC = static_cast<std::int32_t>(last);
  EXPECT_EQ(RunStep(), StepResult::Handled);
  EXPECT_EQ(PC, 0);
  EXPECT_EQ(Read(A), 1);

  // One operand in the last cell: it comes from cell 0, PC = MemorySize + 1 -> 1.
  ResetMachineState();
  Place(last, {'4'});
  Place(0, {77});
  PC = static_cast<std::int32_t>(last);
  EXPECT_EQ(RunStep(), StepResult::Handled);
  EXPECT_EQ(PC, 1);
  EXPECT_EQ(Read(A), 77);

  // Two operands in the last cell: cells 0 and 1, PC = MemorySize + 2 -> 2.
  ResetMachineState();
  Place(last, {'#'});
  Place(0, {40, 41});
  Place(40, {9});
  PC = static_cast<std::int32_t>(last);
  EXPECT_EQ(RunStep(), StepResult::Handled);
  EXPECT_EQ(PC, 2);
  EXPECT_EQ(CellAt(41), 9);

  // Two operands in the next to last cell: cells MemorySize - 1 and 0.
  ResetMachineState();
  Place(last - 1, {'#', 40});
  Place(0, {41});
  Place(40, {8});
  PC = static_cast<std::int32_t>(last - 1);
  EXPECT_EQ(RunStep(), StepResult::Handled);
  EXPECT_EQ(PC, 1);
  EXPECT_EQ(CellAt(41), 8);
}

// A jump target is taken as it is; only the run loop reduces it. The
// operand 1,048,580 keeps its low CellBits bits in the narrow builds.
TEST_F(StepProtocol, JumpTargetsAreReducedByTheRunLoopOnly) {
  struct JumpCase {
    std::int64_t Operand;
    std::int64_t PcAfterInstruction;  // per build
    std::int64_t PcAfterStep;
  };
  const JumpCase cases[] = {
      {1048580, ForThisBuild<std::int64_t>(4, 4, 1048580), 4},
      {1048576, ForThisBuild<std::int64_t>(0, 0, 1048576), 0},
      {-1, ForThisBuild<std::int64_t>(255, 65535, -1), MemorySize - 1},
      {-1048575, ForThisBuild<std::int64_t>(1, 1, -1048575), 1},
      {ForThisBuild<std::int64_t>(200, 40000, 1000000), ForThisBuild<std::int64_t>(200, 40000, 1000000),
       ForThisBuild<std::int64_t>(200, 40000, 1000000)},
  };
  for (const JumpCase& c : cases) {
    SCOPED_TRACE(c.Operand);
    ResetMachineState();
    Place(10, {'j', c.Operand});
    PC = 10;
    EXPECT_EQ(ExecuteInstruction(), StepResult::Handled);
    EXPECT_EQ(PC, c.PcAfterInstruction);
    PC = 10;
    EXPECT_EQ(RunStep(), StepResult::Handled);
    EXPECT_EQ(PC, c.PcAfterStep);
  }
}

// ExecuteInstruction reads M[PC] with PC reduced into memory, but leaves
// the reduction of PC itself to the run loop.
TEST_F(StepProtocol, ExecuteInstructionReadsCellsAtReducedPositions) {
  Place(3, {'4', 9});
  PC = MemorySize + 3;
  EXPECT_EQ(ExecuteInstruction(), StepResult::Handled);
  EXPECT_EQ(Read(A), 9);
  EXPECT_EQ(PC, MemorySize + 5);

  ResetMachineState();
  Place(MemorySize - 1, {'o'});
  PC = -1;
  EXPECT_EQ(ExecuteInstruction(), StepResult::Handled);
  EXPECT_EQ(Read(A), 1);
  EXPECT_EQ(PC, 0);
}

TEST_F(StepProtocol, DataCellsAreDecodedWhenControlReachesThem) {
  // 'j' as data: control reaches it and jumps to the value after it.
  Place(0, {'G', 'j', 7});
  Place(7, {'o', '_'});
  RunUntilStop();
  EXPECT_EQ(PC, 8);
  EXPECT_EQ(Read(A), 1);

  // Operand cells holding instruction codes are not run: "5" loads 'o'
  // and "D" pauses 'o' milliseconds.
  ResetMachineState();
  Place(0, {'5', 'o', 'D', 'o', '_'});
  RunUntilStop();
  EXPECT_EQ(PC, 4);
  EXPECT_EQ(Read(A), 0);
  EXPECT_EQ(Read(B), 'o');
}

// Sums 5 + 4 + 3 + 2 + 1 into M[100] with a loop.
TEST_F(StepProtocol, RunUntilStopRunsALoop) {
  Place(0, {'4', 5,     // A = 5
            '<', 101,   // loop: M[101] = A
            '}', 100,   // B = M[100]
            '+',        // C = A + B
            '(', 100,   // M[100] = C
            'n',        // A = A - 1
            '5', 0,     // B = 0
            '?', 2,     // back to the loop while A > B
            '_'});
  RunUntilStop();
  EXPECT_EQ(PC, 14);
  EXPECT_EQ(CellAt(100), 15);
  EXPECT_EQ(CellAt(101), 1);
  EXPECT_EQ(Read(A), 0);
  EXPECT_EQ(Read(B), 0);
  EXPECT_EQ(Read(C), 15);
}

// The same program, one RunStep at a time, ends in the same state.
TEST_F(StepProtocol, RunStepAndRunUntilStopAgree) {
  const std::vector<std::int64_t> program = {
      '4', 7, 'x', '6', -3, 'y', 'G', 'z', '*', 's', '1', ':', '2', '~', '3', 'S', 100, 101, 'i', 100, 'L', 101,
      'R', 100, 'v', 'N', 31, 'q', 'q', 'q', 'q', 'm', 'N', 36, '_', 0, 'X', 'u', 'O', '&', 'l', 'r', '%', '/',
      'A', 'B', 'C', 'f', 'e', 't', '7', '8', '9', 'U', '`', 2, '\'', 3, '0', 100, '@', 101, '_'};
  Place(0, program);
  Place(100, {11, 'c'});
  PrimaryString = u"42";
  SecondaryString = u"x";
  MachineSnapshot start = TakeSnapshot();

  int steps = 0;
  while (RunStep() != StepResult::Stop) {
    ASSERT_LT(++steps, 1000);
  }
  MachineSnapshot stepped = TakeSnapshot();

  RestoreSnapshot(start);
  RunUntilStop();
  ExpectSameState(TakeSnapshot(), stepped, "RunUntilStop against RunStep");
  EXPECT_EQ(PC, 62);
}

// Control runs from the last cell on at cell 0, in every build.
TEST_F(StepProtocol, RunUntilStopWrapsAroundTheEndOfMemory) {
  Place(MemorySize - 3, {'G', 'o', 'o'});
  Place(0, {'u', '_'});
  PC = MemorySize - 3;
  RunUntilStop();
  EXPECT_EQ(PC, 1);
  EXPECT_EQ(Read(A), 2);
  EXPECT_EQ(Read(B), 1);

  // A jump to -1 (the last cell in every build).
  ResetMachineState();
  Place(0, {'j', -1});
  Place(MemorySize - 1, {'_'});
  RunUntilStop();
  EXPECT_EQ(PC, MemorySize - 1);

  // A jump beyond memory continues at the reduced target.
  ResetMachineState();
  Place(0, {'j', 1048580});
  Place(4, {'o', '_'});
  RunUntilStop();
  EXPECT_EQ(PC, 5);
  EXPECT_EQ(Read(A), 1);
}

// Instructions of every length, and a stepped-over cell, at the last cells
// of memory: the run loop goes on where the step protocol does (the operand
// cells past the end are cells 0, 1, ..., and so is the next instruction).
TEST_F(StepProtocol, RunUntilStopAgreesAtTheEndOfMemory) {
  struct Case {
    std::int64_t FromEnd;  // the instruction starts this many cells before the end
    std::vector<std::int64_t> Cells;
  };
  const Case cases[] = {
      {1, {'o'}},           {1, {0}},           {2, {0, 0}},        {1, {'>'}},
      {2, {'>', 3}},        {3, {'#', 2, 3}},   {2, {'#', 2}},      {1, {'#'}},
      {4, {'o', 'o', 0, 'o'}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "from end " << c.FromEnd << ", first cell " << c.Cells[0]);
    ResetMachineState();
    Place(MemorySize - c.FromEnd, c.Cells);
    Place(0, {'u', 'u', 'u', 'u', '_'});  // B tells where control came back
    PC = static_cast<std::int32_t>(MemorySize - c.FromEnd);
    MachineSnapshot start = TakeSnapshot();

    int steps = 0;
    while (RunStep() != StepResult::Stop) ASSERT_LT(++steps, 100);
    MachineSnapshot stepped = TakeSnapshot();

    RestoreSnapshot(start);
    RunUntilStop();
    ExpectSameState(TakeSnapshot(), stepped, "RunUntilStop against RunStep");
    EXPECT_EQ(PC, 4);
  }
}

}  // namespace
}  // namespace MACHINE_BUILD::machine_tests

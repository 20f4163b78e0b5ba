// Tests of stepping backwards: any run of recorded steps, undone step by
// step, gives back exactly the state it started from; steps that reach
// outside the machine stop the way back; the history keeps its limit.
#include "machine/History.h"
#include "machine/Debugger.h"

#include <fcntl.h>
#include <unistd.h>

#include <random>
#include <string>
#include <vector>

#include "services/Console.h"
#include "tests/machine/MachineTestSupport.h"

namespace MACHINE_BUILD::machine_tests {
namespace {

class History : public MachineFixture {
 protected:
  void SetUp() override {
    MachineFixture::SetUp();
    ClearHistory();
    // Printing instructions print somewhere harmless.
    ConsoleOutputDescriptor = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    OpenConsole();
  }
  void TearDown() override {
    ::close(ConsoleOutputDescriptor);
    ConsoleOutputDescriptor = 1;
    OpenConsole();
    ClearHistory();
    MachineFixture::TearDown();
  }
};

// Instructions left out of random programs: those that cannot be undone
// and the pauses.
bool LeftOut(std::int64_t value) {
  const Opcode op = DecodeChar(InstructionChar(static_cast<std::int32_t>(value)));
  return IsDataFileInstruction(op) || op == Opcode::InputLine || op == Opcode::Pause || op == Opcode::CharCodeA;
}

// A random image of 300 cells: every instruction that can be undone, with
// operands that mostly point back into the image, so that programs rewrite
// their own cells.
void PlaceRandomProgram(std::mt19937& random) { Place(0, RandomProgram(random, LeftOut, 300, 100000)); }

// PC, the word registers and the text registers: compared after every step
// on the way back (a whole memory per step would be slow in machine32).
struct Registers {
  std::int32_t Pc;
  Cell RegisterA, RegisterB, RegisterC;
  Text Primary, Secondary;
  bool operator==(const Registers&) const = default;
};

Registers TakeRegisters() { return {PC, A, B, C, PrimaryString, SecondaryString}; }

TEST_F(History, StepsUndoneOneByOneGiveBackEveryEarlierState) {
  std::mt19937 random(12345);
  for (int program = 0; program < 200; ++program) {
    SCOPED_TRACE("program " + std::to_string(program));
    ResetMachineState();
    ClearHistory();
    PlaceRandomProgram(random);
    const MachineSnapshot start = TakeSnapshot();

    // Forward, until the stop, a left-out instruction that the program made
    // itself, or 400 steps. Memory is kept whole halfway.
    std::vector<Registers> states;
    MachineSnapshot halfway;
    std::size_t halfwayAt = 0;
    while (states.size() < 400 && !LeftOut(ValueOf(MemoryAt(PC)))) {
      if (RecordedStep() == StepResult::Stop) break;
      states.push_back(TakeRegisters());
      if (states.size() == 200) {
        TakeSnapshot(halfway);
        halfwayAt = states.size();
      }
    }
    ASSERT_EQ(HistorySize(), states.size());

    // Back, one step at a time.
    for (std::size_t k = states.size(); k-- > 0;) {
      ASSERT_TRUE(TakeRegisters() == states[k]) << "before undoing step " << k + 1;
      if (halfwayAt != 0 && k + 1 == halfwayAt) ExpectSameState(TakeSnapshot(), halfway, "halfway back");
      ASSERT_EQ(StepBack(), UndoResult::Undone);
    }
    ExpectSameState(TakeSnapshot(), start, "after undoing every step");
    ASSERT_EQ(StepBack(), UndoResult::Empty);
  }
}

// The debugger's runs: K steps forward through the recording run loop
// (with random breakpoints and watches that stop it on the way) leave the
// state that K steps of the step protocol leave, and K steps back give back
// the start. K ends before the stop and before any left-out instruction
// the program makes, as the step protocol finds first.
TEST_F(History, RunsForwardMatchTheStepProtocolAndRunsBackUndoThem) {
  std::mt19937 random(777);
  std::uniform_int_distribution<std::uint64_t> stepCount(1, 600);
  std::uniform_int_distribution<std::uint32_t> cell(0, 299);
  std::uniform_int_distribution<int> markCount(0, 3);
  for (int program = 0; program < 200; ++program) {
    SCOPED_TRACE("program " + std::to_string(program));
    ResetMachineState();
    ResetDebugger();
    PlaceRandomProgram(random);
    const MachineSnapshot start = TakeSnapshot();

    // The step protocol first: K steps and the state they leave.
    const std::uint64_t wanted = stepCount(random);
    std::uint64_t steps = 0;
    while (steps < wanted && !LeftOut(ValueOf(MemoryAt(PC))) &&
           DecodeChar(InstructionChar(ValueOf(MemoryAt(PC)))) != Opcode::Stop) {
      RunStep();
      ++steps;
    }
    const MachineSnapshot expected = TakeSnapshot();

    // The same K steps forward, in runs, as a user continues from each stop.
    RestoreSnapshot(start);
    for (int i = markCount(random); i > 0; --i) SetBreakpoint(cell(random), true);
    for (int i = markCount(random); i > 0; --i) SetWatch(cell(random), true);
    std::uint64_t done = 0;
    for (int run = 0; run < 2000 && done < steps; ++run) done += RunForward(steps - done).Steps;
    ASSERT_EQ(done, steps);
    ExpectSameState(TakeSnapshot(), expected, "forward against the step protocol");

    std::uint64_t undone = 0;
    for (int run = 0; run < 2000 && undone < steps; ++run) {
      const DebugOutcome outcome = RunBackward(steps - undone);
      undone += outcome.Steps;
      if (outcome.Stop == DebugStop::Barrier || outcome.Stop == DebugStop::HistoryStart) break;
    }
    ASSERT_EQ(undone, steps);
    ExpectSameState(TakeSnapshot(), start, "after running back");
    EXPECT_EQ(RunBackward(1).Stop, DebugStop::HistoryStart);
  }
  ResetDebugger();
}

TEST_F(History, ADataFileStepOrConsoleInputStopsTheWayBack) {
  for (const std::int64_t barrier : {std::int64_t{'F'}, std::int64_t{'\\'}}) {
    SCOPED_TRACE(static_cast<char>(barrier));
    ResetMachineState();
    ClearHistory();
    // "\" reads a line from standard input: give it one.
    int input[2];
    ASSERT_EQ(::pipe(input), 0);
    ASSERT_EQ(::write(input[1], "x\n", 2), 2);
    ConsoleInputDescriptor = input[0];
    OpenConsole();
    Place(0, {'o', barrier, 0, 'o', 'o'});
    RecordedStep();
    RecordedStep();
    RecordedStep();
    RecordedStep();
    EXPECT_EQ(HistorySize(), 2u);
    EXPECT_EQ(StepBack(), UndoResult::Undone);
    EXPECT_EQ(StepBack(), UndoResult::Undone);
    EXPECT_EQ(Read(A), 1);     // the "o" before the barrier stays done
    EXPECT_EQ(StepBack(), UndoResult::Barrier);
    ConsoleInputDescriptor = 0;
    OpenConsole();
    ::close(input[0]);
    ::close(input[1]);
  }
}

TEST_F(History, KeepsTheLatestStepsUpToItsLimit) {
  // Cells of no instruction: every step only moves PC.
  const std::size_t steps = HistoryLimit + 3;
  for (std::size_t i = 0; i < steps; ++i) RecordedStep();
  EXPECT_EQ(HistorySize(), HistoryLimit);
  for (std::size_t i = 0; i < HistoryLimit; ++i) ASSERT_EQ(StepBack(), UndoResult::Undone);
  EXPECT_EQ(PC, static_cast<std::int32_t>(3 % MemorySize));
  EXPECT_EQ(StepBack(), UndoResult::Empty);
}

}  // namespace
}  // namespace MACHINE_BUILD::machine_tests

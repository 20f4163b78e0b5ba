// The browser build's compiled loops against the step protocol: loops run
// compiled end where the steps end, slices end at the same jumps, and code
// that rewrites itself (its opcodes, its operands, its jump targets) runs
// as the interpreter runs it.
#if MACHINE_WASM_LOOPS

#include <algorithm>
#include <climits>
#include <random>
#include <string>
#include <vector>

#include "machine/WasmCompiler.h"
#include "services/Console.h"
#include "tests/machine/MachineTestSupport.h"

namespace MACHINE_BUILD::machine_tests {
namespace {

// Cells laid out from a position.
struct Piece {
  std::int64_t At;
  std::vector<std::int64_t> Cells;
};

class CompiledLoops : public MachineFixture {
 protected:
  void SetUp() override {
    MachineFixture::SetUp();
    ResetCompiledLoops();
    OpenConsole();
    CaptureConsoleOutput(true);
  }
  void TearDown() override {
    CaptureConsoleOutput(false);
    TakeConsoleOutput();
    OpenConsole();
    ResetCompiledLoops();
    MachineFixture::TearDown();
  }

  // Whether the texts are short enough to go on with: a random program
  // that keeps doubling its text would fill the module's memory.
  static bool TextsAreShort() { return PrimaryString.size() + SecondaryString.size() < 100000; }

  // Every jump target is compiled at the first jump to it.
  static void CompileAtFirstJump() { std::fill(LoopHeat, LoopHeat + MemorySize, std::uint8_t{0xFF}); }

  // cells from 0 through the step protocol to the stop (at most 200,000
  // steps), then again in slices of budgets drawn from random, every jump
  // target compiled at its first jump: the same state and output. False
  // when the steps did not stop.
  static bool ExpectSameAsSteps(const std::vector<std::int64_t>& cells, std::mt19937& random,
                                std::uint64_t maxBudget) {
    ResetMachineState();
    Place(0, cells);
    TakeConsoleOutput();
    bool stopped = false;
    for (int step = 0; step < 200000 && !stopped && TextsAreShort(); ++step) stopped = RunStep() == StepResult::Stop;
    if (!stopped) return false;
    MachineSnapshot expected;
    TakeSnapshot(expected);
    const std::string expectedOutput = TakeConsoleOutput();

    ResetMachineState();
    Place(0, cells);
    CompileAtFirstJump();
    std::uniform_int_distribution<std::uint64_t> budgets(1, maxBudget);
    SliceResult result{};
    // The steps kept the texts short all along: a run whose texts grow
    // longer has gone wrong, and ends before it fills the module's memory.
    for (int slice = 0; slice < 2000000 && TextsAreShort(); ++slice) {
      result = RunSlice(budgets(random));
      if (result.End != SliceEnd::BudgetSpent) break;
    }
    EXPECT_EQ(result.End, SliceEnd::Stopped);
    MachineSnapshot now;
    TakeSnapshot(now);
    ExpectSameState(now, expected, "compiled loops against the steps");
    EXPECT_EQ(TakeConsoleOutput(), expectedOutput);
    EXPECT_EQ(LastCompiledLoopCounts().Failed, 0u) << "the host refused a compiled loop";
    return true;
  }
};

// A loop that stores, increments a cell and counts to 100 (100 fits every
// build). Its jumps go from cell 8 back to 3, paying for cells 0 to 8 the
// first time and 3 to 8 after that.
const std::vector<std::int64_t> StoringLoop = {
    'a',               // 0: A = 0
    '5', 100,          // 1: B = 100
    '<', 40,           // 3: M[40] = A
    'i', 41,           // 5: M[41] += 1
    'o', '!', 3,       // 7: A += 1; if A < B go to 3
    '_',               // 10
};

TEST_F(CompiledLoops, ALoopRunsCompiledAndSlicesEndAtTheSameJumps) {
  Place(0, StoringLoop);
  RunUntilStop();
  MachineSnapshot expected;
  TakeSnapshot(expected);
  ASSERT_EQ(CellAt(41), 100);

  std::vector<std::uint64_t> charges(99, 6);
  charges[0] = 9;
  // 13 and 19 leave the compiled loop exactly one cell more than a jump
  // costs: it pays for that jump and no more.
  for (std::uint64_t budget : {1u, 6u, 7u, 8u, 13u, 19u, 20u, 1000u, 1000000u}) {
    SCOPED_TRACE(budget);
    ResetMachineState();
    ResetCompiledLoops();
    Place(0, StoringLoop);
    CompileAtFirstJump();
    SliceResult result{};
    const int slices = RunSlicesToTheEnd(budget, 1000, result);
    EXPECT_EQ(result.End, SliceEnd::Stopped);
    EXPECT_EQ(slices, SlicesForCharges(budget, charges));
    MachineSnapshot now;
    TakeSnapshot(now);
    ExpectSameState(now, expected, "after the slices");
    if (budget > 6) {  // else no jump is ever paid for
      EXPECT_EQ(LastCompiledLoopCounts().Compiled, 1u);
      EXPECT_GE(LastCompiledLoopCounts().Entered, 1u);
    }
  }
}

// count instructions "#" copying cell 250 into cell 251.
std::vector<std::int64_t> CopyCells(int count) {
  std::vector<std::int64_t> cells;
  for (int i = 0; i < count; ++i) cells.insert(cells.end(), {'#', 250, 251});
  return cells;
}

// Programs that rewrite the code of their own loop as it runs, and loops
// whose shape is rare: longer than one function, at the end of memory.
struct RewritingCase {
  const char* Name;
  std::vector<Piece> Pieces;
};

TEST_F(CompiledLoops, CodeThatRewritesItselfRunsAsTheSteps) {
  const std::int64_t m = MemorySize;
  const std::vector<RewritingCase> cases = {
      // The loop copies cell 61 over its own first opcode, and from its
      // first pass on cell 61 holds "e": C counts up on the first two
      // passes, then down.
      {"an opcode of the running loop",
       {{0, {'a',               // 0: A = 0
             '5', 10,           // 1: B = 10
             'f',               // 3: C += 1 (then C -= 1)
             '#', 61, 3,        // 4: M[3] = M[61]
             '#', 60, 61,       // 7: M[61] = M[60]
             'o', '!', 3,       // 10: A += 1; if A < B go to 3
             '_'}},             // 13
        {60, {'e', 'f'}}}},
      // An operand rewritten on every pass, as the sieve does: "<" stores A
      // into the operand cell of the "i" after it, which counts cells 100
      // to 119 up once each.
      {"an operand of the running loop",
       {{0, {'4', 100,          // 0: A = 100
             '5', 120,          // 2: B = 120
             '<', 7,            // 4: M[7] = A
             'i', 0,            // 6: M[M[7]] += 1
             'o', '!', 4,       // 8: A += 1; if A < B go to 4
             '_'}}}},           // 11
      // A forward jump inside the loop whose target the loop stores: 8,
      // then 9, 10 and 11, so that it lands on fewer "f" every pass.
      {"the target of a forward jump",
       {{0, {'4', 8,            // 0: A = 8
             '5', 12,           // 2: B = 12
             '<', 7,            // 4: M[7] = A
             'j', 0,            // 6: go to M[7]
             'f', 'f', 'f',     // 8: C += 1, three times
             'o', '!', 4,       // 11: A += 1; if A < B go to 4
             '_'}}}},           // 14
      // A loop too long for one function, whose forward jump skips the
      // copies while A < 3 and lands past where the function ends.
      {"a forward jump past the end of the function",
       {{0, {'a',               // 0: A = 0
             'j', 3,            // 1: into the loop
             '5', 3,            // 3: B = 3
             '!', 188}},        // 5: if A < B go to 188
        {7, CopyCells(60)},     // 7 to 186: M[251] = M[250], 60 times
        {187, {'f',             // 187: C += 1
               'o',             // 188: A += 1
               '5', 8,          // 189: B = 8
               '!', 3,          // 191: if A < B go round
               '_'}},           // 193
        {250, {7}}}},
      // A loop in the last cells of memory: its last instruction ends at
      // the end, and PC wraps to 0, where A > B now leads to the stop.
      {"a loop at the end of memory",
       {{0, {'?', 6,            // 0: if A > B go to 6
             '5', 50,           // 2: B = 50
             'j', m - 6,        // 4: go to the loop
             '_'}},             // 6
        {m - 6, {'o', '!', m - 6,  // A += 1; if A < B go round
                 'f', '4', 60}}}},  // C += 1; A = 60; PC wraps to 0
  };
  std::mt19937 random(7);
  for (const RewritingCase& c : cases) {
    SCOPED_TRACE(c.Name);
    std::vector<std::int64_t> cells(static_cast<std::size_t>(MemorySize), 0);
    for (const Piece& piece : c.Pieces) {
      for (std::size_t k = 0; k < piece.Cells.size(); ++k) cells[Wrapped(piece.At + static_cast<std::int64_t>(k))] = piece.Cells[k];
    }
    for (std::uint64_t maxBudget : {5u, 100u, 100000u}) {
      EXPECT_TRUE(ExpectSameAsSteps(cells, random, maxBudget)) << "the steps did not stop";
    }
    EXPECT_GT(LastCompiledLoopCounts().Entered, 0u);
  }
}

// Values that pass the largest or smallest a cell keeps inside a compiled
// loop wrap as the interpreter's do, before the next instruction compares
// them.
TEST_F(CompiledLoops, ValuesWrapAsTheCellsKeepThem) {
  const std::int64_t largest = CellBits == 32 ? INT32_MAX : (std::int64_t{1} << CellBits) - 1;
  const std::int64_t smallest = CellBits == 32 ? INT32_MIN : 0;
  struct WrapCase {
    const char* Name;
    char Step;             // the instruction that wraps A
    std::int64_t From, To; // A before, and what it wraps to
  };
  const WrapCase cases[] = {
      {"an increment past the largest value", 'o', largest, smallest},
      {"a decrement below the smallest value", 'n', smallest, largest},
  };
  std::mt19937 random(11);
  for (const WrapCase& c : cases) {
    SCOPED_TRACE(c.Name);
    const std::vector<std::int64_t> cells = {
        '4', c.From,    // 0: A = the value before
        '5', c.To,      // 2: B = the value it wraps to
        'j', 6,         // 4: into the loop at 6
        c.Step,         // 6: A wraps
        '=', 11,        // 7: if A = B go to 11
        'f', '_',       // 9: C += 1, stop
        'e', '_',       // 11: C -= 1, stop
    };
    ASSERT_TRUE(ExpectSameAsSteps(cells, random, 1000));
    EXPECT_EQ(Read(C), Stored(-1));
  }
}

// Random programs of every instruction but the console's, the pauses and
// data files (whose output could fill the module's memory, or which wait),
// operands mostly pointing into them, run in slices of random budgets with
// every target compiled at its first jump: each that stops under the step
// protocol ends in the same state.
TEST_F(CompiledLoops, RandomProgramsAgreeWithTheSteps) {
  const auto leftOut = [](std::int64_t value) {
    const Opcode op = DecodeChar(InstructionChar(static_cast<std::int32_t>(value)));
    return (op != Opcode::None && InfoOf(op).Family == InstructionFamily::Console) || op == Opcode::Pause ||
           op == Opcode::CharCodeA || IsDataFileInstruction(op);
  };
  std::mt19937 random(2026);
  int compared = 0;
  std::uint64_t compiled = 0;  // loops made, all programs
  for (int program = 0; program < 400; ++program) {
    SCOPED_TRACE(program);
    const std::vector<std::int64_t> cells = RandomProgram(random, leftOut, 200, 1000);
    // A program that makes a left-out instruction and runs it is not
    // compared.
    ResetMachineState();
    Place(0, cells);
    bool comparable = true;
    bool stopped = false;
    for (int step = 0; step < 200000 && comparable && !stopped && TextsAreShort(); ++step) {
      comparable = !leftOut(ValueOf(Memory[PC]));
      stopped = comparable && RunStep() == StepResult::Stop;
    }
    if (!stopped) continue;
    ResetCompiledLoops();
    ASSERT_TRUE(ExpectSameAsSteps(cells, random, program % 2 == 0 ? 50 : 1000000));
    if (HasFailure()) break;
    ++compared;
    compiled += LastCompiledLoopCounts().Compiled;
  }
  EXPECT_GT(compared, 40);
  EXPECT_GT(compiled, 40u);
}

}  // namespace
}  // namespace MACHINE_BUILD::machine_tests

#endif  // MACHINE_WASM_LOOPS

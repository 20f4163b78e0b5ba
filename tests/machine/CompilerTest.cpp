// The compiled run loop against the step protocol on whole programs: code
// that rewrites its own operands, opcodes, jump targets and the instruction
// running, a data-file read over compiled code, instructions and straight
// runs across the end of memory, regions longer than one compilation, and
// the bound on how often rewritten code is recompiled. Then the tiers: the
// compiler's work bounded by the interpreted work on programs that rewrite
// themselves (fixed patterns and random loops), code memory bounded, and a
// run under an address-space limit that goes on in the interpreter.
#if MACHINE_JIT

#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <utility>
#include <vector>

#if !defined(_WIN32)
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include "machine/Compiler.h"
#include "tests/machine/MachineTestSupport.h"
#include "tests/machine/SelfModifyingLoops.h"

namespace MACHINE_BUILD::machine_tests {
namespace {

namespace fs = std::filesystem;

// The machine tests run the compiled run loop eager: each position
// compiled where the run first reaches it, without a budget, so that small
// programs, and every instruction test (MachineFixture::ExecuteOne), run
// compiled code. The cases of the tiers below set the tuning they test.
constexpr CompilerTuning EagerTuning{0, 1, 0, std::size_t{32} << 20};
[[maybe_unused]] const bool EagerForTheTests = (SetCompilerTuning(EagerTuning), true);

// Cells laid out from a position.
struct Piece {
  std::int64_t At;
  std::vector<std::int64_t> Cells;
};

struct ProgramCase {
  const char* Name;
  std::int64_t Start;
  std::vector<Piece> Pieces;
  // At most this many discards of all code in the compiled run.
  std::uint64_t MaxDiscards;
};

class CompiledRun : public MachineFixture {
 protected:
  static void LayOut(const ProgramCase& program) {
    ResetMachineState();
    for (const Piece& piece : program.Pieces) Place(piece.At, piece.Cells);
    PC = static_cast<std::int32_t>(Wrapped(program.Start));
  }

  // The program through RunStep to its stop, then again from the same
  // start through RunCompiled: the same end state.
  static void ExpectSameRun(const ProgramCase& program) {
    SCOPED_TRACE(program.Name);
    LayOut(program);
    int steps = 0;
    while (RunStep() != StepResult::Stop) ASSERT_LT(++steps, 1000000) << "no stop";
    const MachineSnapshot stepped = TakeSnapshot();
    LayOut(program);
    RunCompiled();
    ExpectSameState(TakeSnapshot(), stepped, "RunCompiled against RunStep");
    EXPECT_LE(LastCompiledRunCounts().Discards, program.MaxDiscards);
    EXPECT_GE(LastCompiledRunCounts().Regions, 1u);
  }
};

const std::int64_t Last = MemorySize - 1;

TEST_F(CompiledRun, SelfModifyingProgramsAgreeWithTheSteps) {
  const ProgramCase cases[] = {
      // "<" patches the operand of "i" on every pass: cells 40 to 44 are
      // counted once each. After two discards the operand is read as the
      // code runs, and nothing is recompiled any more.
      {"an operand patched on each pass", 0,
       {{0, {'5', 45, '4', 40, '<', 8, 'o', 'i', 0, 'N', 4, '_'}}}, 2},
      // "#" copies into the opcode that the loop jumps back to, from a pair
      // of spares that "S" swaps: the head alternates between "f" and "z".
      // After a few discards the head is left to the interpreter.
      {"an opcode the loop jumps back to", 0,
       {{0, {'5', 20, 'c', 'f', 'S', 50, 51, '#', 50, 3, 'i', 60, '>', 60, 'N', 3, '_'}},
        {50, {'z', 'f'}}},
       3},
      // The same opcode written back on every pass changes nothing.
      {"an opcode rewritten with itself", 0,
       {{0, {'5', 20, 'c', 'f', '#', 50, 3, 'i', 60, '>', 60, 'N', 3, '_'}}, {50, {'f'}}}, 0},
      // "<" writes the stop into its own opcode cell, then the jump comes
      // back to it.
      {"a store into the instruction running", 0, {{0, {'4', '_', '<', 2, 'j', 2}}}, 1},
      // "<" writes the stop over the next instruction, compiled with it.
      {"a store into the next instruction", 0, {{0, {'4', '_', '<', 4, 'o', '_'}}}, 1},
      // A jump target rewritten before the jump runs.
      {"a jump target rewritten", 0, {{0, {'4', 10, '<', 5, 'j', 6, '_'}}, {10, {'f', '_'}}}, 1},
      // "S" swaps the target of a jump on every pass between two blocks;
      // the target is then read as the jump runs.
      {"a jump target swapped on each pass", 0,
       {{0, {'5', 10, '>', 60, 'N', 7, '_', 'i', 60, 'S', 13, 70, 'j', 30}},
        {30, {'i', 61, 'j', 2}},
        {40, {'i', 62, 'j', 2}},
        {70, {40}}},
       3},
      // "i" counts its own operand cell up: the address it increments
      // moves on each pass.
      {"an instruction that increments its own operand", 0,
       {{0, {'5', 5, 'a', 'i', 4, 'o', 'N', 3, '_'}}}, 3},
      // "d" turns the opcode of a later instruction into another one:
      // "p" - 1 is "o", in a cell of the same straight run.
      {"a decrement that makes an instruction", 0, {{0, {'d', 3, 'a', 'p', '_'}}}, 1},
      // Text instructions in a loop, called from compiled code with the
      // registers handed over once for each straight run of them: two,
      // then five.
      {"a short run of text instructions", 0, {{0, {'5', 20, 'a', ':', '1', 'o', 'N', 3, '_'}}}, 0},
      {"a long run of text instructions", 0, {{0, {'5', 20, 'a', ':', '1', ':', '2', '.', 'o', 'N', 3, '_'}}}, 0},
      // Appends of each register, the characters' and the numbers', calls
      // of their helpers with the register's value, after a text
      // instruction that sets C through the machine state ("9", the
      // length): the text grows through many allocations.
      {"appends of each register as the text grows", 0,
       {{0, {'5', 200, 'a', 'o', ':', '.', '9', ',', '1', '2', '3', 'N', 3, '_'}}}, 0},
      // Straight runs of appends of registers' characters, one call each:
      // the three registers in one run ("9" puts the text's length in C),
      // a run longer than one call takes (70 appends of A), and a run
      // whose second append "#" turns into another on the first pass.
      {"a straight run of appends of each register's character", 0,
       {{0, {'5', 200, 'a', 'o', '9', ':', '.', ',', ':', ',', '.', 'N', 3, '_'}}}, 0},
      {"a run of appends longer than one call takes", 0,
       {{0, {'5', 30, 'a', 'o'}}, {4, std::vector<std::int64_t>(70, ':')}, {74, {'N', 3, '_'}}}, 0},
      {"an append in a run rewritten", 0,
       {{0, {'5', 20, 'a', 'o', ':', ':', ':', ':', '#', 50, 5, 'N', 3, '_'}}, {50, {'.'}}}, 2},
      // A run of appends that goes on at cell 0.
      {"a run of appends across the end of memory", Last - 3,
       {{Last - 3, {'o', ':', ':', '.'}}, {0, {':', ',', '_'}}}, 0},
      // The last cell holds ">", whose operand is cell 0: interpreted.
      {"an instruction across the end of memory", Last - 2,
       {{Last - 2, {'o', 'o', '>'}}, {0, {50, '_'}}, {50, {9}}}, 0},
      // A jump in the last cell, its target in cell 0.
      {"a jump across the end of memory", Last - 1, {{Last - 1, {'f', 'j'}}, {0, {20}}, {20, {'u', '_'}}}, 0},
      // A straight run that goes on at cell 0.
      {"a straight run across the end of memory", Last - 1, {{Last - 1, {'o', 'f'}}, {0, {'u', '_'}}}, 0},
      // A loop over the last cells: "N" in the last cell has its operand
      // in cell 0 and falls through to cell 1.
      {"a loop across the end of memory", 2,
       {{Last - 2, {'o', 'f', 'N'}}, {0, {Last - 2, '_', '5', 9, 'j', Last - 2}}}, 0},
  };
  for (const ProgramCase& program : cases) ExpectSameRun(program);
}

// A straight run longer than one region is compiled in pieces.
TEST_F(CompiledRun, LongStraightRuns) {
  const std::int64_t length = std::min<std::int64_t>(MemorySize - 8, 5000);
  std::vector<std::int64_t> cells;
  for (std::int64_t i = 0; i < length; ++i) cells.push_back(i % 3 == 0 ? 'o' : i % 3 == 1 ? 'u' : 'x');
  cells.push_back('_');
  ExpectSameRun({"a long straight run", 0, {{0, cells}}, 0});
}

// Arithmetic of every kind in a loop, on values that wrap in each build.
TEST_F(CompiledRun, ArithmeticLoop) {
  ExpectSameRun({"arithmetic", 0,
                 {{0, {'>', 90, '5', 77, '*', 'z', '5', 13, '+', '(', 90,  // x = x * 77 + 13
                       'z', '5', 7, '/', '%', 'l', 'r', 'm', '-', 'O', '&', 'X', 'A', 'B', 'C', 'v', '(', 92,
                       'x', '/', '%', 'n', 't', 'e', 'L', 92, 'R', 93, '(', 93,  // by x: 0 and negative too
                       'i', 91, '>', 91, '5', 60, 'N', 0, '_'}},
                  {90, {1}}},
                 0});
}

// "P" reads 256 cells from a data file over code compiled before it: the
// code that runs after it is the file's. In machine8 the read covers all
// of memory, so the file's last cells hold the first cells of the program.
TEST_F(CompiledRun, DataFileReadOverCompiledCode) {
  const fs::path old = fs::current_path();
  const fs::path work = fs::temp_directory_path() / ("machine-compiler-" + std::to_string(CellBits) + "-" +
                                                     std::to_string(std::random_device()()));
  fs::remove_all(work);
  fs::create_directories(work / "Data");
  fs::current_path(work);
  std::vector<std::int64_t> fileCells(256, 0);
  fileCells[0] = 'f';
  fileCells[1] = 'f';
  fileCells[2] = '_';
  fileCells[252] = 'F';
  fileCells[253] = 1;
  fileCells[254] = 'P';
  fileCells[255] = 4;
  {
    std::ofstream out(work / "Data" / "1.dat", std::ios::binary);
    for (std::int64_t cell : fileCells) {
      for (int k = 0; k < CellBytes; ++k) out.put(static_cast<char>((static_cast<std::uint32_t>(cell) >> (8 * k)) & 0xFF));
    }
  }
  ExpectSameRun({"P over compiled code", 0, {{0, {'F', 1, 'P', 4, 'o', 'o', '_'}}}, 1});
  EXPECT_EQ(CellAt(4), 'f');
  ResetMachineState();
  fs::current_path(old);
  fs::remove_all(work);
}

// Random programs over the first 256 cells, of instructions that neither
// wait nor touch files or the console, operands that mostly point into
// them:
// each that stops within 5,000 steps ends in the same state compiled.
TEST_F(CompiledRun, RandomProgramsAgreeWithTheSteps) {
  const char alphabet[] = "><){(456#Sxyz" "Yabconutfeid" "LRj?!=NABCO&X+-*/%vlrm~s:.,123@0UVW789`'_";
  std::mt19937 random(19);
  int compared = 0;
  // Fewer in the large builds, where a snapshot is 65,536 or 1,048,576 cells.
  const int programs = ForThisBuild(3000, 1500, 400);
  for (int program = 0; program < programs; ++program) {
    ResetMachineState();
    for (int i = 0; i < 256; ++i) {
      const std::uint32_t pick = random() % 16;
      std::int64_t value;
      if (pick < 9) {
        value = alphabet[random() % (sizeof alphabet - 1)];
      } else if (pick < 15) {
        value = static_cast<std::int64_t>(random() % 256);
      } else {
        value = static_cast<std::int32_t>(random());
      }
      Memory[Wrapped(i)] = AsCell(value);
    }
    const MachineSnapshot start = TakeSnapshot();
    bool stopped = false;
    for (int step = 0; step < 5000 && !stopped; ++step) {
      // A run that would reach the console, a pause or a data file is
      // left out (the compiled run takes the same path).
      const Opcode op = DecodeChar(InstructionChar(ValueOf(Memory[PC])));
      if (op != Opcode::None && (InfoOf(op).Family == InstructionFamily::Console ||
                                 InfoOf(op).Family == InstructionFamily::DataFile || op == Opcode::Pause ||
                                 op == Opcode::CharCodeA)) {
        break;
      }
      stopped = RunStep() == StepResult::Stop;
      if (PrimaryString.size() > 10000) break;
    }
    if (!stopped) continue;
    const MachineSnapshot stepped = TakeSnapshot();
    RestoreSnapshot(start);
    RunCompiled();
    SCOPED_TRACE(program);
    ExpectSameState(TakeSnapshot(), stepped, "RunCompiled against RunStep");
    if (HasFailure()) break;
    ++compared;
  }
  EXPECT_GT(compared, programs / 10);
}

// A program that rewrites an opcode with a new value on every pass ends
// up with code for both opcodes in that cell: the discards stop after a
// few, and the passes after them run compiled, not step by step.
TEST_F(CompiledRun, RewrittenCodeIsNotRecompiledForever) {
  const ProgramCase program{"an opcode rewritten 200 times", 0,
                            {{0, {'5', 200, 'c', 'f', 'S', 50, 51, '#', 50, 3, 'i', 60, '>', 60, 'N', 3, '_'}},
                             {50, {'z', 'f'}}},
                            3};
  ExpectSameRun(program);
  EXPECT_FALSE(LastCompiledRunCounts().EndedInInterpreter);
  EXPECT_LT(LastCompiledRunCounts().InterpretedSteps, 20u);
}

// What costs compiled code a call into the compiler on every pass stops
// after a bounded number of passes: a store that leaves the value compiled
// code relies on as it was (the cell is then read as the code runs, after
// one discard), and an instruction compiled code leaves to one step of the
// interpreter ("S" over its own opcode: the position is then left to the
// interpreter's slices).
TEST_F(CompiledRun, CallsFromCompiledCodeStop) {
  const std::int64_t passes = ForThisBuild(120, 1000, 1000);
  // "(" stores C, 7, into the operand of the "6" that set it.
  ExpectSameRun({"a value stored over itself", 0, {{0, {'5', passes, '6', 7, '(', 3, 'o', 'N', 2, '_'}}}, 1});
  EXPECT_EQ(LastCompiledRunCounts().Discards, 1u);
  // "S" swaps its own opcode with another "S".
  ExpectSameRun({"an instruction stepped by the interpreter", 0,
                 {{0, {'5', passes, 'S', 2, 20, 'o', 'N', 2, '_'}}, {20, {'S'}}}, 3});
  EXPECT_LT(LastCompiledRunCounts().InterpretedSteps, 200u);
}

// --- the tiers ---------------------------------------------------------------

// The compiled run loop as the programs run it (the default tuning).
class TieredRun : public MachineFixture {
 protected:
  void SetUp() override {
    MachineFixture::SetUp();
    SetCompilerTuning(DefaultCompilerTuning());
  }
  void TearDown() override {
    SetCompilerTuning(EagerTuning);
    MachineFixture::TearDown();
  }

  static void LayOut(const std::vector<Piece>& pieces, std::int64_t start) {
    ResetMachineState();
    for (const Piece& piece : pieces) Place(piece.At, piece.Cells);
    PC = static_cast<std::int32_t>(Wrapped(start));
  }

  // The program through the interpreter's run loop, then through
  // RunCompiled: the same end state. The compiled run's counts.
  static CompiledRunCounts ExpectSameAsInterpreter(const std::vector<Piece>& pieces, std::int64_t start) {
    LayOut(pieces, start);
    RunUntilStop();
    const MachineSnapshot interpreted = TakeSnapshot();
    LayOut(pieces, start);
    RunCompiled();
    ExpectSameState(TakeSnapshot(), interpreted, "RunCompiled against RunUntilStop");
    return LastCompiledRunCounts();
  }
};

// The patterns that made the compiled run loop many times slower than the
// interpreter, each with the cells it runs through: the compiler's work
// stays within the budget those cells pay for, and its code memory within
// one block (2 MiB).
TEST_F(TieredRun, CompilingNeverCostsMoreThanTheBudget) {
  const std::uint64_t cellCost = DefaultCompilerTuning().CellCost;
  const std::int64_t size = MemorySize;
  struct Pattern {
    const char* Name;
    std::vector<Piece> Pieces;
    std::int64_t CellsRun;
  };
  // A loop that stores "o" into a fresh cell ahead on each pass, then runs
  // through the empty cells to the end of memory and round to its head:
  // each store broke the code compiled for the walk.
  const std::int64_t stormPasses = ForThisBuild(100, 300, 6);
  const std::int64_t ahead = ForThisBuild(100, 1000, 1000);
  // One pass through empty memory to a stop in the last cell.
  // A jump whose target moves on by one cell each pass, into the empty
  // cells before the end of memory: it lands on a new cell every pass.
  const std::int64_t movingPasses = ForThisBuild(200, 300, 6);
  const Pattern patterns[] = {
      {"stores ahead, then a walk to the end of memory",
       {{0, {'4', 'o', '<', ahead, 'i', 3, 'd', 16, '>', 16, 'b', '=', 15, 'j', 17, '_', stormPasses}}},
       stormPasses * size},
      {"one pass through empty memory", {{size - 1, {'_'}}}, size},
      {"a jump target that moves on each pass",
       {{0, {'d', 12, '>', 12, 'b', '=', 11, 'i', 10, 'j', 20, '_', movingPasses}}},
       movingPasses * size},
  };
  for (const Pattern& pattern : patterns) {
    SCOPED_TRACE(pattern.Name);
    const CompiledRunCounts counts = ExpectSameAsInterpreter(pattern.Pieces, 0);
    EXPECT_LE(counts.CompiledCells * cellCost, static_cast<std::uint64_t>(pattern.CellsRun));
    EXPECT_LE(counts.CodeMemoryHeld, std::uint64_t{2} << 20);
    EXPECT_FALSE(counts.EndedInInterpreter);
  }
}

// A tight loop that runs long is compiled, and then runs compiled: the
// slices of the interpreter run through a small part of its cells. Two
// loops nested, since machine8 counts to 127 only; there slices are
// shorter and a compiled cell costs less, or the loop would end before it
// had paid for one.
TEST_F(TieredRun, AHotLoopRunsCompiled) {
  CompilerTuning tuning = DefaultCompilerTuning();
  tuning.SliceCells = ForThisBuild<std::uint64_t>(256, tuning.SliceCells, tuning.SliceCells);
  tuning.CellCost = ForThisBuild<std::uint64_t>(16, tuning.CellCost, tuning.CellCost);
  SetCompilerTuning(tuning);
  const std::int64_t inner = ForThisBuild(100, 1000, 1000);
  const std::int64_t outer = ForThisBuild(100, 1000, 1000);
  const CompiledRunCounts counts = ExpectSameAsInterpreter(
      {{0, {'5', inner, 'a', 'o', 'N', 3, 'd', 16, '>', 16, 'b', 'N', 0, '_'}}, {16, {outer}}}, 0);
  EXPECT_GE(counts.Regions, 1u);
  EXPECT_LT(counts.BudgetCells, static_cast<std::uint64_t>(2 * inner * outer / 4));
}

// Random loops that rewrite their opcodes, operands and jump targets as
// they run (SelfModifyingLoops.h): each that stops within the steps
// allowed ends as the steps leave it, through the default tiers and
// through an eager tuning that compiles nearly everything; the default
// tiers compile at most one cell for each CellCost cells run (an
// instruction is at most three cells, so three times the steps bound the
// cells run). The budget is a count, not a time.
TEST_F(TieredRun, RandomSelfModifyingLoopsAgreeAndStayInBudget) {
  std::mt19937 random(26);
  const int programs = ForThisBuild(160, 120, 40);
  const std::int64_t targetCells = ForThisBuild(20000, 40000, 40000);
  const int stepLimit = 150000;
  const CompilerTuning tunings[] = {DefaultCompilerTuning(), {1, 64, 8, std::size_t{32} << 20}};
  int compared = 0;
  std::uint64_t compiledCells = 0;  // at the low cost
  for (int program = 0; program < programs; ++program) {
    const self_modifying_loops::Program loop = self_modifying_loops::RandomLoop(random, MemorySize, targetCells);
    SCOPED_TRACE(testing::Message() << "program " << program << " (" << loop.Shape << ")");
    ResetMachineState();
    for (const auto& [position, value] : loop.Cells) Memory[Wrapped(position)] = AsCell(value);
    PC = static_cast<std::int32_t>(Wrapped(loop.Start));
    const MachineSnapshot start = TakeSnapshot();
    bool stopped = false;
    std::uint64_t steps = 0;
    for (; steps < stepLimit && !stopped; ++steps) {
      // A run that would reach the console, a pause or a data file is
      // left out.
      const Opcode op = DecodeChar(InstructionChar(ValueOf(Memory[PC])));
      if (op != Opcode::None && (CallsServices(op) || IsDataFileInstruction(op)) && op != Opcode::Power &&
          InfoOf(op).Family != InstructionFamily::TextRegister) {
        break;
      }
      stopped = RunStep() == StepResult::Stop;
      if (PrimaryString.size() > 10000) break;
    }
    if (!stopped) continue;
    const MachineSnapshot stepped = TakeSnapshot();
    for (const CompilerTuning& tuning : tunings) {
      SetCompilerTuning(tuning);
      RestoreSnapshot(start);
      RunCompiled();
      ExpectSameState(TakeSnapshot(), stepped, "RunCompiled against RunStep");
      const CompiledRunCounts counts = LastCompiledRunCounts();
      EXPECT_LE(counts.CompiledCells * tuning.CellCost, 3 * steps);
      if (tuning.CellCost != DefaultCompilerTuning().CellCost) compiledCells += counts.CompiledCells;
    }
    SetCompilerTuning(DefaultCompilerTuning());
    if (HasFailure()) break;
    ++compared;
  }
  EXPECT_GT(compared, programs / 3);
  // The loops are too short to pay for code at the default cost; at the
  // low cost they are compiled.
  EXPECT_GT(compiledCells, 0u);
}

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define MACHINE_TEST_ADDRESS_SANITIZER 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define MACHINE_TEST_ADDRESS_SANITIZER 1
#endif

#if !defined(_WIN32) && !defined(MACHINE_TEST_ADDRESS_SANITIZER)
// Bytes of address space the process holds now.
std::uint64_t AddressSpaceNow() {
  std::ifstream statm("/proc/self/statm");
  std::uint64_t pages = 0;
  statm >> pages;
  return pages * static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
}

// Under an address-space limit a little above what the process holds, the
// compiler runs out of memory at one point or another (code blocks, the
// assembler, its lists): the run goes on in the interpreter and ends as
// the interpreter ends it. Each limit runs in a child process.
TEST_F(TieredRun, OutOfMemoryGoesOnInTheInterpreter) {
  // Code made again and again: a store ahead into the cells of a walk back
  // to the head, compiled eagerly.
  const std::int64_t back = 17 + ForThisBuild(200, 5000, 5000);
  const std::vector<Piece> pieces{
      {0, {'4', 'o', '<', ForThisBuild(100, 1000, 1000), 'i', 3, 'd', 16, '>', 16, 'b', '=', 15, 'j', 17, '_', 50}},
      {back, {'j', 0}}};
  LayOut(pieces, 0);
  RunUntilStop();
  const MachineSnapshot expected = TakeSnapshot();
  SetCompilerTuning(EagerTuning);
  LayOut(pieces, 0);
  RunCompiled();  // the compiler's tables made before the limit
  // And the sliced loop's dispatch table, which its first call makes (as
  // the first slice of a program's run does, before any code is compiled):
  // a run that compiled everything eagerly has not called it yet.
  LayOut(pieces, 0);
  RunSlice(1);
  // But not the block of code memory that a process keeps from one run to
  // the next: a run under a cap smaller than a block gives it back.
  SetCompilerTuning({EagerTuning.HotAfter, EagerTuning.SliceCells, EagerTuning.CellCost, 0});
  LayOut(pieces, 0);
  RunCompiled();
  EXPECT_EQ(LastCompiledRunCounts().Regions, 0u);
  SetCompilerTuning(EagerTuning);
  int ranOut = 0;
  for (const std::uint64_t margin : {std::uint64_t{0}, std::uint64_t{64} << 10, std::uint64_t{1} << 20,
                                     std::uint64_t{5} << 19, std::uint64_t{3} << 20, std::uint64_t{6} << 20}) {
    SCOPED_TRACE(testing::Message() << "margin " << margin);
    LayOut(pieces, 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      const rlimit limit{AddressSpaceNow() + margin, AddressSpaceNow() + margin};
      ::setrlimit(RLIMIT_AS, &limit);
      RunCompiled();
      // Compared without allocating: memory may be short here.
      bool same = PC == expected.Pc && A == expected.RegisterA && B == expected.RegisterB &&
                  C == expected.RegisterC;
      for (std::int64_t i = 0; i < MemorySize && same; ++i) same = Memory[i] == expected.Cells[static_cast<std::size_t>(i)];
      ::_exit(!same ? 1 : LastCompiledRunCounts().EndedInInterpreter ? 2 : 0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << "status " << status;
    EXPECT_NE(WEXITSTATUS(status), 1) << "a different end state";
    if (WEXITSTATUS(status) == 2) ++ranOut;
  }
  EXPECT_GE(ranOut, 1);
}
#endif

}  // namespace
}  // namespace MACHINE_BUILD::machine_tests

#endif  // MACHINE_JIT

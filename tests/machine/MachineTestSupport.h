// Shared fixture of the machine tests: a clean machine, programs laid out
// from a list of cells, one instruction run through every execution path,
// and the column of a per-build table that belongs to this build.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <random>
#include <string>
#include <vector>

#include "builds/Build.h"
#include "driver/MachineState.h"
#include "machine/Execute.h"
#if MACHINE_JIT
#include "machine/Compiler.h"
#endif
#include "machine/Instructions.h"
#if MACHINE_WASM_LOOPS
#include "machine/WasmCompiler.h"
#endif
#include "tests/PerBuild.h"

namespace MACHINE_BUILD::machine_tests {

// The bytes of one data-file cell in this build.
inline constexpr int CellBytes = DataFileWidth / 8;

// A memory position reduced into memory.
inline std::uint32_t Wrapped(std::int64_t position) {
  return static_cast<std::uint32_t>(position) & (static_cast<std::uint32_t>(MemorySize) - 1);
}

// A value as a cell keeps it: the low CellBits bits.
inline Cell AsCell(std::int64_t value) {
  return static_cast<Cell>(static_cast<std::uint32_t>(value));
}

// The value of a cell or register as the machine reads it.
inline std::int64_t Read(Cell cell) { return static_cast<std::int64_t>(cell); }

// What storing value leaves, as read.
inline std::int64_t Stored(std::int64_t value) { return Read(AsCell(value)); }

// Cell codes of the characters of an ASCII text.
inline std::vector<std::int64_t> CellsOf(const char* text) {
  std::vector<std::int64_t> cells;
  for (const char* c = text; *c != 0; ++c) cells.push_back(static_cast<unsigned char>(*c));
  return cells;
}

// Lays cells out from position at on; characters give their codes.
inline void Place(std::int64_t at, std::initializer_list<std::int64_t> cells) {
  for (std::int64_t value : cells) Memory[Wrapped(at++)] = AsCell(value);
}
inline void Place(std::int64_t at, const std::vector<std::int64_t>& cells) {
  for (std::int64_t value : cells) Memory[Wrapped(at++)] = AsCell(value);
}

inline std::int64_t CellAt(std::int64_t position) { return Read(Memory[Wrapped(position)]); }

// How many slices of budget a run takes whose jumps cost charges, in order:
// a slice ends at the first jump that what is left of its budget cannot pay
// for in full, and the next slice starts on a whole budget.
inline int SlicesForCharges(std::uint64_t budget, const std::vector<std::uint64_t>& charges) {
  int slices = 1;
  std::uint64_t left = budget;
  for (std::uint64_t charge : charges) {
    if (charge >= left) {
      ++slices;
      left = budget;
    } else {
      left -= charge;
    }
  }
  return slices;
}

// Runs slices of budget from PC until the run ends otherwise (at most
// limit slices); how many, the last one's end in last.
inline int RunSlicesToTheEnd(std::uint64_t budget, int limit, SliceResult& last) {
  int slices = 0;
  do {
    last = RunSlice(budget);
    ++slices;
  } while (last.End == SliceEnd::BudgetSpent && slices < limit);
  return slices;
}

// count random cells for a program that rewrites itself: instruction
// characters of every instruction leftOut does not refuse (6 in 10),
// positions below count (3 in 10), so that operands mostly point back into
// the program, and numbers between -spread and spread (1 in 10). No cell,
// operand or not, holds a refused instruction once stored.
template <typename LeftOut>
std::vector<std::int64_t> RandomProgram(std::mt19937& random, LeftOut leftOut, int count, std::int64_t spread) {
  std::u16string alphabet;
  for (const InstructionInfo& info : InstructionTable) {
    if (!leftOut(info.Character)) alphabet += info.Character;
  }
  std::uniform_int_distribution<int> kind(0, 9);
  std::uniform_int_distribution<std::size_t> letter(0, alphabet.size() - 1);
  std::uniform_int_distribution<std::int64_t> position(0, count - 1);
  std::uniform_int_distribution<std::int64_t> any(-spread, spread);
  std::vector<std::int64_t> cells(static_cast<std::size_t>(count));
  for (std::int64_t& cell : cells) {
    const int k = kind(random);
    do {
      cell = k < 6 ? alphabet[letter(random)] : k < 9 ? position(random) : any(random);
    } while (leftOut(Stored(cell)));
  }
  return cells;
}

inline void ExpectSameState(const MachineSnapshot& actual, const MachineSnapshot& expected,
                            const char* what) {
  SCOPED_TRACE(what);
  EXPECT_EQ(actual.Pc, expected.Pc);
  EXPECT_EQ(Read(actual.RegisterA), Read(expected.RegisterA));
  EXPECT_EQ(Read(actual.RegisterB), Read(expected.RegisterB));
  EXPECT_EQ(Read(actual.RegisterC), Read(expected.RegisterC));
  EXPECT_TRUE(actual.Primary == expected.Primary);
  EXPECT_TRUE(actual.Secondary == expected.Secondary);
  std::int64_t at = FirstDifference(actual, expected);
  EXPECT_EQ(at, -1) << "first differing cell " << at << ": " << Read(actual.Cells[at < 0 ? 0 : at])
                    << " instead of " << Read(expected.Cells[at < 0 ? 0 : at]);
}

// A machine at its start-up state before and after every test.
class MachineFixture : public ::testing::Test {
 protected:
  void SetUp() override { ResetMachineState(); }
  void TearDown() override { ResetMachineState(); }

  // A, B and C as read, against expected[0], [1] and [2].
  static void ExpectRegisters(const std::int64_t (&expected)[3]) {
    EXPECT_EQ(Read(A), expected[0]);
    EXPECT_EQ(Read(B), expected[1]);
    EXPECT_EQ(Read(C), expected[2]);
  }

  // Places a one-cell instruction at 10 and runs it with the registers
  // given; expects PC + 1 and no memory change.
  void RunWithRegisters(char op, std::int64_t a, std::int64_t b, std::int64_t c) {
    Place(10, {op});
    A = AsCell(a);
    B = AsCell(b);
    C = AsCell(c);
    PC = 10;
    ExecuteOne();
    EXPECT_EQ(PC, 11);
    ExpectMemoryUnchangedExcept({});
  }

  // Runs the instruction at PC through ExecuteInstruction and expects it
  // to be Handled. Then runs it once more from the same state through the
  // recording run loop, when that loop runs it, for one step, and expects
  // the same end state (PC reduced into memory); and once more through
  // RunUntilStop, with a stop placed where the instruction left PC, and
  // the same through RunCompiled where the build has it, and through a
  // compiled loop that starts at the instruction where the build has those
  // and compiles it. Those last runs
  // are left out when the stop cell lies inside the instruction or is a
  // cell the instruction wrote. Leaves the state of the first run; Before
  // holds the state before it.
  void ExecuteOne() {
    TakeSnapshot(Before);
    ASSERT_EQ(ExecuteInstruction(), StepResult::Handled);
    TakeSnapshot(After);
    // PC as a step leaves it: reduced into memory.
    MachineSnapshot stepped = After;
    stepped.Pc = static_cast<std::int32_t>(Wrapped(After.Pc));

    if (RecordedInLoop(DecodeChar(InstructionChar(Read(Before.Cells[Wrapped(Before.Pc)]))))) {
      RestoreSnapshot(Before);
      const std::vector<std::uint8_t> marks(static_cast<std::size_t>(MemorySize), 0);
      StepRecord record;
      StepRecordRest rest;
      EXPECT_EQ(RunRecording(&record, &rest, 1, marks.data(), false, false).Steps, 1u);
      TakeSnapshot(Run);
      ExpectSameState(Run, stepped, "the same instruction through the recording run loop");
    }

    const InstructionInfo* info = FindInstruction(InstructionChar(Read(Before.Cells[Wrapped(Before.Pc)])));
    ASSERT_NE(info, nullptr);
    std::uint32_t stopCell = Wrapped(After.Pc);
    bool insideInstruction = false;
    for (int k = 0; k <= info->OperandCount; ++k) {
      if (Wrapped(std::int64_t{Before.Pc} + k) == stopCell) insideInstruction = true;
    }
    if (!insideInstruction && After.Cells[stopCell] == Before.Cells[stopCell]) {
      RestoreSnapshot(Before);
      Memory[stopCell] = AsCell('_');
      RunUntilStop();
      Memory[stopCell] = After.Cells[stopCell];
      TakeSnapshot(Run);
      ExpectSameState(Run, stepped, "the same instruction through RunUntilStop");
#if MACHINE_JIT
      RestoreSnapshot(Before);
      Memory[stopCell] = AsCell('_');
      RunCompiled();
      Memory[stopCell] = After.Cells[stopCell];
      TakeSnapshot(Run);
      ExpectSameState(Run, stepped, "the same instruction through RunCompiled");
#endif
#if MACHINE_WASM_LOOPS
      // A jump back to the instruction goes round until the credit is
      // spent, and leaves the state one step leaves.
      RestoreSnapshot(Before);
      Memory[stopCell] = AsCell('_');
      volatile std::uint64_t credit = std::uint64_t{1000} + Wrapped(Before.Pc);
      const CompiledLoopEnd end = RunCompiledLoop(Wrapped(Before.Pc), &credit);
      if (end != CompiledLoopEnd::NotCompiled) {
        Memory[stopCell] = After.Cells[stopCell];
        TakeSnapshot(Run);
        Run.Pc = static_cast<std::int32_t>(Wrapped(Run.Pc));
        ExpectSameState(Run, stepped, "the same instruction through a compiled loop");
      }
#endif
    }
    RestoreSnapshot(After);
  }

  // Expects memory to equal Before apart from the given positions.
  void ExpectMemoryUnchangedExcept(std::initializer_list<std::int64_t> positions) {
    TakeSnapshot(Now);
    for (std::int64_t position : positions) Now.Cells[Wrapped(position)] = Before.Cells[Wrapped(position)];
    const std::int64_t at = FirstDifference(Now, Before);
    EXPECT_EQ(at, -1) << "cell " << at << " changed";
  }

  MachineSnapshot Before;
  MachineSnapshot After;
  MachineSnapshot Run;
  MachineSnapshot Now;
};

}  // namespace MACHINE_BUILD::machine_tests

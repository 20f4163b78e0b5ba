// The compiled run loop: the run loop of RunUntilStop, with the hot parts
// of the program translated to x86-64 machine code as it runs.
//
// RunCompiled runs from PC until the stop instruction and leaves exactly the
// state that RunUntilStop leaves (memory, PC on the stop, registers, texts,
// data file, console output). It runs in two tiers. The interpreter runs
// the program in slices (RunSlice), each of which ends at a jump target or
// a wrap; a position where slices start often enough is compiled, when the
// compile budget allows: compiling a cell costs some hundreds of times
// interpreting one, so the budget grows with the cells the slices run
// through and each compiled cell spends a fixed share of it (Tuning). The
// compiler's work is thus bounded by a fixed fraction of the interpreted
// work, and code that runs once or is rewritten all the time costs little
// more than the interpreter.
//
// Compiled code: straight runs of transfers, register moves, increments,
// jumps, logic and arithmetic become machine code with A, B and C in host
// registers; an append of a register to the primary text is a call of its
// body's helper with the register's value; the other console, text and
// pause instructions are calls of their own bodies (ServiceStepOf), with
// the registers handed over in the machine state; every other instruction
// (data files, stop, power, an instruction that runs past the end of
// memory) is one RunStep of the interpreter,
// after which compiled code goes on. The code relies on the cells it was
// made from: instruction characters, and operand cells whose position or
// value it compiled in; a store into such a cell that changes what it
// denotes (by compiled code, by a step, or by a slice of the interpreter,
// checked after the slice) discards all code before the next instruction
// runs. An operand cell that keeps being rewritten is then read as the
// instruction runs, as the interpreter reads it, and an instruction cell
// that does gets code for each opcode seen in it.
//
// Code lives for one call: RunCompiled starts from nothing (so memory may
// have been changed in any way between calls) and drops its code when it
// returns, keeping the first block of code memory mapped for the next
// call. Code memory comes in a few large blocks carved into regions,
// at most Tuning::MaxCodeMemory held; when they are full all code is
// dropped and made again as the program runs on. Executable memory is never
// writable and executable at once. When the compiler cannot get memory (or
// the assembler fails for want of it), the rest of the run is the
// interpreter's, exactly as if it had run it from the start.
//
// Compiled only where the CMake option MACHINE_JIT is on (x86-64, not the
// browser build); elsewhere the run loop is RunUntilStop.
#pragma once

#include <cstddef>
#include <cstdint>

#include "builds/Build.h"

namespace MACHINE_BUILD {

void RunCompiled();

// When the compiled run loop compiles, process-wide (reset by
// SetCompilerTuning(DefaultCompilerTuning())):
//   HotAfter       slices that must start at a position before it is
//                  compiled (0: compile wherever the run goes);
//   SliceCells     the budget of an interpreted slice, at least (it grows
//                  with the code relied on, whose cells are checked after
//                  each slice);
//   CellCost       the budget one compiled cell spends, in interpreted
//                  cells; 0: compiling is free (no budget);
//   MaxCodeMemory  bytes of code memory held at most.
// The tests run eager tunings so that small programs run compiled code.
struct CompilerTuning {
  std::uint32_t HotAfter;
  std::uint64_t SliceCells;
  std::uint64_t CellCost;
  std::size_t MaxCodeMemory;
};
CompilerTuning DefaultCompilerTuning();
void SetCompilerTuning(const CompilerTuning& tuning);

// What the last RunCompiled did, for tests and benchmarks (kept always:
// they are counted per region, per slice and per interpreted step, never in
// compiled code's loops): regions of code made, cells compiled into them
// and bytes of code emitted (also for regions that could not be kept),
// discards of all code, code memory held at most, steps compiled code left
// to the interpreter one at a time, interpreted slices and the budget they
// ran through (BudgetCells, the compile budget earned), and whether the
// rest of the run was the interpreter's because the compiler ran out of
// memory.
struct CompiledRunCounts {
  std::uint64_t Regions = 0;
  std::uint64_t CompiledCells = 0;
  std::uint64_t CodeBytes = 0;
  std::uint64_t Discards = 0;
  std::uint64_t CodeMemoryHeld = 0;
  std::uint64_t InterpretedSteps = 0;
  std::uint64_t Slices = 0;
  std::uint64_t BudgetCells = 0;
  bool EndedInInterpreter = false;
};
CompiledRunCounts LastCompiledRunCounts();

}  // namespace MACHINE_BUILD

// The compiled run loop: the run loop of RunUntilStop, with the program
// translated to x86-64 machine code as it runs.
//
// RunCompiled runs from PC until the stop instruction and leaves exactly the
// state that RunUntilStop leaves (memory, PC on the stop, registers, texts,
// data file, console output). Straight runs of transfers, register moves,
// increments, jumps, logic and arithmetic become machine code with A, B and
// C in host registers; console, text, pause and power instructions are
// calls of their own bodies (ServiceStepOf), with the registers handed over
// in the machine state; every other instruction (data files, stop, an
// instruction that runs past the end of memory) is one RunStep of the
// interpreter, after which compiled code goes on. The code relies on the cells it was made from: instruction
// characters, and operand cells whose position or value it compiled in; a
// store into such a cell that changes what it denotes discards the code
// before the next instruction runs. An operand cell that keeps being
// rewritten is then read as the instruction runs, as the interpreter reads
// it, and an instruction cell that does is left to the interpreter; a
// program that keeps rewriting ever other cells ends its run in
// RunUntilStop.
//
// Code lives for one call: RunCompiled starts from nothing (so memory may
// have been changed in any way between calls) and gives its code back when
// it returns. Executable memory is never writable and executable at once.
//
// Compiled only where the CMake option MACHINE_JIT is on (x86-64, not the
// browser build); elsewhere the run loop is RunUntilStop.
#pragma once

#include <cstdint>

#include "builds/Build.h"

namespace MACHINE_BUILD {

void RunCompiled();

// What the last RunCompiled did, for tests and benchmarks: regions of code
// made, discards of all code, steps left to the interpreter one at a time,
// and whether it ended in RunUntilStop.
struct CompiledRunCounts {
  std::uint64_t Regions = 0;
  std::uint64_t Discards = 0;
  std::uint64_t InterpretedSteps = 0;
  bool EndedInInterpreter = false;
};
CompiledRunCounts LastCompiledRunCounts();

}  // namespace MACHINE_BUILD

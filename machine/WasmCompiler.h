// The browser build's compiled loops: a sliced run (RunSlice) in
// WebAssembly compiles the code at a target it jumps to often into a
// WebAssembly function of its own, which the engine then runs as machine
// code, and runs it from there on.
//
// A compiled loop is the straight run of instructions from its start (at
// most MaxLoopInstructions, up to the first that waits (console input, the
// pauses), a data-file instruction, "S", "_" or one that would run past
// the end of memory), with A, B and C in locals; console output, text and
// power instructions are calls of their own bodies (ServiceStepOf). A taken
// jump back to the start goes round in the function, one forward to an
// instruction of the loop goes on there, any other taken jump, or the end
// of the run, leaves it with PC set. Each jump pays the slice's budget
// exactly as the interpreter's jumps do, so a slice ends at the same
// instruction either way.
//
// The code relies only on the opcodes of the cells it was made from:
// every operand cell is read as the instruction runs, as the interpreter
// reads it. RunCompiledLoop checks those opcodes before it enters a loop
// and makes the loop again when one changed; a store of the loop itself
// into a cell that holds an opcode of compiled code leaves the loop right
// after the store, so that the interpreter runs the next instruction.
//
// Built where the CMake option MACHINE_WASM_LOOPS is on (the default of
// the browser build); the host compiles each function as it is made.
#pragma once

#include <cstdint>

#include "builds/Build.h"

namespace MACHINE_BUILD {

inline constexpr int MaxLoopInstructions = 64;

// How often a target is jumped to before its loop is compiled: a sliced
// run counts the jumps to each target in LoopHeat, one byte a cell, and
// calls RunCompiledLoop when the count wraps to 0.
extern std::uint8_t LoopHeat[];

enum class CompiledLoopEnd {
  NotCompiled,  // nothing ran: no loop can start at the target
  GoOn,         // left with PC set, the registers in the machine state
  BudgetSpent,  // a jump could not be paid for; PC is its target
};

// Runs the compiled loop at target (PC, with the registers in the machine
// state), compiling it first when there is none or its opcodes changed.
// credit is the slice's budget (see RunSlice), read and paid from.
CompiledLoopEnd RunCompiledLoop(std::uint32_t target, volatile std::uint64_t* credit);

// What the compiled loops have done since the last ResetCompiledLoops, for
// tests and benchmarks.
struct CompiledLoopCounts {
  std::uint64_t Compiled = 0;   // functions made
  std::uint64_t Entered = 0;    // runs of compiled code
  std::uint64_t Remade = 0;     // loops made again after their opcodes changed
  std::uint64_t Failed = 0;     // functions the host could not compile
};
CompiledLoopCounts LastCompiledLoopCounts();

// Forgets every compiled loop and the jump counts (a new program).
void ResetCompiledLoops();

}  // namespace MACHINE_BUILD

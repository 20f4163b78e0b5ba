// Executing instructions: one step at a time, or the whole run.
//
// ExecuteInstruction decodes M[PC] and runs it when it is a core
// instruction (Handled, having moved PC; Stop for "_", PC unchanged);
// otherwise it answers NotHandled and changes nothing. It does not reduce
// PC: that is the run loop's job (RunStep).
//
// RunStep is one step of the run loop: the core group, then the data-file
// group, then stepping over the cell, then the reduction of PC into memory.
// RunUntilStop repeats RunStep until the stop instruction, exactly as the
// step protocol says, but keeps the registers in locals and dispatches once
// per instruction; it has no step limit.
#pragma once

#include <cstdint>

#include "builds/Build.h"
#include "machine/Instructions.h"

namespace MACHINE_BUILD {

StepResult ExecuteInstruction();
StepResult RunStep();

// The cells a core instruction addressed in one step, each with the value
// it held when the instruction addressed it, in that order: writing the
// values back in reverse order undoes the step's changes to memory, even
// when the instruction rewrote one of its own operand cells on the way.
struct TouchedCells {
  static constexpr int Capacity = 4;  // "S" addresses three cells, no instruction more
  std::uint32_t Positions[Capacity];
  Cell Values[Capacity];
  int Count = 0;
};

// RunStep that logs the cells the core instruction addressed (the
// data-file group logs nothing).
StepResult RunStepLogged(TouchedCells& touched);
void RunUntilStop();

// The data-file group: "F", "w", "p", "P" with cells of width bits.
StepResult ExecuteDataFileInstruction(int width);

}  // namespace MACHINE_BUILD

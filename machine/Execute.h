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

#include "builds/Build.h"
#include "machine/Instructions.h"

namespace MACHINE_BUILD {

StepResult ExecuteInstruction();
StepResult RunStep();
void RunUntilStop();

// The data-file group: "F", "w", "p", "P" with cells of width bits.
StepResult ExecuteDataFileInstruction(int width);

}  // namespace MACHINE_BUILD

// The row of the documentation's instruction table for each instruction,
// as the editors show it on hover ("| `>` | address | A ← M[p] |"): the
// one place where what each instruction does is said in words. Belongs to
// no build.
#pragma once

#include "machine/Instructions.h"

// The row of op; "" for Opcode::None.
const char* InstructionTableRow(Opcode op);

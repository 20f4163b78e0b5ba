// The row of the README's instruction table for each instruction, as the
// language server shows it on hover ("| `>` | address | A ← M[p] |").
#pragma once

#include "machine/Instructions.h"

// The row of op; "" for Opcode::None.
const char* InstructionTableRow(Opcode op);

// The state of one run, and its one reset.
//
// All state is process-wide (ARCHITECTURE.md, "Where state lives", lists
// every piece with its lifetime). A program's process runs once, so it
// starts from the start-up values; a front end that starts many runs in
// one process (the page, the language server, the debug adapter, the
// terminal debugger) calls ResetRunState before each, so that every run
// behaves exactly as in a fresh process. A new piece of per-run state is
// reset here, or in the reset of its own layer that this one calls.
//
//   ResetRunState()        a new program: everything a run or an assembly
//                          leaves behind (ResetExecution, the machine, the
//                          assembler's tables and facts, the debugger's
//                          breakpoints and watches)
//   ResetExecution()       the same image run again from its start (the
//                          debugger's restart): what a run leaves beside
//                          memory and registers (the services' run state,
//                          the data file, the step history, the compiled
//                          loops of the browser build)
//
// Settings that a front end makes for the whole process stay as they are:
// the console's streams and whether its output is collected, the signal
// handlers, StopAtEndedInput. The assembler's recording switches
// (RecordAssemblyMessages, RecordSourceFacts) are off after the reset: a
// front end that wants them sets them after it.
#pragma once

#include "builds/Build.h"

namespace MACHINE_BUILD {

void ResetRunState();
void ResetExecution();

}  // namespace MACHINE_BUILD

// The life of one process of a machine program, in its five phases:
// start-up, assembly, listing, run and end.
//
//   "Reading code.."             start-up: the source is the first argument
//                                or "code.txt"; assembly in two passes;
//                                the listing "piled.txt"
//   "Executing.", an empty line  the run loop, until the stop instruction
//   an empty line, the prompt    "Execution complete. Press enter to exit..",
//                                one line read, exit status 0
//
// A source that cannot be opened ends the process after "Reading code.."
// with one line on standard error and status 1; nothing is listed or run.
// A stream failure ends it at once with status 255, an ending signal as
// that signal does, each after writing out open files (services/Files.h).
#pragma once

#include "builds/Build.h"
#include "services/Text.h"

namespace MACHINE_BUILD {

// The prompt of the end of a run.
inline constexpr char16_t FinalPrompt[] = u"Execution complete. Press enter to exit..";

// Start-up of a run: the console set up, the ending signals caught (see
// services/Files.h), "Reading code..".
void StartRun();

// "Executing." and an empty line: the run begins.
void AnnounceExecution();

// Start-up and assembly of the source at path, and the listing. Returns
// false, having reported the reason on standard error, when the source
// cannot be opened.
bool AssembleProgram(TextView sourcePath);

// The programs' run loop: the compiled run loop where the build has it
// (MACHINE_JIT), the same run, faster; else RunUntilStop.
void RunProgramLoop();

// AnnounceExecution, the run loop (runLoop: the programs' unless another
// is given), the data file closed.
using RunLoopFunction = void (*)();
void RunProgram(RunLoopFunction runLoop = RunProgramLoop);

// The whole process, with that run loop; returns the exit status when it
// does not end the process itself.
int MachineMain(int argc, char** argv, RunLoopFunction runLoop = RunProgramLoop);

}  // namespace MACHINE_BUILD

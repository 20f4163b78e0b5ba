/*
 * Carries one process through its phases in order; they share the process-wide machine state
 * instead of passing results along. Assembly must have filled Memory before RunProgram hands
 * control to the run loop it was given. A source that cannot be opened skips listing and run.
 */
#include "driver/Driver.h"

#include <string>

#include "assembler/Assembler.h"
#include "driver/MachineState.h"
#include "machine/Execute.h"
#if MACHINE_JIT
#include "machine/Compiler.h"
#endif
#include "services/Console.h"
#include "services/Files.h"

namespace MACHINE_BUILD {
namespace {

void ReportSourceFailure(TextView sourcePath) {
  const std::string line = std::string(BuildName) + ": cannot open source file \"" +
                           TextToBytes(sourcePath) + "\": " + OpenFailureReason(sourcePath) + "\n";
  WriteToStandardError(line);
}

}  // namespace

bool AssembleProgram(TextView sourcePath) {
  if (!AssembleSourceFile(sourcePath)) {
    ReportSourceFailure(sourcePath);
    return false;
  }
  WriteListing(u"piled.txt");
  return true;
}

void StartRun() {
  OpenConsole();
  CatchEndSignals();
  PrintLine(u"Reading code..");
}

void AnnounceExecution() {
  PrintLine(u"Executing.");
  PrintLine(u"");
}

void RunProgramLoop() {
#if MACHINE_JIT
  RunCompiled();
#else
  RunUntilStop();
#endif
}

void RunProgram(RunLoopFunction runLoop) {
  AnnounceExecution();
  // Execution begins at cell 0, whatever PC held before.
  PC = 0;
  runLoop();
  // Closing here, once the loop has returned, puts the data file's cells on disk before the final
  // prompt waits for a line.
  CloseDataFile();
}

int MachineMain(int argc, char** argv, RunLoopFunction runLoop) {
  // Every piece of state starts at its start-up value: Memory is a zeroed
  // static array, the label table and the text registers are empty.
  StartRun();
  const Text sourcePath = argc > 1 ? BytesToText(argv[1]) : Text(u"code.txt");
  CreateMemory();
  if (!AssembleProgram(sourcePath)) {
    HoldConsoleBeforeEarlyEnd();
    return 1;
  }
  RunProgram(runLoop);
  PrintLine(u"");
  InputLine(FinalPrompt);
  // No return value follows, so EndProcess must not come back.
  EndProcess();
}

}  // namespace MACHINE_BUILD

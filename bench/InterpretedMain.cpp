// machine8_interpreted, machine16_interpreted, machine32_interpreted: the
// program of the build as MachineMain runs it, with the interpreter's run
// loop (RunUntilStop) in place of the compiled one, so that run.py and
// callgrind.py time the two side by side from one build. Built only where
// the programs have the compiled run loop (MACHINE_JIT).
#include "driver/Driver.h"
#include "driver/MachineState.h"
#include "machine/Execute.h"
#include "services/Console.h"

int main(int argc, char** argv) {
  using namespace MACHINE_BUILD;
  StartRun();
  const Text sourcePath = argc > 1 ? BytesToText(argv[1]) : Text(u"code.txt");
  CreateMemory();
  if (!AssembleProgram(sourcePath)) {
    HoldConsoleBeforeEarlyEnd();
    return 1;
  }
  AnnounceExecution();
  PC = 0;
  RunUntilStop();
  CloseDataFile();
  PrintLine(u"");
  InputLine(FinalPrompt);
  EndProcess();
}

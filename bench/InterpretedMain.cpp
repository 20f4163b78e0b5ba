// machine8_interpreted, machine16_interpreted, machine32_interpreted: the
// program of the build as MachineMain runs it, with the interpreter's run
// loop (RunUntilStop) in place of the compiled one, so that run.py and
// callgrind.py time the two side by side from one build. Built only where
// the programs have the compiled run loop (MACHINE_JIT).
#include "driver/Driver.h"
#include "machine/Execute.h"
#include "services/Platform.h"

int main(int argc, char** argv) {
  argv = ProgramArguments(argc, argv);
  return MACHINE_BUILD::MachineMain(argc, argv, MACHINE_BUILD::RunUntilStop);
}

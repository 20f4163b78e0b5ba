// machine32_steps: assembles and runs a source as machine32 does, but
// through the single-step protocol (RunStep), counting the steps until the
// stop instruction, which counts as one. The count goes to standard error
// as "steps: N"; the program's own output goes to standard output. No
// final prompt. Used by bench/callgrind.py to check the instruction counts
// that the benchmark scripts work out from each program's structure.
#include <cinttypes>
#include <cstdio>

#include "builds/Build.h"
#include "driver/Driver.h"
#include "driver/MachineState.h"
#include "machine/Execute.h"
#include "services/Console.h"
#include "services/Text.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s source\n", argv[0]);
    return 2;
  }
  OpenConsole();
  if (!MACHINE_BUILD::AssembleProgram(BytesToText(argv[1]))) return 1;
  MACHINE_BUILD::PC = 0;
  std::uint64_t steps = 1;
  while (MACHINE_BUILD::RunStep() != StepResult::Stop) ++steps;
  std::fprintf(stderr, "steps: %" PRIu64 "\n", steps);
  return 0;
}

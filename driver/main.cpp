// Entry of machine8, machine16 and machine32: the same driver, built with
// each build's parameters.
#include "driver/Driver.h"
#include "services/Platform.h"

int main(int argc, char** argv) {
  argv = ProgramArguments(argc, argv);
  return MACHINE_BUILD::MachineMain(argc, argv);
}

#include "driver/MachineState.h"

#include <algorithm>

namespace MACHINE_BUILD {

Cell Memory[MemorySize];
std::int32_t PC = 0;
Cell A = 0;
Cell B = 0;
Cell C = 0;
Text PrimaryString;
Text SecondaryString;
FileRef DataFile;

void ResetMachineState() {
  std::fill(std::begin(Memory), std::end(Memory), Cell{0});
  PC = 0;
  A = B = C = 0;
  PrimaryString.clear();
  SecondaryString.clear();
  if (DataFile) CloseFile(*DataFile);
  DataFile.reset();
}

}  // namespace MACHINE_BUILD

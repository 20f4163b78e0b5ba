#include "driver/MachineState.h"

#include <algorithm>

#include <sys/mman.h>

namespace MACHINE_BUILD {

alignas(MemoryAlignment) Cell Memory[MemorySize + MemoryGuardCells];
std::int32_t PC = 0;
Cell A = 0;
Cell B = 0;
Cell C = 0;
Text PrimaryString;
Text SecondaryString;
FileRef DataFile;

void CreateMemory() {
#ifdef MADV_HUGEPAGE
  if constexpr (MemoryAlignment > 64) {
    // Advice only: without huge pages Memory works the same, just slower
    // to read when untouched.
    ::madvise(Memory, sizeof Memory, MADV_HUGEPAGE);
  }
#endif
}

void ResetMachineState() {
  std::fill(std::begin(Memory), std::end(Memory), Cell{0});
  PC = 0;
  A = B = C = 0;
  PrimaryString.clear();
  SecondaryString.clear();
  CloseDataFile();
}

void CloseDataFile() {
  if (DataFile) CloseFile(*DataFile);
  DataFile.reset();
}

}  // namespace MACHINE_BUILD

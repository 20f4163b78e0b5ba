#include "driver/MachineState.h"

#include <algorithm>
#include <cstring>

#include "services/Platform.h"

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
  if constexpr (MemoryAlignment > 64) {
    // Advice only: without huge pages Memory works the same, just slower
    // to read when untouched.
    SystemAdviseLargePages(Memory, sizeof Memory);
  }
}

void ResetMachineState() {
  std::fill(std::begin(Memory), std::end(Memory), Cell{0});
  PC = 0;
  A = B = C = 0;
  PrimaryString.clear();
  SecondaryString.clear();
  CloseDataFile();
}

namespace {

// Memory is copied and compared with memcpy and memcmp: a whole memory of
// the 32-bit build element by element would be slow in a debug build.
constexpr std::size_t MemoryBytes = sizeof(Cell) * MemorySize;

}  // namespace

void TakeSnapshot(MachineSnapshot& into) {
  into.Cells.resize(MemorySize);
  std::memcpy(into.Cells.data(), Memory, MemoryBytes);
  into.Pc = PC;
  into.RegisterA = A;
  into.RegisterB = B;
  into.RegisterC = C;
  into.Primary = PrimaryString;
  into.Secondary = SecondaryString;
}

MachineSnapshot TakeSnapshot() {
  MachineSnapshot snapshot;
  TakeSnapshot(snapshot);
  return snapshot;
}

void RestoreSnapshot(const MachineSnapshot& snapshot) {
  std::memcpy(Memory, snapshot.Cells.data(), MemoryBytes);
  PC = snapshot.Pc;
  A = snapshot.RegisterA;
  B = snapshot.RegisterB;
  C = snapshot.RegisterC;
  PrimaryString = snapshot.Primary;
  SecondaryString = snapshot.Secondary;
}

std::int64_t FirstDifference(const MachineSnapshot& x, const MachineSnapshot& y) {
  if (std::memcmp(x.Cells.data(), y.Cells.data(), MemoryBytes) == 0) return -1;
  std::size_t at = 0;
  while (x.Cells[at] == y.Cells[at]) ++at;
  return static_cast<std::int64_t>(at);
}

bool SameState(const MachineSnapshot& x, const MachineSnapshot& y) {
  return x.Pc == y.Pc && x.RegisterA == y.RegisterA && x.RegisterB == y.RegisterB &&
         x.RegisterC == y.RegisterC && x.Primary == y.Primary && x.Secondary == y.Secondary &&
         FirstDifference(x, y) < 0;
}

void CloseDataFile() {
  if (DataFile) CloseFile(*DataFile);
  DataFile.reset();
}

}  // namespace MACHINE_BUILD

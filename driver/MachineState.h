// The machine's state and its value rules, for one build.
//
// All state is process-wide: Memory, PC, the word registers A, B and C, the
// two text registers and the open data file. ResetMachineState puts all of
// it back to its start-up value (tests call it between cases).
//
// Value rules:
//   reading   - a Cell converts to its value as read: unsigned in the 8- and
//               16-bit builds, signed in the 32-bit build (ValueOf);
//   computing - in signed 32-bit integers with two's-complement wraparound,
//               done in unsigned arithmetic so nothing overflows (Wrap*);
//   storing   - keeps the low CellBits bits (ToCell);
//   addresses - every memory position, of any value, is reduced into
//               memory as x & (MemorySize - 1), so nothing is ever read or
//               written outside Memory (MemoryAt).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "builds/Build.h"
#include "services/Files.h"
#include "services/Platform.h"
#include "services/Text.h"

namespace MACHINE_BUILD {

inline constexpr std::uint32_t MemoryMask = static_cast<std::uint32_t>(MemorySize) - 1;

// Memory is aligned so that the large builds can back it with huge pages:
// the listing reads every cell, and untouched huge pages read as zeros
// without a page fault for every 4 KiB. Where static objects cannot be
// aligned that far, as far as they can.
inline constexpr std::size_t MemoryAlignment =
    sizeof(Cell) * static_cast<std::size_t>(MemorySize) >= (std::size_t{2} << 20)
        ? (LargestStaticAlignment < (std::size_t{2} << 20) ? LargestStaticAlignment : (std::size_t{2} << 20))
        : 64;
// Memory is followed by MemoryGuardCells cells that belong to no address:
// always 0 (a cell of no instruction) and never written. The run loop lets
// PC step past the last cell without reducing it, and reduces it when it
// finds a guard cell there; every other access reduces its position first.
inline constexpr std::uint32_t MemoryGuardCells = 4;
extern Cell Memory[MemorySize + MemoryGuardCells];
extern std::int32_t PC;
extern Cell A;
extern Cell B;
extern Cell C;
extern Text PrimaryString;
extern Text SecondaryString;
extern FileRef DataFile;  // the open data file, or none

// A copy of everything a program changes but the data file: Memory (without
// the guard cells), PC, the word and the text registers. Tests, fuzzers and
// front ends take one to compare runs or to go back to an earlier state.
struct MachineSnapshot {
  std::vector<Cell> Cells;
  std::int32_t Pc = 0;
  Cell RegisterA = 0;
  Cell RegisterB = 0;
  Cell RegisterC = 0;
  Text Primary;
  Text Secondary;
};

// The machine state into a snapshot, reusing its storage.
void TakeSnapshot(MachineSnapshot& into);
MachineSnapshot TakeSnapshot();

// The machine state back as the snapshot holds it; the data file stays.
void RestoreSnapshot(const MachineSnapshot& snapshot);

// The first memory position where two snapshots differ, or -1.
std::int64_t FirstDifference(const MachineSnapshot& x, const MachineSnapshot& y);

// Snapshots that hold the same state.
bool SameState(const MachineSnapshot& x, const MachineSnapshot& y);

// Closes the open data file, if any, so that its cells are on disk, and
// leaves none open.
void CloseDataFile();

// Start-up: Memory exists, all cells 0, as a static array; this only asks
// for huge pages where they help. Called once, before assembly.
void CreateMemory();

// Start-up values: Memory all 0 (guard cells too), PC 0, registers 0, texts empty, no data
// file (an open one is closed first).
void ResetMachineState();

// The value of a cell or register as read.
inline std::int32_t ValueOf(Cell cell) { return static_cast<std::int32_t>(cell); }

// A 32-bit value stored into a cell: its low CellBits bits.
inline Cell ToCell(std::int32_t value) {
  return static_cast<Cell>(static_cast<std::uint32_t>(value));
}

inline std::int32_t WrapAdd(std::int32_t x, std::int32_t y) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(x) + static_cast<std::uint32_t>(y));
}
inline std::int32_t WrapSub(std::int32_t x, std::int32_t y) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(x) - static_cast<std::uint32_t>(y));
}
inline std::int32_t WrapMul(std::int32_t x, std::int32_t y) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(x) * static_cast<std::uint32_t>(y));
}

// The memory position x reduced into memory.
inline std::uint32_t ReducePosition(std::int64_t x) {
  return static_cast<std::uint32_t>(x) & MemoryMask;
}

// The cell at position x, reduced into memory.
inline Cell& MemoryAt(std::int64_t x) { return Memory[ReducePosition(x)]; }

}  // namespace MACHINE_BUILD

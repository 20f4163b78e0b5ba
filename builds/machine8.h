// Build parameters of machine8: 256 cells of 8 bits, unsigned.
//
// One of three parameter sets; the shared core is compiled once per set,
// into the namespace named by MACHINE_BUILD. Nothing outside builds/ knows
// which set it is compiled with: it reads Cell, CellBits, MemorySize and
// DataFileWidth.
#pragma once
#include <cstdint>

#define MACHINE_BUILD machine8

namespace machine8 {
using Cell = std::uint8_t;
inline constexpr int CellBits = 8;
inline constexpr std::int32_t MemorySize = 256;
inline constexpr int DataFileWidth = 8;
inline constexpr const char* BuildName = "machine8";  // for messages
}  // namespace machine8

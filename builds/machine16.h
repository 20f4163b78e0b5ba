// Build parameters of machine16: 65,536 cells of 16 bits, unsigned.
// See machine8.h for how the parameter sets are used.
#pragma once
#include <cstdint>

#define MACHINE_BUILD machine16

namespace machine16 {
using Cell = std::uint16_t;
inline constexpr int CellBits = 16;
inline constexpr std::int32_t MemorySize = 65536;
inline constexpr int DataFileWidth = 16;
inline constexpr const char* BuildName = "machine16";  // for messages
}  // namespace machine16

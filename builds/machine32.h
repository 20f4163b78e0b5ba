// Build parameters of machine32: 1,048,576 cells of 32 bits, signed
// two's complement. See machine8.h for how the parameter sets are used.
#pragma once
#include <cstdint>

#define MACHINE_BUILD machine32

namespace machine32 {
using Cell = std::int32_t;
inline constexpr int CellBits = 32;
inline constexpr std::int32_t MemorySize = 1048576;
inline constexpr int DataFileWidth = 32;
inline constexpr const char* BuildName = "machine32";  // for messages
}  // namespace machine32

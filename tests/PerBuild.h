// Values that differ by build, for the tests that every build runs:
// ForThisBuild picks this build's value out of three, and PerBuild is a
// column of a table of cases that holds one value per build.
#pragma once

#include <cstdint>

#include "driver/MachineState.h"

namespace MACHINE_BUILD {

template <typename T>
T ForThisBuild(T machine8Value, T machine16Value, T machine32Value) {
  if constexpr (CellBits == 8) return machine8Value;
  else if constexpr (CellBits == 16) return machine16Value;
  else return machine32Value;
}

struct PerBuild {
  std::int64_t Machine8;
  std::int64_t Machine16;
  std::int64_t Machine32;
  std::int64_t Here() const { return ForThisBuild(Machine8, Machine16, Machine32); }
};

}  // namespace MACHINE_BUILD

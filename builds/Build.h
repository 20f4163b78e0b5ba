// The build parameters of the build being compiled.
//
// CMake compiles every build-specific source once per build and passes
// MACHINE_BUILD_HEADER, the parameter file of that build (builds/machine8.h,
// machine16.h or machine32.h). Code that includes this header declares its
// functions and state inside `namespace MACHINE_BUILD { ... }`, so the three
// builds can live side by side in one process.
#pragma once

#ifndef MACHINE_BUILD_HEADER
#error "MACHINE_BUILD_HEADER must name a parameter file in builds/"
#endif
#include MACHINE_BUILD_HEADER

namespace MACHINE_BUILD {
static_assert((MemorySize & (MemorySize - 1)) == 0, "MemorySize must be a power of two");
static_assert(CellBits == 8 || CellBits == 16 || CellBits == 32);
static_assert(DataFileWidth == CellBits);
}  // namespace MACHINE_BUILD

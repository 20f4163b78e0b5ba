// The list of the builds of one executable. BuildList.inc, written by the
// build system for each executable, holds one MACHINE_BUILD_ENTRY(<build>)
// line per build it links; each build defines its table,
// <build>::Interface, in the executable's own per-build code.
#include "analysis/BuildInterface.h"

#define MACHINE_BUILD_ENTRY(build) \
  namespace build {                \
  extern const analysis::BuildInterface Interface; \
  }
#include "BuildList.inc"
#undef MACHINE_BUILD_ENTRY

namespace analysis {
namespace {

const BuildInterface* const AllBuilds[] = {
#define MACHINE_BUILD_ENTRY(build) &build::Interface,
#include "BuildList.inc"
#undef MACHINE_BUILD_ENTRY
};

}  // namespace

std::span<const BuildInterface* const> Builds() { return AllBuilds; }

const BuildInterface* FindBuild(int bits) {
  for (const BuildInterface* build : AllBuilds) {
    if (build->CellBits == bits) return build;
  }
  return nullptr;
}

}  // namespace analysis

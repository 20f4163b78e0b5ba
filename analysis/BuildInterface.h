// One build of the machine as the front ends reach it: the one table of
// functions per build, through which the tool's main, the language server,
// the debug adapter and the page call that build's code. A front end that
// is compiled once (and so belongs to no build) finds a build here by its
// cell width, and never names a build's namespace.
//
// Each build's code is compiled into its own namespace; each executable
// holds a list of the builds it was linked with (BuildList.cpp, from a list
// that its build system writes), each build's table defined by the
// executable's own per-build code: the shared part from CoreInterface()
// (analysis/Analysis.h), and the entries of that front end (Tool for
// machine-tool, Page for the page; null where the executable has none).
#pragma once

#include <cstdint>
#include <span>

#include "analysis/EditorAnalysis.h"
#include "analysis/SourceInput.h"

// Entries of the front ends, declared by each (tool/ToolOptions.h,
// web/Playground.h).
struct ToolEntries;
struct PageEntries;

namespace analysis {

struct BuildInterface {
  const char* Name = "";          // "machine16"
  int CellBits = 0;
  std::int64_t MemorySize = 0;

  // The editors' analysis of a source (analysis/EditorAnalysis.h).
  void (*AnalyseForEditor)(const SourceInput& source, EditorAnalysis& analysis) = nullptr;

  const ToolEntries* Tool = nullptr;  // machine-tool's commands and debugger
  const PageEntries* Page = nullptr;  // the page's run
};

// The builds of this executable, in the order of their cell widths.
std::span<const BuildInterface* const> Builds();

// The build whose cells have bits bits, or nullptr.
const BuildInterface* FindBuild(int bits);

}  // namespace analysis

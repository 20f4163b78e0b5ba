// The commands of machine-tool for one build. Compiled once per build into
// that build's namespace, on the build's own assembler and machine and the
// shared analysis (analysis/Analysis.h).
#pragma once

#include <map>
#include <string>
#include <vector>

#include "analysis/Analysis.h"
#include "builds/Build.h"
#include "tool/ToolOptions.h"
#include "tool/ToolOutput.h"

namespace MACHINE_BUILD {

// The tool's entries of this build (ToolEntries) and its table.
int RunToolCommand(const ToolOptions& options);
bool AdapterLaunch(const std::string& source, const std::string& input, bool typed, std::string& error);
std::vector<std::int64_t> AdapterSetBreakpoints(const std::vector<std::int64_t>& lines);
std::vector<bool> AdapterSetWatches(const std::vector<std::int64_t>& cells);
void AdapterRun(tool::AdapterAction action, std::uint64_t steps, bool continuing, tool::AdapterStop& stop);
void AdapterWhere(tool::AdapterStop& stop);
std::vector<tool::AdapterVariable> AdapterVariables(tool::AdapterScope scope);
std::string AdapterOutput();
void AdapterFeedLine(const std::string& line);
bool AdapterEvaluate(const std::string& expression, bool hover, std::string& result);
bool AdapterSetValue(tool::AdapterScope scope, const std::string& name, const std::string& value, std::string& result);
extern const analysis::BuildInterface Interface;

int CheckCommand(const ToolOptions& options);
int RunCommand(const ToolOptions& options);
int TraceCommand(const ToolOptions& options);
int DumpCommand(const ToolOptions& options);
int DebugCommand(const ToolOptions& options);

// The assembler's messages of the last AssembleForReport as errors, at the
// line where each arose.
std::vector<tool::Diagnostic> AssemblyErrors();

}  // namespace MACHINE_BUILD

// The commands of machine-tool for one build. Compiled once per build into
// that build's namespace, on the build's own assembler and machine.
#pragma once

#include <string>
#include <vector>

#include "builds/Build.h"
#include "tool/ToolOptions.h"
#include "tool/ToolOutput.h"

namespace MACHINE_BUILD {

TOOL_BUILD_ENTRY_POINTS

int CheckCommand(const ToolOptions& options);
int RunCommand(const ToolOptions& options);
int TraceCommand(const ToolOptions& options);
int DumpCommand(const ToolOptions& options);

// Assembles the source at path (bytes, as given) into Memory and the label
// table, from the start-up state, with the assembler's messages and the
// source facts recorded (AssemblyMessages, SourceFacts) and no listing
// written. The console must be silenced first (SilenceConsole). False when
// the source cannot be opened.
bool AssembleForReport(const std::string& path);

// The assembler's messages of the last AssembleForReport as errors, at the
// line where each arose.
std::vector<tool::Diagnostic> AssemblyErrors();

// Digits of a cell value and of a memory position, at most, in this build.
std::size_t ValueWidth();
std::size_t PositionWidth();

}  // namespace MACHINE_BUILD

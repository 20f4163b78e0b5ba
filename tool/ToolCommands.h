// The commands of machine-tool for one build. Compiled once per build into
// that build's namespace, on the build's own assembler and machine.
#pragma once

#include <map>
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
int DebugCommand(const ToolOptions& options);

// Assembles the source at path (bytes, as given) into Memory and the label
// table, from the start-up state of a run (ResetRunState: breakpoints and
// watches go too), with the assembler's messages and the
// source facts recorded (AssemblyMessages, SourceFacts) and no listing
// written. The console must be silenced first (SilenceConsole). False when
// the source cannot be opened.
bool AssembleForReport(const std::string& path);

// The assembler's messages of the last AssembleForReport as errors, at the
// line where each arose.
std::vector<tool::Diagnostic> AssemblyErrors();

// The labels that name cell positions in the last AssembleForReport, by
// cell: each name once, where its first definition puts it, constants
// ("name: value") left out.
std::map<std::int32_t, std::vector<Text>> PositionLabels();

// The line of the code line that placed cell last, from the source map of
// the last AssembleForReport; 0 for a cell that no code line placed (a
// "name = value" cell among them).
std::int64_t CodeLineOf(std::int32_t cell);

// The walk through the image as the machine would run it, from cell 0 and
// from any cell reached by ReachCell: every cell reached is an instruction
// start; a jump goes on at its target as assembled, a conditional jump both
// ways, "_" nowhere, anything else past its operand cells.
inline constexpr std::int32_t WalkStart = -1;   // From of cell 0
inline constexpr std::int32_t NotReached = -2;  // From of a cell not reached
struct ExecutionWalk {
  std::vector<std::int32_t> From;      // for each cell, the cell it was reached from
  std::vector<std::int32_t> Pending;   // reached, not yet followed
  std::vector<std::int32_t> Wrapping;  // cells whose way on passes the last cell
};
void StartWalk(ExecutionWalk& walk);
// Reaches the cell at position next (reduced into memory) from cell, unless
// it was reached before.
void ReachCell(ExecutionWalk& walk, std::int32_t cell, std::int64_t next);
// Follows every pending cell, and the cells reached from them, to the end.
void FollowWalk(ExecutionWalk& walk);

// The walk that dump makes over the image of the last AssembleForReport:
// from cell 0, and from each label that stands right after a reached "j"
// or "_" (code reached through a jump the program rewrites).
ExecutionWalk DumpWalk();

// Appends check's warnings about the last AssembleForReport to
// diagnostics (the assembler's messages are AssemblyErrors).
void AddCheckWarnings(std::vector<tool::Diagnostic>& diagnostics);

// The number of operand cells of the instruction in cell; 0 for a cell of
// no instruction.
int OperandCountAt(std::int32_t cell);

// Digits of a cell value and of a memory position, at most, in this build.
std::size_t ValueWidth();
std::size_t PositionWidth();

}  // namespace MACHINE_BUILD

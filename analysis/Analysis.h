// The analysis of a source in one build, shared by every front end (check,
// dump, trace and the debuggers of machine-tool, the language server, the
// debug adapter, the page): assembling a source for a report, the image's
// labels and source lines, the walk through the image as the machine would
// run it, and check's findings. Compiled once per build into that build's
// namespace, on the build's own assembler and machine.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "analysis/BuildInterface.h"
#include "analysis/EditorAnalysis.h"
#include "analysis/Findings.h"
#include "analysis/SourceInput.h"
#include "assembler/Assembler.h"
#include "builds/Build.h"
#include "services/Text.h"

namespace MACHINE_BUILD {

// Assembles the source into Memory and the label table, from the start-up
// state of a run (ResetRunState: breakpoints and watches go too), with the
// assembler's messages and the source facts recorded (AssemblyMessages,
// SourceFacts) and no listing written. The console must be silenced first
// (the assembler prints its messages). False when a file cannot be opened.
bool AssembleForReport(const analysis::SourceInput& source);
inline bool AssembleForReport(const std::string& path) {
  return AssembleForReport(analysis::SourceInput::File(path));
}

// The finding for a source file that cannot be opened: why, in words.
analysis::Finding UnreadableSource(const std::string& path);

// The assembler's messages of the last AssembleForReport as findings, in
// the order they were printed, each at its line and, where it is about
// one, at its code: a "[" or "|" token whole, the "//" of a comment.
std::vector<analysis::Finding> AssemblyFindings();

// Every finding of check about the last AssembleForReport: the assembler's
// messages and check's warnings, sorted by line and column (findings at one
// place in the order they were made), each distinct one once.
std::vector<analysis::Finding> CheckFindings();

// The tokens the last AssembleForReport recorded on one line, in order.
std::pair<std::vector<SourceToken>::const_iterator, std::vector<SourceToken>::const_iterator> TokensOfLine(
    std::int64_t line);

// The recorded token of line whose columns hold column, or nullptr.
const SourceToken* TokenCovering(std::int64_t line, std::int64_t column);

// The labels that name cell positions in the last AssembleForReport, by
// cell: each name once, where its first definition puts it, constants
// ("name: value") left out.
std::map<std::int32_t, std::vector<Text>> PositionLabels();

// The line of the code line that placed cell last, from the source map of
// the last AssembleForReport; 0 for a cell that no code line placed (a
// "name = value" cell among them).
std::int64_t CodeLineOf(std::int32_t cell);

// The label an operand of value names, for reports (dump, trace): the label
// that the "|name|" written in operandCell took, while the cell still holds
// its value; else, for an address or a jump target, the first of labels
// (PositionLabels) at the cell it points at. Empty when none.
Text OperandLabel(std::int32_t operandCell, std::int32_t value, bool addressOrTarget,
                  const std::map<std::int32_t, std::vector<Text>>& labels);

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
// from cell 0, and from each label of labels (PositionLabels) that stands
// right after a reached "j" or "_" (code reached through a jump the program
// rewrites), unless a "name = value" definition filled its cell.
ExecutionWalk DumpWalk(const std::map<std::int32_t, std::vector<Text>>& labels);
ExecutionWalk DumpWalk();

// The number of operand cells of the instruction in cell; 0 for a cell of
// no instruction.
int OperandCountAt(std::int32_t cell);

// Digits of a cell value and of a memory position, at most, in this build.
std::size_t ValueWidth();
std::size_t PositionWidth();

// The editor's analysis of a source: tokens with the roles of their cells,
// labels and check's findings (analysis/EditorAnalysis.h).
void AnalyseForEditor(const analysis::SourceInput& source, analysis::EditorAnalysis& analysis);

// This build's table with the shared entries; each executable's per-build
// code adds its front end's own (analysis/BuildInterface.h).
constexpr analysis::BuildInterface CoreInterface() {
  analysis::BuildInterface build;
  build.Name = BuildName;
  build.CellBits = CellBits;
  build.MemorySize = MemorySize;
  build.AnalyseForEditor = &AnalyseForEditor;
  return build;
}

}  // namespace MACHINE_BUILD

// The debug session: one assembled program under the debugger's engine
// (machine/Debugger.h), its numbered breakpoints and watches, the steps
// run, and what the machine holds put into words. Its front ends (the
// terminal's command language, tool/DebugTerminal.cpp; the debug adapter's
// back end, tool/DebugAdapter.cpp) show those words and read their
// users' commands; the session itself writes nothing anywhere: every
// function answers with text or values.
//
// A stop reads:
//   => 12 <loop>  ! 4 <loop>   A 1  B 0  C 5   step 57
//       5 | loop: >count o <count
//         |       ^
// the PC with the labels that name it, the instruction as dump decodes it,
// the registers, the number of steps from the start, and the source line
// that placed the cell with a mark under the cell's own character.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "builds/Build.h"
#include "driver/MachineState.h"
#include "machine/Debugger.h"
#include "services/Text.h"
#include "tool/ToolOutput.h"

namespace MACHINE_BUILD {

// A breakpoint or watch as the user set it: numbered in one sequence.
struct NumberedStop {
  int Number;
  bool Watch;
  std::uint32_t Cell;
};

struct DebugSession {
  std::string File;                 // the source, as given
  std::vector<Text> SourceLines;    // line n at n - 1, as the assembler read them
  MachineSnapshot Image;            // the machine as assembled, PC 0
  std::map<std::int32_t, std::vector<Text>> Labels;  // position labels by cell
  std::vector<NumberedStop> Stops;
  int NextNumber = 1;
  std::int64_t Step = 0;            // steps from the start of the run
};
extern DebugSession Session;

// A new session on the source at path (bytes, as given): assembled as
// check assembles it (the console silenced, no listing), its source lines
// and labels kept, PC 0, and the image kept for restarts. errors gets the
// assembler's messages. False when the source cannot be opened.
bool OpenDebugSession(const std::string& path, std::vector<tool::Diagnostic>& errors);

// Puts the image back as assembled and the step count to 0, keeping the
// breakpoints and watches (the services' run state starts again too:
// ResetExecution). Console input is the front end's to give again.
void RestartDebugSession();

// A run of the engine, counted in Session.Step; continuing for every slice
// of one run but the first (an interrupt noted before the first is
// dropped: it came at the front end's prompt).
DebugOutcome RunEngine(bool backward, std::uint64_t steps, std::int64_t until = NoCell, bool continuing = false);

// --- what the machine holds, as text (UTF-8, control characters escaped) --

// " <name>" for each label of cell.
std::string LabelsOf(std::int64_t cell);
// The instruction at cell as dump shows it: "> 54 <tallytext>".
std::string InstructionAt(std::uint32_t cell);
// A cell's value with its character when it has one to show: "84 'T'".
std::string ValueText(Cell cell);
// "M[39] <showptr>".
std::string CellName(std::uint32_t cell);
// "cell 12 <loop> (line 5)"; the line left out when no line placed the cell.
std::string CellWithLine(std::uint32_t cell);
// The source line that placed cell, numbered, with a mark under its column.
std::string SourceLineOf(std::uint32_t cell);
// "A 1  B 0  C 5".
std::string RegisterLine();
// Where the machine is: PC, instruction, registers, step, source line.
std::string Location();
// Why a run stopped, as a line (empty when it did the steps asked for).
std::string StopSentence(const DebugOutcome& outcome, bool backward);

// The line of the code line that placed cell; 0 for none.
std::int64_t LineOf(std::uint32_t cell);

// Bytes as the user typed them, with control characters (codes below 32
// and 127) shown as \xHH so that an echo or a message stays one line.
std::string ShownInput(std::string_view bytes);

// --- naming cells -------------------------------------------------------------

bool AllDigits(std::string_view text);

// The first cell that a code line placed; false when the line placed none.
bool FirstCellOfLine(std::int64_t line, std::uint32_t& cell);

// The label named text (case and blanks at its ends ignored): its entry in
// LabelTable.
bool FindNamedLabel(std::string_view text, std::size_t& entry, std::string& error);
bool IsConstant(std::size_t entry);

// A cell named by text: "*N" (a cell number), "N" (a source line when
// lines is set, its first cell, or the next line's with code when it
// placed none; else a cell number), "$pc", or a label. MovedFrom is the
// line asked for when a later line's cell was taken, else 0.
struct NamedCell {
  std::uint32_t Cell = 0;
  std::int64_t MovedFrom = 0;
};
bool FindCell(std::string_view text, bool lines, NamedCell& found, std::string& error);

// --- breakpoints and watches ------------------------------------------------

// The numbered breakpoint or watch of a cell, or nullptr.
const NumberedStop* StopAt(std::uint32_t cell, bool watch);

// Sets a breakpoint or watch on cell (numbered next), or finds the one
// there: what happened, as a line.
std::string AddStop(bool watch, std::uint32_t cell);
// Deletes breakpoint or watch number, or all of them: what happened.
std::string DeleteStop(std::int64_t number);
std::string DeleteAllStops();

// --- views --------------------------------------------------------------------

// Each a few whole lines.
std::string RegisterValue(char name);  // 'A', 'B', 'C' or 'P' (PC): "A = 84 'T'"
std::string RegistersView();           // A, B, C and PC, a line each
std::string LabelValue(std::size_t entry);
std::string CellValue(std::uint32_t cell);
std::string ExamineView(std::uint32_t cell, std::uint64_t count);
std::string StringsView();
std::string LabelsView();
std::string StopsView(bool watches);
std::string DataFileView();
// Source lines first to last (clipped to the source), the PC's marked.
std::string SourceView(std::int64_t first, std::int64_t last);

}  // namespace MACHINE_BUILD

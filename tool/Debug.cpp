// debug: an interactive debugger on the terminal, the first front end of
// the debugger's engine (machine/Debugger.h); and, at the end of this file,
// the same debugger for the debug adapter (tool/DebugAdapter.h), which puts
// its stops, variables and the program's console into protocol messages.
//
// The program runs on the console as it would in the programs: its output
// goes to standard output between the debugger's own lines, and it reads
// its console lines from the terminal (with its own ">" prompt) or from the
// file --input names. The debugger's prompt is "(debug) ". Its commands
// come from the file --commands names first, each echoed after the prompt
// so that a session reads as it was typed, then from standard input; the
// end of both ends the session.
//
// Every stop shows where the machine is:
//   => 12 <loop>  ! 4 <loop>   A 1  B 0  C 5   step 57
//       5 | loop: >count o <count
//         |       ^
// the PC with the labels that name it, the instruction as dump decodes it,
// the registers, the number of steps from the start, and the source line
// that placed the cell with a mark under the cell's own character.
#include <algorithm>
#include <map>

#include "assembler/Assembler.h"
#include "driver/MachineState.h"
#include "driver/RunState.h"
#include "machine/Debugger.h"
#include "machine/Execute.h"
#include "services/Console.h"
#include "services/Files.h"
#include "services/Platform.h"
#include "tool/DebugAdapter.h"
#include "tool/ToolCommands.h"

using namespace tool;

namespace MACHINE_BUILD {
namespace {

constexpr std::uint64_t Unlimited = ~std::uint64_t{0};
constexpr std::string_view Prompt = "(debug) ";

// A breakpoint or watch as the user set it: numbered in one sequence.
struct NumberedStop {
  int Number;
  bool Watch;
  std::uint32_t Cell;
};

// The state of the session, all in one place.
struct DebugSession {
  std::string File;                 // the source, as given
  std::vector<Text> SourceLines;    // line n at n - 1, as the assembler read them
  MachineSnapshot Image;            // the machine as assembled, PC 0
  std::map<std::int32_t, std::vector<Text>> Labels;  // position labels by cell
  FileRef Commands;                 // --commands, until its end
  std::string InputPath;            // --input, or empty
  SystemFile Input = NoSystemFile;  // the open --input file
  ByteBuffer StandardInputBuffer;   // commands read from standard input by the
  std::size_t StandardInputStart = 0;  // debugger itself (when --input is given)
  std::vector<NumberedStop> Stops;
  int NextNumber = 1;
  std::int64_t Step = 0;            // steps from the start of the run
};
DebugSession Session;

void Say(std::string_view text) { WriteToolOutput(text); }

// text without the blanks (spaces and tabs) at its ends.
std::string_view TrimBytes(std::string_view text) {
  const std::size_t first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// The first word of text (up to a blank), and in rest what follows it,
// trimmed.
std::string_view FirstWord(std::string_view text, std::string_view& rest) {
  const std::size_t blank = text.find_first_of(" \t");
  rest = blank == std::string_view::npos ? std::string_view() : TrimBytes(text.substr(blank + 1));
  return text.substr(0, blank);
}

// --- what the machine holds, as text -------------------------------------

// " <name>" for each label of cell.
std::string LabelsOf(std::int64_t cell) {
  std::string text;
  const auto named = Session.Labels.find(static_cast<std::int32_t>(cell));
  if (named == Session.Labels.end()) return text;
  for (const Text& name : named->second) text += Join({" <", ReportText(name), ">"});
  return text;
}

// The instruction at cell as dump shows it: its character and operand
// values, an address or target with the labels that name it.
std::string InstructionAt(std::uint32_t cell) {
  const std::int32_t value = ValueOf(Memory[cell]);
  const Opcode op = DecodeChar(InstructionChar(value));
  if (op == Opcode::None) return Join({"(no instruction: ", Decimal(value), ")"});
  const InstructionInfo& info = InfoOf(op);
  std::string text = ReportText(Text(1, info.Character));
  for (int k = 1; k <= info.OperandCount; ++k) {
    const std::int32_t operand = ValueOf(MemoryAt(std::int64_t{cell} + k));
    text += Join({" ", Decimal(operand)});
    const OperandKind kind = info.Operands[k - 1];
    if (kind == OperandKind::Address || kind == OperandKind::Target) text += LabelsOf(ReducePosition(operand));
  }
  return text;
}

// A cell's value with its character, when it is one to show.
std::string ValueText(Cell cell) {
  const std::int32_t value = ValueOf(cell);
  std::string text = Decimal(value);
  const bool printable = (value >= 32 && value < 127) || (value >= 160 && value < 0xD800) ||
                         (value >= 0xE000 && value <= 0xFFFF);
  if (printable) text += Join({" '", ReportText(CharText(value)), "'"});
  return text;
}

std::string CellName(std::uint32_t cell) { return Join({"M[", Decimal(cell), "]", LabelsOf(cell)}); }

std::int64_t LineOf(std::uint32_t cell) { return CellSources.empty() ? 0 : CellSources[cell].Line; }

// "cell 12 <loop> (line 5)": the labels of the cell, and the line unless
// no line placed the cell.
std::string Place(std::uint32_t cell) {
  const std::int64_t line = LineOf(cell);
  return Join({"cell ", Decimal(cell), LabelsOf(cell), line > 0 ? Join({" (line ", Decimal(line), ")"}) : ""});
}

// The number of characters a terminal shows for UTF-8 bytes.
std::size_t ShownWidth(std::string_view bytes) {
  std::size_t width = 0;
  for (const char byte : bytes) width += (static_cast<unsigned char>(byte) & 0xC0) != 0x80 ? 1 : 0;
  return width;
}

// The source line that placed cell, with a mark under its column.
std::string SourceOf(std::uint32_t cell) {
  const std::int64_t line = LineOf(cell);
  if (line <= 0 || line > static_cast<std::int64_t>(Session.SourceLines.size())) {
    return "      (no source line placed this cell)\n";
  }
  const Text& text = Session.SourceLines[static_cast<std::size_t>(line - 1)];
  const std::string number = PadLeft(Decimal(line), 5);
  std::string out = Join({number, " | ", ReportText(text), "\n"});
  const std::size_t column = CellSources[cell].Column;
  if (column >= 1 && column <= text.size()) {
    const std::size_t before = ShownWidth(ReportText(TextView(text).substr(0, column - 1)));
    out += Join({std::string(number.size(), ' '), " | ", std::string(before, ' '), "^\n"});
  }
  return out;
}

std::string Registers() {
  return Join({"A ", Decimal(ValueOf(A)), "  B ", Decimal(ValueOf(B)), "  C ", Decimal(ValueOf(C))});
}

// Where the machine is: PC, instruction, registers, step, source line.
std::string Location() {
  const auto pc = static_cast<std::uint32_t>(PC);
  return Join({"=> ", Decimal(pc), LabelsOf(pc), "  ", InstructionAt(pc), "   ", Registers(), "   step ",
               Decimal(Session.Step), "\n", SourceOf(pc)});
}

// The numbered breakpoint or watch of a cell, or nullptr.
const NumberedStop* StopAt(std::uint32_t cell, bool watch) {
  for (const NumberedStop& stop : Session.Stops) {
    if (stop.Cell == cell && stop.Watch == watch) return &stop;
  }
  return nullptr;
}

std::string InstructionName(Opcode op) {
  return op == Opcode::None ? "?" : ReportText(Text(1, InfoOf(op).Character));
}

// Why a run stopped, as a line (empty when it did the steps asked for).
std::string StopSentence(const DebugOutcome& outcome, bool backward) {
  switch (outcome.Stop) {
    case DebugStop::StepsDone:
      return "";
    case DebugStop::Breakpoint:
      if (const NumberedStop* stop = StopAt(static_cast<std::uint32_t>(PC), false)) {
        return Join({"Breakpoint ", Decimal(stop->Number), ", ", Place(static_cast<std::uint32_t>(PC)), ".\n"});
      }
      return "";
    case DebugStop::Watch: {
      const WatchChange& change = outcome.Change;
      const NumberedStop* stop = StopAt(change.Cell, true);
      const std::string writer = Join({"\"", InstructionName(DecodeChar(InstructionChar(ValueOf(Memory[change.Pc])))),
                                       "\" at ", Place(static_cast<std::uint32_t>(change.Pc))});
      return Join({"Watch ", stop != nullptr ? Decimal(stop->Number) : "?", ": ", CellName(change.Cell), " ",
                   backward ? Join({"back to ", Decimal(ValueOf(change.Before)), " from ",
                                    Decimal(ValueOf(change.After)), ", undoing ", writer})
                            : Join({Decimal(ValueOf(change.Before)), " -> ", Decimal(ValueOf(change.After)),
                                    ", written by ", writer}),
                   ".\n"});
    }
    case DebugStop::Ended:
      return "The program is at its stop instruction: 'back' goes back, 'restart' starts again.\n";
    case DebugStop::Interrupted:
      return "Interrupted.\n";
    case DebugStop::InputEnded:
      return "The program's console input has ended: it cannot read the line it asks for here.\n";
    case DebugStop::NeedsLine:
    case DebugStop::Paused:
      return "";  // the front end reads the line or waits, and goes on
    case DebugStop::HistoryStart:
      return Session.Step == 0 ? "At the start of the run: nothing to go back to.\n"
                               : Join({"No earlier step is kept (the history keeps the last ",
                                       Decimal(HistoryLimit), " steps).\n"});
    case DebugStop::Barrier: {
      const UndoBarrier barrier = LatestBarrier();
      const bool input = barrier.Op == Opcode::InputLine;
      return Join({"Cannot go back past the step at ", Place(static_cast<std::uint32_t>(barrier.Pc)), ": \"",
                   InstructionName(barrier.Op), "\" ", input ? "read a console line" : "used a data file",
                   ", which cannot be undone.\n"});
    }
  }
  return "";
}

// What a run reports when it stops, then where the machine is.
void ReportStop(const DebugOutcome& outcome, bool backward) {
  Say(StopSentence(outcome, backward));
  Say(Location());
}

// --- arguments --------------------------------------------------------------

bool AllDigits(std::string_view text) {
  return !text.empty() && text.size() <= 10 &&
         std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// A cell number of memory.
bool ParseCellNumber(std::string_view text, std::uint32_t& cell, std::string& error) {
  if (!AllDigits(text)) {
    error = Join({"'", text, "' is not a cell number"});
    return false;
  }
  const std::int64_t value = std::stoll(std::string(text));
  if (value >= MemorySize) {
    error = Join({"cell ", text, " is outside memory (0 to ", Decimal(MemorySize - 1), ")"});
    return false;
  }
  cell = static_cast<std::uint32_t>(value);
  return true;
}

// The first cell that a code line placed.
bool FirstCellOfLine(std::int64_t line, std::uint32_t& cell) {
  for (std::size_t i = 0; i < CellSources.size(); ++i) {
    if (CellSources[i].Line == line && !CellSources[i].Definition) {
      cell = static_cast<std::uint32_t>(i);
      return true;
    }
  }
  return false;
}

// The label named text (case and blanks at its ends ignored): its entry.
bool FindNamedLabel(std::string_view text, std::size_t& entry, std::string& error) {
  const Text name = LowerText(TrimText(BytesToText(text)));
  entry = FirstLabelEntry(name);
  if (entry == NoLabel) {
    error = Join({"no label named '", text, "'"});
    return false;
  }
  return true;
}

bool IsConstant(std::size_t entry) {
  return std::any_of(ConstantFacts.begin(), ConstantFacts.end(),
                     [&](const ConstantFact& fact) { return fact.Entry == entry; });
}

// A cell named by "*N" (a cell number), "N" (a source line when lines is
// set, else a cell number) or a label.
bool ParseCell(std::string_view text, bool lines, std::uint32_t& cell, std::string& error) {
  if (text.empty()) {
    error = lines ? "give a label, a line number or *CELL" : "give a label or a cell number";
    return false;
  }
  if (text.front() == '*') return ParseCellNumber(text.substr(1), cell, error);
  if (AllDigits(text)) {
    if (!lines) return ParseCellNumber(text, cell, error);
    const std::int64_t line = std::stoll(std::string(text));
    if (!FirstCellOfLine(line, cell)) {
      error = Join({"line ", text, " placed no code"});
      return false;
    }
    return true;
  }
  std::size_t entry = 0;
  if (!FindNamedLabel(text, entry, error)) return false;
  const std::int32_t value = LabelTable[entry].Value;
  if (IsConstant(entry)) {
    error = Join({"'", text, "' is a constant (", Decimal(value), "), not a cell"});
    return false;
  }
  cell = ReducePosition(value);
  return true;
}

// A whole number of at least 1, or 1 when text is empty.
bool ParseRepeat(std::string_view text, std::uint64_t& count, std::string& error) {
  if (text.empty()) {
    count = 1;
    return true;
  }
  if (!AllDigits(text) || std::stoll(std::string(text)) == 0) {
    error = Join({"'", text, "' is not a count (a whole number from 1)"});
    return false;
  }
  count = static_cast<std::uint64_t>(std::stoll(std::string(text)));
  return true;
}

// --- running ----------------------------------------------------------------

// A run of the engine, counted in Session.Step; continuing for every slice
// of one run but the first.
DebugOutcome RunEngine(bool backward, std::uint64_t steps, std::int64_t until = NoCell, bool continuing = false) {
  if (!continuing) TakeInterrupt();  // one that came at the prompt stops nothing
  const DebugOutcome outcome = backward ? RunBackward(steps) : RunForward(steps, until, continuing);
  Session.Step += backward ? -static_cast<std::int64_t>(outcome.Steps) : static_cast<std::int64_t>(outcome.Steps);
  return outcome;
}

enum class TerminalRead { Line, Ended, Interrupted };
TerminalRead ReadStandardInputLine(std::string& line, bool interruptible);

// The engine's pauses and console input on the terminal's behalf: a pause
// is waited here and a line for the program read here, both ended by
// Ctrl-C, which leaves the read undone (PC still on "\").
DebugOutcome RunOnTerminal(bool backward, std::uint64_t steps, std::int64_t until) {
  DebugOutcome total;
  bool continuing = false;
  for (;;) {
    DebugOutcome outcome = RunEngine(backward, steps - total.Steps, until, continuing);
    continuing = true;
    outcome.Steps += total.Steps;
    total = outcome;
    if (outcome.Stop == DebugStop::Paused) {
      if (SystemWaitReadable(NoSystemFile, outcome.PauseMs) < 0) break;
      if (total.Steps < steps) continue;
      total.Stop = DebugStop::StepsDone;
      return total;
    }
    if (outcome.Stop != DebugStop::NeedsLine) return total;
    WritePromptAhead(InputPrompt);
    std::string line;
    const TerminalRead read = ReadStandardInputLine(line, true);
    if (read == TerminalRead::Interrupted) {
      ForgetPromptAhead();
      break;
    }
    if (read == TerminalRead::Ended) {
      EndConsoleInput();
    } else {
      FeedConsoleInput(line + "\n");
    }
  }
  TakeInterrupt();
  total.Stop = DebugStop::Interrupted;
  return total;
}

// Output of the debugger is complete before the program writes or waits.
void Run(bool backward, std::uint64_t steps, std::int64_t until = NoCell) {
  FlushToolOutput();
  const DebugOutcome outcome = RunOnTerminal(backward, steps, until);
  if (ConsoleLineLeftOpen()) Say("\n");  // after a prompt or text of the program
  ReportStop(outcome, backward);
}

// Console input of the program: the --input file, from its start; else
// lines that the debugger reads from standard input when the program asks
// (RunOnTerminal), through the same buffer as its commands, so that the
// two keep their order and Ctrl-C can end the wait.
bool OpenProgramInput() {
  if (Session.InputPath.empty()) {
    FeedConsoleInput("");
    return true;
  }
  if (Session.Input != NoSystemFile) SystemClose(Session.Input);
  std::int64_t size = 0;
  Session.Input = SystemOpenRead(Session.InputPath, size);
  if (Session.Input == NoSystemFile) return false;
  ConsoleInputDescriptor = Session.Input;
  OpenConsole();
  StopAtEndedInput = true;
  return true;
}

void Restart() {
  ResetExecution();
  RestoreSnapshot(Session.Image);
  Session.Step = 0;
  OpenProgramInput();
}

// --- commands ---------------------------------------------------------------

void AddStop(bool watch, std::uint32_t cell) {
  if (const NumberedStop* stop = StopAt(cell, watch)) {
    Say(Join({watch ? "Watch " : "Breakpoint ", Decimal(stop->Number), " is already at ", Place(cell), ".\n"}));
    return;
  }
  const int number = Session.NextNumber++;
  Session.Stops.push_back(NumberedStop{number, watch, cell});
  if (watch) {
    SetWatch(cell, true);
    Say(Join({"Watch ", Decimal(number), ": ", CellName(cell), " = ", ValueText(Memory[cell]), ".\n"}));
  } else {
    SetBreakpoint(cell, true);
    Say(Join({"Breakpoint ", Decimal(number), " at ", Place(cell), ": ", InstructionAt(cell), "\n"}));
  }
}

void DeleteStops(std::string_view args) {
  if (args.empty()) {
    for (const NumberedStop& stop : Session.Stops) (stop.Watch ? SetWatch : SetBreakpoint)(stop.Cell, false);
    Say(Session.Stops.empty() ? "No breakpoints or watches to delete.\n" : "Deleted every breakpoint and watch.\n");
    Session.Stops.clear();
    return;
  }
  if (!AllDigits(args)) {
    Say(Join({"delete: '", args, "' is not a breakpoint or watch number\n"}));
    return;
  }
  const std::int64_t number = std::stoll(std::string(args));
  const auto found = std::find_if(Session.Stops.begin(), Session.Stops.end(),
                                  [&](const NumberedStop& stop) { return stop.Number == number; });
  if (found == Session.Stops.end()) {
    Say(Join({"delete: no breakpoint or watch ", args, "\n"}));
    return;
  }
  (found->Watch ? SetWatch : SetBreakpoint)(found->Cell, false);
  Say(Join({found->Watch ? "Deleted watch " : "Deleted breakpoint ", args, ".\n"}));
  Session.Stops.erase(found);
}

void PrintValue(std::string_view args) {
  const std::string upper = [&] {
    std::string text(args);
    for (char& c : text) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c);
    return text;
  }();
  if (upper == "A") return Say(Join({"A = ", ValueText(A), "\n"}));
  if (upper == "B") return Say(Join({"B = ", ValueText(B), "\n"}));
  if (upper == "C") return Say(Join({"C = ", ValueText(C), "\n"}));
  if (upper == "PC") return Say(Join({"PC = ", Decimal(PC), LabelsOf(PC), "\n"}));
  std::string error;
  if (!args.empty() && args.front() != '*' && !AllDigits(args)) {
    std::size_t entry = 0;
    if (!FindNamedLabel(args, entry, error)) return Say(Join({"print: ", error, "\n"}));
    const std::int32_t value = LabelTable[entry].Value;
    if (IsConstant(entry)) return Say(Join({ReportText(LabelTable[entry].Name), " = ", Decimal(value), " (a constant)\n"}));
    const std::uint32_t cell = ReducePosition(value);
    return Say(Join({ReportText(LabelTable[entry].Name), " = ", Decimal(value), ": M[", Decimal(cell), "] = ",
                     ValueText(Memory[cell]), "\n"}));
  }
  std::uint32_t cell = 0;
  if (!ParseCell(args, false, cell, error)) return Say(Join({"print: ", error, "\n"}));
  Say(Join({CellName(cell), " = ", ValueText(Memory[cell]), "\n"}));
}

void ExamineCells(std::string_view args) {
  std::string_view countText;
  const std::string_view where = FirstWord(args, countText);
  std::string error;
  std::uint32_t cell = 0;
  std::uint64_t count = 1;
  if (!ParseCell(where, false, cell, error) || !ParseRepeat(countText, count, error)) {
    return Say(Join({"x: ", error, "\n"}));
  }
  count = std::min<std::uint64_t>(count, static_cast<std::uint64_t>(MemorySize));
  for (std::uint64_t i = 0; i < count; ++i) {
    const std::uint32_t at = ReducePosition(std::int64_t{cell} + static_cast<std::int64_t>(i));
    Say(Join({PadLeft(Decimal(at), PositionWidth()), "  ", PadLeft(Decimal(ValueOf(Memory[at])), ValueWidth()),
              ValueText(Memory[at]).substr(Decimal(ValueOf(Memory[at])).size()), LabelsOf(at), "\n"}));
  }
}

void ShowStrings() {
  Say(Join({"primary   (", Decimal(TextLength(PrimaryString)), "): \"", ReportText(PrimaryString), "\"\n",
            "secondary (", Decimal(TextLength(SecondaryString)), "): \"", ReportText(SecondaryString), "\"\n"}));
}

void ShowInfo(std::string_view what) {
  if (what == "labels") {
    if (LabelTable.empty()) return Say("No labels.\n");
    for (std::size_t i = 0; i < LabelTable.size(); ++i) {
      const LabelEntry& entry = LabelTable[i];
      if (FirstLabelEntry(entry.Name) != i) continue;
      Say(Join({ReportText(entry.Name), " = ", Decimal(entry.Value),
                IsConstant(i) ? " (a constant)" : Join({": M[", Decimal(ReducePosition(entry.Value)), "] = ",
                                                        ValueText(Memory[ReducePosition(entry.Value)])}),
                "   line ", Decimal(entry.Line), "\n"}));
    }
    return;
  }
  if (what == "breakpoints" || what == "watches") {
    const bool watches = what == "watches";
    bool any = false;
    for (const NumberedStop& stop : Session.Stops) {
      if (stop.Watch != watches) continue;
      any = true;
      Say(watches ? Join({Decimal(stop.Number), "  ", CellName(stop.Cell), " = ", ValueText(Memory[stop.Cell]), "\n"})
                  : Join({Decimal(stop.Number), "  ", Place(stop.Cell), ": ", InstructionAt(stop.Cell), "\n"}));
    }
    if (!any) Say(watches ? "No watches.\n" : "No breakpoints.\n");
    return;
  }
  if (what == "datafile") {
    if (!DataFile) return Say("No data file is open.\n");
    Say(Join({"Data file ", Decimal(DataFileNumber), " (Data\\", Decimal(DataFileNumber), ".dat) is open ",
              DataFile->ForWriting ? "write-only" : "read-only", ", ", Decimal(DataFile->Size), " bytes.\n"}));
    return;
  }
  Say("info: say 'info labels', 'info breakpoints', 'info watches' or 'info datafile'\n");
}

void ListSource(std::string_view args) {
  std::int64_t centre = LineOf(static_cast<std::uint32_t>(PC));
  if (!args.empty()) {
    std::string error;
    if (AllDigits(args)) {
      centre = std::stoll(std::string(args));
    } else {
      std::uint32_t cell = 0;
      if (!ParseCell(args, true, cell, error)) return Say(Join({"list: ", error, "\n"}));
      centre = LineOf(cell);
    }
  }
  const auto last = static_cast<std::int64_t>(Session.SourceLines.size());
  if (centre <= 0 || last == 0) return Say("No source line to list here.\n");
  const std::int64_t current = LineOf(static_cast<std::uint32_t>(PC));
  const std::int64_t first = std::max<std::int64_t>(1, std::min(centre, last) - 5);
  for (std::int64_t line = first; line <= std::min(last, first + 10); ++line) {
    Say(Join({line == current ? "=>" : "  ", PadLeft(Decimal(line), 5), " | ",
              ReportText(Session.SourceLines[static_cast<std::size_t>(line - 1)]), "\n"}));
  }
}

std::string DebugHelp() {
  return Join({"Commands (a word may be shortened as shown in brackets):\n"
               "  break LABEL|LINE|*CELL  [b]  stop before the instruction there\n"
               "  watch LABEL|CELL        [w]  stop after any step that changes that cell\n"
               "  delete [N]              [d]  delete breakpoint or watch N, or all of them\n"
               "  step [N]                [s]  run N instructions (1)\n"
               "  continue                [c]  run to a breakpoint, a watch or the stop\n"
               "  until LABEL|LINE|*CELL  [u]  continue, stopping also before that instruction\n"
               "  back [N]                     undo the last N steps (1)\n"
               "  reverse-continue        [rc] undo steps back to a breakpoint or watch\n"
               "  run                     [r]  start again from the beginning and continue\n"
               "  restart                      start again from the beginning and stop there\n"
               "  print A|B|C|PC|LABEL|CELL [p] show a register, a label or a cell\n"
               "  x LABEL|CELL [COUNT]         COUNT cells from there (1): numbers, characters\n"
               "  strings                      show both text registers\n"
               "  info WHAT               [i]  WHAT: labels, breakpoints, watches or datafile\n"
               "  list [LINE|LABEL]       [l]  show the source lines around the instruction\n"
               "  where                        show the instruction at PC and its source line\n"
               "  help                    [h]  this list\n"
               "  quit                    [q]  leave the debugger\n"
               "A LINE is a source line number; *CELL is a cell number. Going back undoes\n"
               "up to the last ",
               Decimal(HistoryLimit),
               " steps exactly; a step that read a console line or used a\n"
               "data file cannot be undone, and output once printed stays printed.\n"
               "Ctrl-C stops a running program and comes back to the prompt.\n"});
}

// Runs one command line; false for quit.
bool RunCommandLine(std::string_view line) {
  line = TrimBytes(line);
  if (line.empty()) return true;
  std::string_view args;
  const std::string_view word = FirstWord(line, args);
  std::string error;
  std::uint32_t cell = 0;
  std::uint64_t count = 0;

  if (word == "quit" || word == "q") return false;
  if (word == "help" || word == "h") {
    Say(DebugHelp());
  } else if (word == "break" || word == "b" || word == "watch" || word == "w") {
    const bool watch = word.front() == 'w';
    if (!ParseCell(args, !watch, cell, error)) {
      Say(Join({word, ": ", error, "\n"}));
    } else {
      AddStop(watch, cell);
    }
  } else if (word == "delete" || word == "d") {
    DeleteStops(args);
  } else if (word == "step" || word == "s" || word == "back") {
    if (!ParseRepeat(args, count, error)) {
      Say(Join({word, ": ", error, "\n"}));
    } else {
      Run(word == "back", count);
    }
  } else if (word == "continue" || word == "c") {
    Run(false, Unlimited);
  } else if (word == "reverse-continue" || word == "rc") {
    Run(true, Unlimited);
  } else if (word == "until" || word == "u") {
    if (!ParseCell(args, true, cell, error)) {
      Say(Join({word, ": ", error, "\n"}));
    } else {
      Run(false, Unlimited, cell);
    }
  } else if (word == "run" || word == "r" || word == "restart") {
    Restart();
    Say("Started again from the beginning.\n");
    if (word == "restart") {
      Say(Location());
    } else {
      Run(false, Unlimited);
    }
  } else if (word == "print" || word == "p") {
    PrintValue(args);
  } else if (word == "x") {
    ExamineCells(args);
  } else if (word == "strings") {
    ShowStrings();
  } else if (word == "info" || word == "i") {
    ShowInfo(args);
  } else if (word == "list" || word == "l") {
    ListSource(args);
  } else if (word == "where") {
    Say(Location());
  } else {
    Say(Join({"Unknown command '", word, "'. Try 'help'.\n"}));
  }
  return true;
}

// --- reading commands ---------------------------------------------------------

// The next line from standard input (commands, and the program's lines
// when it has no --input), through a buffer of the debugger's own. An
// interruptible read gives up when Ctrl-C comes before the line; a line
// typed on a terminal only reaches the debugger whole, so nothing of it is
// lost then.
TerminalRead ReadStandardInputLine(std::string& line, bool interruptible) {
  line.clear();
  ByteBuffer& buffer = Session.StandardInputBuffer;
  for (;;) {
    if (Session.StandardInputStart == buffer.size()) {
      while (interruptible && SystemWaitReadable(StandardInput, -1) < 0) {
        if (line.empty()) return TerminalRead::Interrupted;
        TakeInterrupt();
      }
      buffer.resize(4096);
      const std::ptrdiff_t got = ConsoleRead(StandardInput, buffer.data(), buffer.size());
      buffer.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
      Session.StandardInputStart = 0;
      if (got <= 0) return line.empty() ? TerminalRead::Ended : TerminalRead::Line;
    }
    const char byte = static_cast<char>(buffer[Session.StandardInputStart++]);
    if (byte == '\n') return TerminalRead::Line;
    if (byte != '\r') line += byte;
  }
}

// The next command: from --commands (echoed), then standard input. False
// when both have ended.
bool NextCommand(std::string& line) {
  Say(Prompt);
  if (Session.Commands) {
    if (Eof(*Session.Commands) == 0) {
      line = TextToBytes(ReadLine(*Session.Commands));
      Say(Join({line, "\n"}));
      return true;
    }
    Session.Commands.reset();
  }
  FlushToolOutput();
  // Ctrl-C at the prompt stops nothing: the prompt goes on waiting.
  return ReadStandardInputLine(line, false) == TerminalRead::Line;
}

void LoadSourceLines(const std::string& path) {
  Session.SourceLines.clear();
  FileRef source = OpenRead(BytesToText(path));
  if (!source) return;
  while (Eof(*source) == 0) Session.SourceLines.push_back(ReadLine(*source));
}

}  // namespace

// --- the debug adapter's debugger (tool/DebugAdapter.h) ----------------------

bool AdapterLaunch(const std::string& source, const std::string& input, std::string& error) {
  Session = DebugSession{};
  Session.File = source;
  SilenceConsole();
  if (!AssembleForReport(source)) {
    error = Join({"cannot open source file \"", source, "\": ", OpenFailureReason(BytesToText(source))});
    return false;
  }
  error = DiagnosticLines(source, AssemblyErrors());
  // The program's console is the adapter's to carry: its output collected,
  // its input the launch's text.
  CaptureConsoleOutput(true);
  SetConsoleInput(input);
  StopAtEndedInput = true;
  DeferPauses(true);  // waited by the adapter, which answers requests meanwhile
  LoadSourceLines(source);
  Session.Labels = PositionLabels();
  PC = 0;
  TakeSnapshot(Session.Image);
  return true;
}

std::vector<std::int64_t> AdapterSetBreakpoints(const std::vector<std::int64_t>& lines) {
  for (const NumberedStop& stop : Session.Stops) {
    if (!stop.Watch) SetBreakpoint(stop.Cell, false);
  }
  std::erase_if(Session.Stops, [](const NumberedStop& stop) { return !stop.Watch; });
  std::vector<std::int64_t> placed;
  for (const std::int64_t line : lines) {
    std::uint32_t cell = 0;
    if (line <= 0 || !FirstCellOfLine(line, cell)) {
      placed.push_back(0);
      continue;
    }
    if (StopAt(cell, false) == nullptr) Session.Stops.push_back(NumberedStop{Session.NextNumber++, false, cell});
    SetBreakpoint(cell, true);
    placed.push_back(line);
  }
  return placed;
}

bool AdapterSetWatches(const std::vector<std::int64_t>& cells) {
  for (const NumberedStop& stop : Session.Stops) {
    if (stop.Watch) SetWatch(stop.Cell, false);
  }
  std::erase_if(Session.Stops, [](const NumberedStop& stop) { return stop.Watch; });
  bool all = true;
  for (const std::int64_t cell : cells) {
    if (cell < 0 || cell >= MemorySize) {
      all = false;
      continue;
    }
    const auto at = static_cast<std::uint32_t>(cell);
    if (StopAt(at, true) == nullptr) Session.Stops.push_back(NumberedStop{Session.NextNumber++, true, at});
    SetWatch(at, true);
  }
  return all;
}

void AdapterWhere(tool::AdapterStop& stop) {
  const auto pc = static_cast<std::uint32_t>(PC);
  stop.Line = LineOf(pc);
  stop.Column = CellSources.empty() ? 0 : CellSources[pc].Column;
  stop.Frame = Join({Decimal(pc), LabelsOf(pc), ": ", InstructionAt(pc)});
}

void AdapterRun(tool::AdapterAction action, std::uint64_t steps, bool continuing, tool::AdapterStop& stop) {
  using tool::AdapterAction;
  const bool backward = action == AdapterAction::Back || action == AdapterAction::ReverseContinue;
  const bool one = action == AdapterAction::Step || action == AdapterAction::Back;
  const DebugOutcome outcome = RunEngine(backward, one ? 1 : steps, NoCell, continuing);
  stop = tool::AdapterStop{};
  if (!one && (outcome.Stop == DebugStop::StepsDone || outcome.Stop == DebugStop::Paused)) {
    stop.Running = true;
    stop.PauseMs = outcome.PauseMs;
    return;
  }
  stop.Text = StopSentence(outcome, backward);
  if (!stop.Text.empty() && stop.Text.back() == '\n') stop.Text.pop_back();
  switch (outcome.Stop) {
    case DebugStop::Breakpoint: stop.Reason = one ? "step" : "breakpoint"; break;
    case DebugStop::Watch: stop.Reason = "data breakpoint"; break;
    case DebugStop::Interrupted:
    case DebugStop::InputEnded:
    case DebugStop::NeedsLine: stop.Reason = "pause"; break;
    case DebugStop::Ended: stop.Ended = true; stop.Reason = "step"; break;
    default: stop.Reason = "step"; break;
  }
  AdapterWhere(stop);
}

std::vector<tool::AdapterVariable> AdapterVariables(tool::AdapterScope scope) {
  std::vector<tool::AdapterVariable> variables;
  switch (scope) {
    case tool::AdapterScope::Registers:
      variables.push_back({"A", ValueText(A)});
      variables.push_back({"B", ValueText(B)});
      variables.push_back({"C", ValueText(C)});
      variables.push_back({"PC", Join({Decimal(PC), LabelsOf(PC)})});
      variables.push_back({"step", Decimal(Session.Step)});
      break;
    case tool::AdapterScope::Texts:
      variables.push_back({"primary", Join({"\"", ReportText(PrimaryString), "\""})});
      variables.push_back({"secondary", Join({"\"", ReportText(SecondaryString), "\""})});
      break;
    case tool::AdapterScope::Labels:
      for (std::size_t i = 0; i < LabelTable.size(); ++i) {
        const LabelEntry& entry = LabelTable[i];
        if (FirstLabelEntry(entry.Name) != i) continue;
        if (IsConstant(i)) {
          variables.push_back({ReportText(entry.Name), Join({Decimal(entry.Value), " (a constant)"})});
          continue;
        }
        const std::uint32_t cell = ReducePosition(entry.Value);
        variables.push_back({ReportText(entry.Name), Join({"M[", Decimal(cell), "] = ", ValueText(Memory[cell])}),
                             static_cast<std::int64_t>(cell)});
      }
      break;
  }
  return variables;
}

std::string AdapterOutput() { return TakeConsoleOutput(); }

int DebugCommand(const ToolOptions& options) {
  Session = DebugSession{};
  Session.File = options.Files.front();
  Session.InputPath = options.Input;
  // Waiting to see whether input has ended shows no prompt: not on a terminal.
  StopAtEndedInput = !IsInteractive(StandardInput);

  // Assembled as check does, the messages reported by line; nothing is
  // listed.
  SilenceConsole();
  if (!AssembleForReport(Session.File)) {
    WriteToolError(DiagnosticLines(
        Session.File,
        {Diagnostic{0, false, Join({"cannot open source file: ", OpenFailureReason(BytesToText(Session.File))})}}));
    FlushToolStreams();
    return ToolStatusErrors;
  }
  WriteToolError(DiagnosticLines(Session.File, AssemblyErrors()));
  FlushToolError();
  ConsoleOutputDescriptor = StandardOutput;
  if (!options.Commands.empty()) {
    Session.Commands = OpenRead(BytesToText(options.Commands));
    if (!Session.Commands) {
      WriteToolError(Join({"machine-tool debug: cannot open command file \"", options.Commands,
                           "\": ", OpenFailureReason(BytesToText(options.Commands)), "\n"}));
      FlushToolError();
      return ToolStatusErrors;
    }
  }
  if (!OpenProgramInput()) {
    WriteToolError(Join({"machine-tool debug: cannot open input file \"", options.Input, "\": ",
                         OpenFailureReason(BytesToText(options.Input)), "\n"}));
    FlushToolError();
    return ToolStatusErrors;
  }
  OpenConsole();
  if (Session.InputPath.empty()) FeedConsoleInput("");  // as OpenProgramInput gives it
  DeferPauses(true);  // waited in RunOnTerminal, where Ctrl-C ends them
  CatchEndSignals();
  CatchInterrupts();  // Ctrl-C stops a run and comes back to the prompt

  LoadSourceLines(Session.File);
  Session.Labels = PositionLabels();
  PC = 0;
  TakeSnapshot(Session.Image);

  Say(Join({"Debugging ", Session.File, " with ", BuildName, ". Type 'help' for the commands.\n"}));
  Say(Location());
  std::string line;
  bool quit = false;
  while (!quit && NextCommand(line)) quit = !RunCommandLine(line);
  if (!quit) Say("\n");  // the input ended after a prompt
  FlushToolOutput();
  CloseDataFile();
  return 0;
}

}  // namespace MACHINE_BUILD

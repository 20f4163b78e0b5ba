// The debug session (tool/DebugSession.h).
#include "tool/DebugSession.h"

#include <algorithm>

#include "assembler/Assembler.h"
#include "driver/RunState.h"
#include "machine/Execute.h"
#include "services/Files.h"
#include "tool/ToolCommands.h"

using namespace tool;

namespace MACHINE_BUILD {

// The one session, shared by the functions here and by the adapter's back end. Its Stops list and
// the marks set through SetBreakpoint and SetWatch describe the same stops, so code that changes
// one must change the other.
DebugSession Session;

namespace {

// The number of characters a terminal shows for UTF-8 bytes.
std::size_t ShownWidth(std::string_view bytes) {
  std::size_t width = 0;
  // UTF-8 continuation bytes have the form 10xxxxxx and are not counted. The two bytes C3 A9 of
  // "é" give a width of 1.
  for (const char byte : bytes) width += (static_cast<unsigned char>(byte) & 0xC0) != 0x80 ? 1 : 0;
  return width;
}

std::string InstructionName(Opcode op) {
  // Opcode::None is caught before InfoOf is asked about it.
  return op == Opcode::None ? "?" : ReportText(Text(1, InfoOf(op).Character));
}

// A cell number of memory.
bool ParseCellNumber(std::string_view text, std::uint32_t& cell, std::string& error) {
  if (!AllDigits(text)) {
    error = Join({"'", ShownInput(text), "' is not a cell number"});
    return false;
  }
  // AllDigits caps the length at ten digits, so the largest value, 9999999999, fits 64 bits and
  // std::stoll cannot throw.
  const std::int64_t value = std::stoll(std::string(text));
  if (value >= MemorySize) {
    error = Join({"cell ", text, " is outside memory (0 to ", Decimal(MemorySize - 1), ")"});
    return false;
  }
  cell = static_cast<std::uint32_t>(value);
  return true;
}

void LoadSourceLines(const std::string& path) {
  // Cleared before the file is opened, so a failed opening leaves no lines. SourceLineOf then says
  // that it has none, and SourceView comes out empty.
  Session.SourceLines.clear();
  FileRef source = OpenRead(BytesToText(path));
  if (!source) return;
  while (Eof(*source) == 0) Session.SourceLines.push_back(ReadLine(*source));
}

// A path as the system writes it: the machine names its files with "\"
// between names, which the files service hands to every system as "/".
std::string ShownPath(std::string path) {
#if !defined(_WIN32)
  std::replace(path.begin(), path.end(), '\\', '/');
#endif
  return path;
}

}  // namespace

// False only when AssembleForReport fails. Assembly errors are handed back in errors with a true
// result, so the caller must look at both.
bool OpenDebugSession(const std::string& path, std::vector<Diagnostic>& errors) {
  // Starting from a fresh session drops the stops, the step count and the image of the one before.
  Session = DebugSession{};
  Session.File = path;
  SilenceConsole();
  if (!AssembleForReport(path)) return false;
  errors = AssemblyErrors();
  LoadSourceLines(path);
  Session.Labels = PositionLabels();
  // PC is set before the snapshot, so the image is taken with the machine at cell 0, where the run
  // begins.
  PC = 0;
  TakeSnapshot(Session.Image);
  return true;
}

// Returns to the image taken at opening without assembling again. Stops, labels and source lines
// are kept, and only the step count starts over.
void RestartDebugSession() {
  ResetExecution();
  RestoreSnapshot(Session.Image);
  Session.Step = 0;
}

// Every run of the session goes through here so that Session.Step stays true. A backward run uses
// neither until nor continuing. A pending interrupt is discarded only at the start of a run:
// between slices it is left alone, or the user's request would be lost.
DebugOutcome RunEngine(bool backward, std::uint64_t steps, std::int64_t until, bool continuing) {
  if (!continuing) TakeInterrupt();  // one that came at the prompt stops nothing
  const DebugOutcome outcome = backward ? RunBackward(steps) : RunForward(steps, until, continuing);
  // Counts the steps the engine reports, which can be fewer than asked for. The count is made
  // signed before it is negated: 3 steps back from step 10 give 7.
  Session.Step += backward ? -static_cast<std::int64_t>(outcome.Steps) : static_cast<std::int64_t>(outcome.Steps);
  return outcome;
}

// --- what the machine holds, as text -------------------------------------

std::string LabelsOf(std::int64_t cell) {
  // Each name comes with a blank in front, as in " <loop> <start>", and a cell without labels
  // gives an empty text. Callers can therefore append the result straight after a number.
  std::string text;
  const auto named = Session.Labels.find(static_cast<std::int32_t>(cell));
  if (named == Session.Labels.end()) return text;
  for (const Text& name : named->second) text += Join({" <", ReportText(name), ">"});
  return text;
}

std::string InstructionAt(std::uint32_t cell) {
  const std::int32_t value = ValueOf(Memory[cell]);
  const Opcode op = DecodeChar(InstructionChar(value));
  // Any cell can be asked for, including one that holds plain data, so a value that decodes to no
  // instruction is shown as a number.
  if (op == Opcode::None) return Join({"(no instruction: ", Decimal(value), ")"});
  const InstructionInfo& info = InfoOf(op);
  std::string text = ReportText(Text(1, info.Character));
  for (int k = 1; k <= info.OperandCount; ++k) {
    // The operands follow the instruction's cell and may run past the last one, so they are
    // fetched through MemoryAt and not by a direct index.
    const std::int32_t operand = ValueOf(MemoryAt(std::int64_t{cell} + k));
    text += Join({" ", Decimal(operand)});
    // k counts operands from 1, while the Operands array starts at 0.
    const OperandKind kind = info.Operands[k - 1];
    // Only operands that name a cell get labels, as in "! 4 <loop>". A plain number that happens
    // to equal a label's cell would otherwise be mislabelled.
    if (kind == OperandKind::Address || kind == OperandKind::Target) text += LabelsOf(ReducePosition(operand));
  }
  return text;
}

std::string ValueText(Cell cell) {
  const std::int32_t value = ValueOf(cell);
  std::string text = Decimal(value);
  // Leaves out the control characters (0 to 31 and 127 to 159), the surrogates (0xD800 to 0xDFFF),
  // which are no characters by themselves, and values that are negative or above 0xFFFF. So 84
  // gives "84 'T'" but 10 gives just "10".
  const bool printable = (value >= 32 && value < 127) || (value >= 160 && value < 0xD800) ||
                         (value >= 0xE000 && value <= 0xFFFF);
  if (printable) text += Join({" '", ReportText(CharText(value)), "'"});
  return text;
}

std::string CellName(std::uint32_t cell) { return Join({"M[", Decimal(cell), "]", LabelsOf(cell)}); }

// 0 stands for no known line, and callers test for it. Once CellSources is filled it is indexed
// directly, so cell must be a valid cell number.
std::int64_t LineOf(std::uint32_t cell) { return CellSources.empty() ? 0 : CellSources[cell].Line; }

std::string CellWithLine(std::uint32_t cell) {
  const std::int64_t line = LineOf(cell);
  return Join({"cell ", Decimal(cell), LabelsOf(cell), line > 0 ? Join({" (line ", Decimal(line), ")"}) : ""});
}

std::string SourceLineOf(std::uint32_t cell) {
  const std::int64_t line = LineOf(cell);
  if (line <= 0 || line > static_cast<std::int64_t>(Session.SourceLines.size())) {
    return "      (no source line placed this cell)\n";
  }
  const Text& text = Session.SourceLines[static_cast<std::size_t>(line - 1)];
  const std::string number = PadLeft(Decimal(line), 5);
  std::string out = Join({number, " | ", ReportText(text), "\n"});
  const std::size_t column = CellSources[cell].Column;
  // Columns count from 1. One outside the line gets no caret, which also keeps the substr below
  // within the text.
  if (column >= 1 && column <= text.size()) {
    // The blanks are counted on the text as it is printed, in characters and not bytes. For column
    // 5, four one-byte characters come before, so four blanks put the caret under the fifth.
    const std::size_t before = ShownWidth(ReportText(TextView(text).substr(0, column - 1)));
    out += Join({std::string(number.size(), ' '), " | ", std::string(before, ' '), "^\n"});
  }
  return out;
}

std::string RegisterLine() {
  return Join({"A ", Decimal(ValueOf(A)), "  B ", Decimal(ValueOf(B)), "  C ", Decimal(ValueOf(C))});
}

std::string Location() {
  const auto pc = static_cast<std::uint32_t>(PC);
  return Join({"=> ", Decimal(pc), LabelsOf(pc), "  ", InstructionAt(pc), "   ", RegisterLine(), "   step ",
               Decimal(Session.Step), "\n", SourceLineOf(pc)});
}

std::string StopSentence(const DebugOutcome& outcome, bool backward) {
  switch (outcome.Stop) {
    case DebugStop::StepsDone:
      return "";
    case DebugStop::Breakpoint:
      // The number comes from the session's list, not from the engine. Without an entry for PC
      // there is no sentence.
      if (const NumberedStop* stop = StopAt(static_cast<std::uint32_t>(PC), false)) {
        return Join({"Breakpoint ", Decimal(stop->Number), ", ", CellWithLine(static_cast<std::uint32_t>(PC)), ".\n"});
      }
      return "";
    case DebugStop::Watch: {
      const WatchChange& change = outcome.Change;
      // May be null, in which case the watch is shown as "?" below.
      const NumberedStop* stop = StopAt(change.Cell, true);
      const std::string writer = Join({"\"", InstructionName(DecodeChar(InstructionChar(ValueOf(Memory[change.Pc])))),
                                       "\" at ", CellWithLine(static_cast<std::uint32_t>(change.Pc))});
      // Forward it reads like "M[16] 3 -> 4, written by ...". Backward the same change is told the
      // other way round: "back to 3 from 4, undoing ...".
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
      // The history can end for two reasons. At step 0 the run truly begins. At a higher count,
      // older steps are no longer kept. RunEngine has already updated the count by now.
      return Session.Step == 0 ? "At the start of the run: nothing to go back to.\n"
                               : Join({"No earlier step is kept (the history keeps the last ",
                                       Decimal(HistoryLimit), " steps).\n"});
    case DebugStop::Barrier: {
      const UndoBarrier barrier = LatestBarrier();
      // An operation other than InputLine is described as one that used a data file.
      const bool input = barrier.Op == Opcode::InputLine;
      return Join({"Cannot go back past the step at ", CellWithLine(static_cast<std::uint32_t>(barrier.Pc)), ": \"",
                   InstructionName(barrier.Op), "\" ", input ? "read a console line" : "used a data file",
                   ", which cannot be undone.\n"});
    }
  }
  return "";
}

std::string ShownInput(std::string_view bytes) {
  static constexpr char Hex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(bytes.size());
  for (const char c : bytes) {
    // char may be signed. Without the cast a UTF-8 byte such as 0xC3 would be negative, pass the
    // test for less than 32, and be escaped like a control character.
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 32 || byte == 127) {
      out += "\\x";
      // The two hex digits are the high and the low half of the byte: 10 gives 0 and A, shown as
      // "\x0A".
      out += Hex[byte / 16];
      out += Hex[byte % 16];
    } else {
      out += c;
    }
  }
  return out;
}

// --- naming cells -------------------------------------------------------------

bool AllDigits(std::string_view text) {
  // The limit of ten digits is what lets callers use std::stoll without catching an exception. An
  // empty text, a sign or a blank is refused.
  return !text.empty() && text.size() <= 10 &&
         std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool FirstCellOfLine(std::int64_t line, std::uint32_t& cell) {
  for (std::size_t i = 0; i < CellSources.size(); ++i) {
    // Cells are searched in memory order, so the lowest match wins. Those marked Definition are
    // passed over, and a line with no other cells counts as not found.
    if (CellSources[i].Line == line && !CellSources[i].Definition) {
      cell = static_cast<std::uint32_t>(i);
      return true;
    }
  }
  return false;
}

bool FindNamedLabel(std::string_view text, std::size_t& entry, std::string& error) {
  // Blanks around the name and its case are ignored. On failure entry is left as NoLabel and must
  // not be used as an index.
  const Text name = LowerText(TrimText(BytesToText(text)));
  entry = FirstLabelEntry(name);
  if (entry == NoLabel) {
    error = Join({"no label named '", ShownInput(text), "'"});
    return false;
  }
  return true;
}

bool IsConstant(std::size_t entry) {
  // Being a constant is not stored in the label's own entry but in ConstantFacts, matched by the
  // index into LabelTable. Each call searches the whole list.
  return std::any_of(ConstantFacts.begin(), ConstantFacts.end(),
                     [&](const ConstantFact& fact) { return fact.Entry == entry; });
}

// The forms are tried in a fixed order: "*CELL", "$pc", digits, then a label. The lines flag only
// changes what bare digits mean, a source line or a cell number, while "*12" is cell 12 either
// way.
bool FindCell(std::string_view text, bool lines, NamedCell& found, std::string& error) {
  found = NamedCell{};
  if (text.empty()) {
    error = lines ? "give a label, a line number or *CELL" : "give a label or a cell number";
    return false;
  }
  if (text.front() == '*') return ParseCellNumber(text.substr(1), found.Cell, error);
  if (text.size() == 3 && text[0] == '$' && (text[1] | 0x20) == 'p' && (text[2] | 0x20) == 'c') {
    found.Cell = static_cast<std::uint32_t>(PC);
    return true;
  }
  if (AllDigits(text)) {
    if (!lines) return ParseCellNumber(text, found.Cell, error);
    const std::int64_t line = std::stoll(std::string(text));
    std::int64_t codeLine = 0;
    // The digits carry no sign, so 0 is the only value below the first line.
    if (line == 0) {
      error = "lines count from 1";
      return false;
    }
    if (!NextCodeLine(line, codeLine, found.Cell)) {
      error = Join({"no line from ", text, " on has code"});
      return false;
    }
    if (codeLine != line) found.MovedFrom = line;
    return true;
  }
  std::size_t entry = 0;
  if (!FindNamedLabel(text, entry, error)) return false;
  const std::int32_t value = LabelTable[entry].Value;
  // A constant's value is a number that merely looks like a cell, so it is refused instead of
  // being used as a position.
  if (IsConstant(entry)) {
    error = Join({"'", ShownInput(text), "' is a constant (", Decimal(value), "), not a cell"});
    return false;
  }
  found.Cell = ReducePosition(value);
  return true;
}

// --- breakpoints and watches ------------------------------------------------

const NumberedStop* StopAt(std::uint32_t cell, bool watch) {
  // A cell can have both a breakpoint and a watch, so both fields must match. The pointer leads
  // into Session.Stops and is void once an entry is added or erased.
  for (const NumberedStop& stop : Session.Stops) {
    if (stop.Cell == cell && stop.Watch == watch) return &stop;
  }
  return nullptr;
}

std::string AddStop(bool watch, std::uint32_t cell) {
  if (const NumberedStop* stop = StopAt(cell, watch)) {
    return Join({watch ? "Watch " : "Breakpoint ", Decimal(stop->Number), " is already at ", CellWithLine(cell), ".\n"});
  }
  // Numbers come from one counter for breakpoints and watches together. Deleting a stop does not
  // give its number back.
  const int number = Session.NextNumber++;
  Session.Stops.push_back(NumberedStop{number, watch, cell});
  // The list entry only holds the number for the user. The call to SetWatch or SetBreakpoint is
  // what makes the engine stop there.
  if (watch) {
    SetWatch(cell, true);
    return Join({"Watch ", Decimal(number), ": ", CellName(cell), " = ", ValueText(Memory[cell]), ".\n"});
  }
  SetBreakpoint(cell, true);
  return Join({"Breakpoint ", Decimal(number), " at ", CellWithLine(cell), ": ", InstructionAt(cell), "\n"});
}

std::string DeleteStop(std::int64_t number) {
  const auto found = std::find_if(Session.Stops.begin(), Session.Stops.end(),
                                  [&](const NumberedStop& stop) { return stop.Number == number; });
  if (found == Session.Stops.end()) return Join({"delete: no breakpoint or watch ", Decimal(number), "\n"});
  (found->Watch ? SetWatch : SetBreakpoint)(found->Cell, false);
  // Put together before the erase, which makes found invalid.
  const std::string said = Join({found->Watch ? "Deleted watch " : "Deleted breakpoint ", Decimal(number), ".\n"});
  Session.Stops.erase(found);
  return said;
}

std::string DeleteAllStops() {
  // The engine's marks go first, while the list can still say which cells carry them.
  for (const NumberedStop& stop : Session.Stops) (stop.Watch ? SetWatch : SetBreakpoint)(stop.Cell, false);
  // Noted before the list is cleared, when it can still tell the two answers apart.
  const bool none = Session.Stops.empty();
  Session.Stops.clear();
  return none ? "No breakpoints or watches to delete.\n" : "Deleted every breakpoint and watch.\n";
}

// --- views --------------------------------------------------------------------

std::string RegisterValue(char name) {
  switch (name) {
    case 'A': return Join({"A = ", ValueText(A), "\n"});
    case 'B': return Join({"B = ", ValueText(B), "\n"});
    case 'C': return Join({"C = ", ValueText(C), "\n"});
    default: return Join({"PC = ", Decimal(PC), LabelsOf(PC), "\n"});
  }
}

std::string RegistersView() {
  return Join({RegisterValue('A'), RegisterValue('B'), RegisterValue('C'), RegisterValue('P')});
}

std::string LabelValue(std::size_t entry) {
  // Both the value and the cell it reduces to are shown, since they differ when the value lies
  // outside memory.
  const std::int32_t value = LabelTable[entry].Value;
  if (IsConstant(entry)) return Join({ReportText(LabelTable[entry].Name), " = ", Decimal(value), " (a constant)\n"});
  const std::uint32_t cell = ReducePosition(value);
  return Join({ReportText(LabelTable[entry].Name), " = ", Decimal(value), ": M[", Decimal(cell), "] = ",
               ValueText(Memory[cell]), "\n"});
}

std::string CellValue(std::uint32_t cell) { return Join({CellName(cell), " = ", ValueText(Memory[cell]), "\n"}); }

std::string ExamineView(std::uint32_t cell, std::uint64_t count) {
  // Indexes past the last cell are brought back into memory below. Capping the count at the size
  // of memory keeps a large request from listing cells twice.
  count = std::min<std::uint64_t>(count, static_cast<std::uint64_t>(MemorySize));
  std::string out;
  for (std::uint64_t i = 0; i < count; ++i) {
    const std::uint32_t at = ReducePosition(std::int64_t{cell} + static_cast<std::int64_t>(i));
    const std::string number = Decimal(ValueOf(Memory[at]));
    // ValueText starts with the same number, so cutting that many characters leaves only the "
    // 'T'" part. The number itself is padded apart, which keeps the columns aligned.
    out += Join({PadLeft(Decimal(at), PositionWidth()), "  ", PadLeft(number, ValueWidth()),
                 ValueText(Memory[at]).substr(number.size()), LabelsOf(at), "\n"});
  }
  return out;
}

std::string StringsView() {
  return Join({"primary   (", Decimal(TextLength(PrimaryString)), "): \"", ReportText(PrimaryString), "\"\n",
               "secondary (", Decimal(TextLength(SecondaryString)), "): \"", ReportText(SecondaryString), "\"\n"});
}

std::string LabelsView() {
  if (LabelTable.empty()) return "No labels.\n";
  std::string out;
  for (std::size_t i = 0; i < LabelTable.size(); ++i) {
    const LabelEntry& entry = LabelTable[i];
    // A repeated name is listed once, by the entry that a lookup of the name would find.
    if (FirstLabelEntry(entry.Name) != i) continue;
    out += Join({ReportText(entry.Name), " = ", Decimal(entry.Value),
                 IsConstant(i) ? " (a constant)"
                               : Join({": M[", Decimal(ReducePosition(entry.Value)), "] = ",
                                       ValueText(Memory[ReducePosition(entry.Value)])}),
                 "   line ", Decimal(entry.Line), "\n"});
  }
  return out;
}

std::string StopsView(bool watches) {
  std::string out;
  for (const NumberedStop& stop : Session.Stops) {
    if (stop.Watch != watches) continue;
    out += watches ? Join({Decimal(stop.Number), "  ", CellName(stop.Cell), " = ", ValueText(Memory[stop.Cell]), "\n"})
                   : Join({Decimal(stop.Number), "  ", CellWithLine(stop.Cell), ": ", InstructionAt(stop.Cell), "\n"});
  }
  // An empty text can only mean that no stop of the wanted kind exists, since each match adds a
  // line.
  if (out.empty()) return watches ? "No watches.\n" : "No breakpoints.\n";
  return out;
}

std::string DataFileView() {
  if (!DataFile) return "No data file is open.\n";
  // File number 3 is shown as "Data/3.dat", or with "\" on Windows.
  return Join({"Data file ", Decimal(DataFileNumber), " (", ShownPath(Join({"Data\\", Decimal(DataFileNumber), ".dat"})),
               ") is open ", DataFile->ForWriting ? "write-only" : "read-only", ", ", Decimal(DataFile->Size),
               " bytes.\n"});
}

std::string SourceView(std::int64_t first, std::int64_t last) {
  const auto count = static_cast<std::int64_t>(Session.SourceLines.size());
  const std::int64_t current = LineOf(static_cast<std::uint32_t>(PC));
  std::string out;
  // The range is cut to the lines that exist, so callers may ask for some below 1 or past the end.
  // A range outside the file gives an empty text.
  for (std::int64_t line = std::max<std::int64_t>(first, 1); line <= std::min(last, count); ++line) {
    // The arrow marks the line that placed the cell at PC. When that is unknown, current is 0 and
    // no line matches.
    out += Join({line == current ? "=>" : "  ", PadLeft(Decimal(line), 5), " | ",
                 ReportText(Session.SourceLines[static_cast<std::size_t>(line - 1)]), "\n"});
  }
  return out;
}

}  // namespace MACHINE_BUILD

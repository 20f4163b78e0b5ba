// The debug adapter's back end in each build (tool/DebugAdapter.h): the
// debug session (tool/DebugSession.h) with the program's console carried
// by the adapter, and its stops, scopes and variables put into the
// adapter's types.
#include "tool/DebugAdapter.h"

#include <algorithm>
#include <climits>

#include "assembler/Assembler.h"
#include "services/Console.h"
#include "tool/DebugSession.h"
#include "tool/ToolCommands.h"

using namespace tool;

namespace MACHINE_BUILD {
namespace {

// What an expression names: a register ('A', 'B', 'C', 'P' for PC), a
// text register ('p', 's'), a cell (by M[...]), a label's cell, or a
// constant label (Entry).
enum class PlaceKind { Register, Text, Cell, Label, Constant };
// Which fields count depends on Kind: Name for Register and Text, Cell for Cell and Label, Entry
// for Label and Constant. The others stay 0, which is also a valid cell and entry, so test Kind
// before reading them.
struct Place {
  PlaceKind Kind;
  char Name = 0;
  std::uint32_t Cell = 0;
  std::size_t Entry = 0;
};

// A constant keeps only its table entry, because its value is a plain number. Any other label's
// value is reduced to a cell number here, so later code can index Memory with Cell directly.
Place LabelPlace(std::size_t entry) {
  if (IsConstant(entry)) return Place{PlaceKind::Constant, 0, 0, entry};
  return Place{PlaceKind::Label, 0, ReducePosition(LabelTable[entry].Value), entry};
}

std::string Lower(std::string_view text) {
  std::string lower(text);
  // Only A to Z change: 'A' (0x41) with bit 0x20 set is 'a' (0x61). The bytes of multi-byte UTF-8
  // characters are all above 0x7F and pass through untouched.
  for (char& c : lower) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c | 0x20 : c);
  return lower;
}

std::string_view Trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  // Line ends are stripped at the back only, as typed or pasted text may carry them there.
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' || text.back() == '\n')) {
    text.remove_suffix(1);
  }
  return text;
}

// A register or text register by its name (lower case, without "$").
bool MachineName(const std::string& name, Place& place) {
  if (name == "a" || name == "b" || name == "c") {
    // Clearing bit 0x20 turns 'a' (0x61) into 'A' (0x41), the form in which PlaceValue and
    // AdapterSetValue compare register names.
    place = Place{PlaceKind::Register, static_cast<char>(name[0] & ~0x20)};
  } else if (name == "pc") {
    place = Place{PlaceKind::Register, 'P'};
  } else if (name == "primary" || name == "secondary") {
    place = Place{PlaceKind::Text, name[0]};
  } else {
    return false;
  }
  return true;
}

// The place an expression names (the forms in tool/DebugAdapter.h).
bool FindPlace(std::string_view expression, bool hover, Place& place, std::string& error) {
  const std::string_view text = Trimmed(expression);
  if (text.empty()) {
    error = "give a label, a register (A, B, C, PC), a text (primary, secondary) or a cell (M[N])";
    return false;
  }
  // With "$" only machine names are tried and a miss is final. This is how a register stays
  // reachable when a label has the same name.
  if (text.front() == '$') {
    if (MachineName(Lower(text.substr(1)), place)) return true;
    error = Join({"no register or text named '", ShownInput(text), "': $a, $b, $c, $pc, $primary or $secondary"});
    return false;
  }
  // The size test keeps "[" and "]" distinct characters and the subtraction below from wrapping.
  // For "M[16]", size 5, the inside is the 2 characters from index 2.
  if (text.size() >= 3 && (text[0] == 'M' || text[0] == 'm') && text[1] == '[' && text.back() == ']') {
    const std::string_view inside = Trimmed(text.substr(2, text.size() - 3));
    std::int64_t value = 0;
    if (AllDigits(inside)) {
      // AllDigits admits at most ten digits, so std::stoll cannot overflow. A longer run of digits
      // goes to the label lookup below instead.
      value = std::stoll(std::string(inside));
      if (value >= MemorySize) {
        error = Join({"cell ", inside, " is outside memory (0 to ", Decimal(MemorySize - 1), ")"});
        return false;
      }
    } else {
      std::size_t entry = 0;
      if (!FindNamedLabel(inside, entry, error)) return false;
      // The label's value serves as the cell number whether or not the label is a constant. So
      // M[NAME] works for a constant too, where NAME alone would give just its number.
      value = ReducePosition(LabelTable[entry].Value);
    }
    place = Place{PlaceKind::Cell, 0, static_cast<std::uint32_t>(value)};
    return true;
  }
  std::size_t entry = 0;
  std::string noLabel;
  // Labels come before bare register names, so a label "a" hides register A here. The failure text
  // goes to noLabel, since on a miss the register names may still match and a wider message may
  // replace it.
  if (FindNamedLabel(text, entry, noLabel)) {
    place = LabelPlace(entry);
    return true;
  }
  if (!hover && MachineName(Lower(text), place)) return true;
  error = hover ? noLabel
                : Join({"'", ShownInput(text),
                        "' is no label, register (A, B, C, PC), text (primary, secondary) or cell (M[N])"});
  return false;
}

// Reads the machine as it is at the moment of the call. AdapterEvaluate, AdapterVariables and
// AdapterSetValue all take their value text from here, so one place reads the same in each.
std::string PlaceValue(const Place& place) {
  switch (place.Kind) {
    case PlaceKind::Register:
      switch (place.Name) {
        case 'A': return ValueText(A);
        case 'B': return ValueText(B);
        case 'C': return ValueText(C);
        // The remaining register name is 'P'. PC is shown as a cell number with its labels, not as
        // a character.
        default: return Join({Decimal(PC), LabelsOf(PC)});
      }
    case PlaceKind::Text:
      return Join({"\"", ReportText(place.Name == 'p' ? PrimaryString : SecondaryString), "\""});
    case PlaceKind::Cell: return ValueText(Memory[place.Cell]);
    case PlaceKind::Label: return Join({"M[", Decimal(place.Cell), "] = ", ValueText(Memory[place.Cell])});
    case PlaceKind::Constant: return Join({Decimal(LabelTable[place.Entry].Value), " (a constant)"});
  }
  return "";
}

// A value to store, as the forms in tool/DebugAdapter.h allow.
bool ParseValue(std::string_view written, std::int32_t& value, std::string& error) {
  std::string_view text = written;
  // Shown text can be edited in place: "M[16] = 5" leaves " 5", trimmed next to "5". Without "="
  // the whole text is the value.
  if (const std::size_t equals = text.rfind('='); equals != std::string_view::npos) text = text.substr(equals + 1);
  text = Trimmed(text);
  // 32-bit cells take the full signed range. Narrower ones take 0 up to 2^CellBits - 1, so 16 bits
  // would give 65535. The shift is done in 64 bits.
  const std::int64_t low = CellBits == 32 ? INT32_MIN : 0;
  const std::int64_t high = CellBits == 32 ? INT32_MAX : (std::int64_t{1} << CellBits) - 1;
  std::int64_t number = 0;
  if (text.size() >= 3 && text.front() == '\'' && text.back() == '\'') {
    // The length is checked after conversion from bytes, so a character that takes several bytes
    // in UTF-8 can still count as one.
    const Text character = BytesToText(text.substr(1, text.size() - 2));
    if (character.size() != 1) {
      error = Join({"'", ShownInput(text), "' is not one character in quotes"});
      return false;
    }
    number = CharCode(character);
  } else {
    // The sign is split off because AllDigits refuses it. A lone "-" or an empty text leaves no
    // digits and is refused below.
    const bool negative = !text.empty() && text.front() == '-';
    const std::string_view digits = negative ? text.substr(1) : text;
    if (!AllDigits(digits)) {
      error = Join({"'", ShownInput(Trimmed(written)), "' is not a number or a character in quotes"});
      return false;
    }
    // At most ten digits reach std::stoll, so neither the conversion nor the negation can overflow
    // 64 bits. The range check that follows decides whether the cell can hold the number.
    number = std::stoll(std::string(digits)) * (negative ? -1 : 1);
  }
  if (number < low || number > high) {
    error = Join({Decimal(number), " does not fit a cell, which holds ", Decimal(low), " to ", Decimal(high)});
    return false;
  }
  value = static_cast<std::int32_t>(static_cast<std::uint32_t>(number));
  return true;
}

}  // namespace

// True means the source was read, not that it assembled without errors: error then holds the lines
// of its diagnostics. False leaves the console settings below unapplied, with the reason for the
// failed opening in error.
bool AdapterLaunch(const std::string& source, const std::string& input, bool typed, std::string& error) {
  std::vector<Diagnostic> errors;
  if (!OpenDebugSession(source, errors)) {
    error = Join({"cannot open source file \"", source, "\": ", OpenFailureReason(BytesToText(source))});
    return false;
  }
  error = DiagnosticLines(source, errors);
  // The program's console is the adapter's to carry: its output collected,
  // its input the launch's text, then (typed) the lines the user types.
  CaptureConsoleOutput(true);
  if (typed) {
    FeedConsoleInput(input);
    // The lines typed later are fed after this text. Without the added line end, a launch input
    // "ab" and a typed "cd" would reach the program as one line, "abcd".
    if (!input.empty() && input.back() != '\n' && input.back() != '\0') FeedConsoleInput("\n");
  } else {
    SetConsoleInput(input);
  }
  StopAtEndedInput = true;
  DeferPauses(true);  // waited by the adapter, which answers requests meanwhile
  return true;
}

// Replaces all breakpoints and leaves the watches alone. The result has one entry per requested
// line, in the same order: the line where the breakpoint landed, or 0 where none could be set.
std::vector<std::int64_t> AdapterSetBreakpoints(const std::vector<std::int64_t>& lines) {
  // The engine's marks are cleared first, while Session.Stops still tells which cells carry them.
  // Erasing the entries first would leave marks that no list knows of.
  for (const NumberedStop& stop : Session.Stops) {
    if (!stop.Watch) SetBreakpoint(stop.Cell, false);
  }
  std::erase_if(Session.Stops, [](const NumberedStop& stop) { return !stop.Watch; });
  std::vector<std::int64_t> set;
  for (const std::int64_t line : lines) {
    std::int64_t codeLine = 0;
    std::uint32_t cell = 0;
    if (line <= 0 || !NextCodeLine(line, codeLine, cell)) {
      set.push_back(0);
      continue;
    }
    // Requests that land on the same cell share one numbered stop, yet each still gets its line in
    // the result.
    if (StopAt(cell, false) == nullptr) Session.Stops.push_back(NumberedStop{Session.NextNumber++, false, cell});
    SetBreakpoint(cell, true);
    set.push_back(codeLine);
  }
  return set;
}

// The counterpart of AdapterSetBreakpoints for watches: the old set is dropped, breakpoints stay,
// and the result holds one flag per requested cell, false for a cell outside memory.
std::vector<bool> AdapterSetWatches(const std::vector<std::int64_t>& cells) {
  for (const NumberedStop& stop : Session.Stops) {
    if (stop.Watch) SetWatch(stop.Cell, false);
  }
  std::erase_if(Session.Stops, [](const NumberedStop& stop) { return stop.Watch; });
  // Numbered as the editor lists them, from 1.
  std::vector<bool> set;
  for (std::size_t i = 0; i < cells.size(); ++i) {
    const std::int64_t cell = cells[i];
    set.push_back(cell >= 0 && cell < MemorySize);
    if (!set.back()) continue;
    const auto at = static_cast<std::uint32_t>(cell);
    // The number comes from the position in the request, not from Session.NextNumber. For cells
    // 16, -1, 16 the first becomes watch 1, the second is refused, and the third adds no entry but
    // still counts as set.
    if (StopAt(at, true) == nullptr) Session.Stops.push_back(NumberedStop{static_cast<int>(i + 1), true, at});
    SetWatch(at, true);
  }
  return set;
}

void AdapterWhere(AdapterStop& stop) {
  const auto pc = static_cast<std::uint32_t>(PC);
  stop.Line = LineOf(pc);
  // CellSources can be empty, and then there is nothing to index. LineOf has the same guard, so
  // line and column are both 0.
  stop.Column = CellSources.empty() ? 0 : CellSources[pc].Column;
  stop.Frame = Join({Decimal(pc), LabelsOf(pc), ": ", InstructionAt(pc)});
}

// Step and Back run a single step and ignore steps. The other actions run a slice of at most
// steps, and continuing tells the engine that this slice carries on an earlier one.
void AdapterRun(AdapterAction action, std::uint64_t steps, bool continuing, AdapterStop& stop) {
  const bool backward = action == AdapterAction::Back || action == AdapterAction::ReverseContinue;
  const bool one = action == AdapterAction::Step || action == AdapterAction::Back;
  if (backward) ForgetPromptAhead();  // a prompt shown for a read that is undone now
  const DebugOutcome outcome = RunEngine(backward, one ? 1 : steps, NoCell, continuing);
  stop = AdapterStop{};
  // A slice that used up its steps, or met a pause, is not a stop for the user. Only Running and
  // PauseMs are filled in, with no reason and no place. A single step goes on to report where it
  // stands.
  if (!one && (outcome.Stop == DebugStop::StepsDone || outcome.Stop == DebugStop::Paused)) {
    stop.Running = true;
    stop.PauseMs = outcome.PauseMs;
    return;
  }
  // Set before the switch because the NeedsLine case replaces it. StopSentence ends its sentences
  // with a line end meant for a console, which is taken off here.
  stop.Text = StopSentence(outcome, backward);
  if (!stop.Text.empty() && stop.Text.back() == '\n') stop.Text.pop_back();
  switch (outcome.Stop) {
    // A single step that lands on a breakpoint is reported as a step, while Text still names the
    // breakpoint.
    case DebugStop::Breakpoint: stop.Reason = one ? "step" : "breakpoint"; break;
    case DebugStop::Watch: stop.Reason = "data breakpoint"; break;
    case DebugStop::Interrupted: stop.Reason = "pause"; break;
    case DebugStop::InputEnded: stop.Reason = AdapterInputEndedReason; break;
    case DebugStop::NeedsLine:
      // The program's prompt is shown while the user types the line.
      WritePromptAhead(InputPrompt);
      stop.Reason = AdapterWaitsReason;
      stop.Text = "The program waits for a console line: type it in the Debug Console.";
      stop.WaitsForLine = true;
      break;
    case DebugStop::Ended: stop.Ended = true; stop.Reason = "step"; break;
    // Covers a finished single step as well as the start of the history and a step that cannot be
    // undone. For the last two, Text carries the explanation.
    default: stop.Reason = "step"; break;
  }
  AdapterWhere(stop);
}

std::vector<AdapterVariable> AdapterVariables(AdapterScope scope) {
  std::vector<AdapterVariable> variables;
  switch (scope) {
    case AdapterScope::Registers:
      for (const char name : {'A', 'B', 'C', 'P'}) {
        const Place place{PlaceKind::Register, name};
        // Setting bit 0x20 turns 'A' into 'a', giving the expression "$a". The "$" form is used so
        // that a label named like the register cannot take its place when the expression is
        // evaluated.
        variables.push_back({name == 'P' ? "PC" : std::string(1, name), PlaceValue(place), -1,
                             name == 'P' ? "$pc" : Join({"$", std::string(1, static_cast<char>(name | 0x20))})});
      }
      // The step count has an empty expression, as FindPlace knows no name for it.
      variables.push_back({"step", Decimal(Session.Step), -1, ""});
      break;
    case AdapterScope::Texts:
      variables.push_back({"primary", PlaceValue(Place{PlaceKind::Text, 'p'}), -1, "$primary"});
      variables.push_back({"secondary", PlaceValue(Place{PlaceKind::Text, 's'}), -1, "$secondary"});
      break;
    case AdapterScope::Expression:
      break;
    case AdapterScope::Labels:
      for (std::size_t i = 0; i < LabelTable.size(); ++i) {
        const LabelEntry& entry = LabelTable[i];
        // Names can repeat in the table. Only the first entry is listed, the same one
        // FindNamedLabel gives for that name.
        if (FirstLabelEntry(entry.Name) != i) continue;
        const Place place = LabelPlace(i);
        variables.push_back({ReportText(entry.Name), PlaceValue(place),
                             place.Kind == PlaceKind::Label ? static_cast<std::int64_t>(place.Cell) : -1,
                             ReportText(entry.Name)});
      }
      break;
  }
  return variables;
}

std::string AdapterOutput() { return TakeConsoleOutput(); }

void AdapterFeedLine(const std::string& line) { FeedConsoleInput(line + "\n"); }

// On failure result holds the message instead of a value, so the returned flag must be checked
// first.
bool AdapterEvaluate(const std::string& expression, bool hover, std::string& result) {
  Place place{};
  if (!FindPlace(expression, hover, place, result)) return false;
  result = PlaceValue(place);
  return true;
}

// The scope decides how name is read, and the kind of place found decides what may be written.
// Each check comes before the write, so on false the machine is unchanged and result says why.
bool AdapterSetValue(AdapterScope scope, const std::string& name, const std::string& value, std::string& result) {
  Place place{};
  switch (scope) {
    case AdapterScope::Registers:
      if (name != "A" && name != "B" && name != "C" && name != "PC") {
        result = Join({"'", ShownInput(name), "' cannot be set: only A, B, C, PC and the labels' cells can"});
        return false;
      }
      place = Place{PlaceKind::Register, name[0]};
      break;
    case AdapterScope::Labels: {
      std::size_t entry = 0;
      if (!FindNamedLabel(name, entry, result)) return false;
      place = LabelPlace(entry);
      break;
    }
    case AdapterScope::Texts:
      // The name is not checked because any text register is refused below.
      place = Place{PlaceKind::Text, name == "secondary" ? 's' : 'p'};
      break;
    case AdapterScope::Expression:
      if (!FindPlace(name, false, place, result)) return false;
      break;
  }
  std::int32_t number = 0;
  switch (place.Kind) {
    case PlaceKind::Text:
      result = "the text registers cannot be set: only A, B, C, PC and cells can";
      return false;
    case PlaceKind::Constant:
      result = Join({"'", ReportText(LabelTable[place.Entry].Name), "' is a constant, not a cell"});
      return false;
    case PlaceKind::Register:
      if (place.Name == 'P') {
        // A cell number or a label.
        std::string_view text = value;
        if (const std::size_t equals = text.rfind('='); equals != std::string_view::npos) text = text.substr(equals + 1);
        text = Trimmed(text);
        // PC is shown as "12 <loop>". Cutting at the first blank leaves "12", so the shown text
        // can be sent back edited.
        if (const std::size_t blank = text.find(' '); blank != std::string_view::npos) text = text.substr(0, blank);
        NamedCell cell;
        // With lines false, digits mean a cell number and not a source line. A label that is a
        // constant is refused.
        if (!FindCell(text, false, cell, result)) return false;
        // RecordWrite runs after the last check and before the assignment, here and in the
        // branches below. A refused value therefore leaves no record, and the old value still
        // stands when the call is made. Registers pass NoWrittenCell because no memory cell
        // changes.
        RecordWrite(NoWrittenCell);
        PC = static_cast<std::int32_t>(cell.Cell);
        break;
      }
      if (!ParseValue(value, number, result)) return false;
      RecordWrite(NoWrittenCell);
      (place.Name == 'A' ? A : place.Name == 'B' ? B : C) = ToCell(number);
      break;
    case PlaceKind::Cell:
    case PlaceKind::Label:
      if (!ParseValue(value, number, result)) return false;
      RecordWrite(place.Cell);
      Memory[place.Cell] = ToCell(number);
      break;
  }
  // Read back from the machine rather than echoed, so the caller sees what was stored, in the
  // usual form.
  result = PlaceValue(place);
  return true;
}

}  // namespace MACHINE_BUILD

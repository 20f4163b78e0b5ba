// The debug adapter's back end in each build (tool/DebugAdapter.h): the
// debug session (tool/DebugSession.h) with the program's console carried
// by the adapter, and its stops, scopes and variables put into the
// adapter's types.
#include "tool/DebugAdapter.h"

#include <algorithm>

#include "assembler/Assembler.h"
#include "services/Console.h"
#include "tool/DebugSession.h"
#include "tool/ToolCommands.h"

using namespace tool;

namespace MACHINE_BUILD {

bool AdapterLaunch(const std::string& source, const std::string& input, std::string& error) {
  std::vector<Diagnostic> errors;
  if (!OpenDebugSession(source, errors)) {
    error = Join({"cannot open source file \"", source, "\": ", OpenFailureReason(BytesToText(source))});
    return false;
  }
  error = DiagnosticLines(source, errors);
  // The program's console is the adapter's to carry: its output collected,
  // its input the launch's text.
  CaptureConsoleOutput(true);
  SetConsoleInput(input);
  StopAtEndedInput = true;
  DeferPauses(true);  // waited by the adapter, which answers requests meanwhile
  return true;
}

std::vector<std::int64_t> AdapterSetBreakpoints(const std::vector<std::int64_t>& lines) {
  for (const NumberedStop& stop : Session.Stops) {
    if (!stop.Watch) SetBreakpoint(stop.Cell, false);
  }
  std::erase_if(Session.Stops, [](const NumberedStop& stop) { return !stop.Watch; });
  std::vector<std::int64_t> set;
  for (const std::int64_t line : lines) {
    std::uint32_t cell = 0;
    if (line <= 0 || !FirstCellOfLine(line, cell)) {
      set.push_back(0);
      continue;
    }
    if (StopAt(cell, false) == nullptr) Session.Stops.push_back(NumberedStop{Session.NextNumber++, false, cell});
    SetBreakpoint(cell, true);
    set.push_back(line);
  }
  return set;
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

void AdapterWhere(AdapterStop& stop) {
  const auto pc = static_cast<std::uint32_t>(PC);
  stop.Line = LineOf(pc);
  stop.Column = CellSources.empty() ? 0 : CellSources[pc].Column;
  stop.Frame = Join({Decimal(pc), LabelsOf(pc), ": ", InstructionAt(pc)});
}

void AdapterRun(AdapterAction action, std::uint64_t steps, bool continuing, AdapterStop& stop) {
  const bool backward = action == AdapterAction::Back || action == AdapterAction::ReverseContinue;
  const bool one = action == AdapterAction::Step || action == AdapterAction::Back;
  const DebugOutcome outcome = RunEngine(backward, one ? 1 : steps, NoCell, continuing);
  stop = AdapterStop{};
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

std::vector<AdapterVariable> AdapterVariables(AdapterScope scope) {
  std::vector<AdapterVariable> variables;
  switch (scope) {
    case AdapterScope::Registers:
      variables.push_back({"A", ValueText(A)});
      variables.push_back({"B", ValueText(B)});
      variables.push_back({"C", ValueText(C)});
      variables.push_back({"PC", Join({Decimal(PC), LabelsOf(PC)})});
      variables.push_back({"step", Decimal(Session.Step)});
      break;
    case AdapterScope::Texts:
      variables.push_back({"primary", Join({"\"", ReportText(PrimaryString), "\""})});
      variables.push_back({"secondary", Join({"\"", ReportText(SecondaryString), "\""})});
      break;
    case AdapterScope::Labels:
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

}  // namespace MACHINE_BUILD

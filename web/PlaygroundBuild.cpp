// One build of the playground module: a run in slices (driver/SlicedRun.h)
// with the source facts recorded, so that the page can name cells by label
// and source line, and what the page shows of the machine. A page that
// debugs its run drives the same run through the debugger's engine
// (machine/Debugger.h) instead, which records each step so that the page
// can go back.
#include <algorithm>
#include <climits>

#include "analysis/Analysis.h"
#include "assembler/Assembler.h"
#include "driver/MachineState.h"
#include "driver/RunState.h"
#include "driver/SlicedRun.h"
#include "machine/Debugger.h"
#include "machine/History.h"
#include "machine/Instructions.h"
#include "services/Console.h"
#include "web/Playground.h"

namespace MACHINE_BUILD {
namespace {

// Steps since the start: one-step slices, and the engine's steps forward
// less those it undid (a run of slices of the loop counts none).
std::uint64_t StepsDone = 0;

// A text register as UTF-8 (the console's encoding).
std::string Utf8Of(TextView text) {
  std::string bytes;
  bytes.reserve(text.size());
  for (char16_t code : text) {
    unsigned char encoded[3];
    bytes.append(reinterpret_cast<const char*>(encoded), EncodeUtf8(code, encoded));
  }
  return bytes;
}

std::string Number(std::int64_t value) { return std::to_string(value); }

// The cells of the latest recorded step, the step that led to the machine
// as it is now, as LastStepCells (what Touched shows).
void TouchedByLatestStep() {
  LastStepCells.Count = 0;
  const StepRecord* record = LatestRecord();
  if (record == nullptr || LatestIsWrite()) return;
  const StepRecordRest* rest = LatestRest();
  for (int i = 0; i < record->CellCount && i < TouchedCells::Capacity; ++i) {
    LastStepCells.Positions[i] = i == 0 ? record->FirstPosition : rest->Positions[i - 1];
    LastStepCells.Values[i] = i == 0 ? record->FirstValue : rest->Values[i - 1];
  }
  LastStepCells.Count = record->CellCount;
}

const char* StopName(DebugStop stop) {
  switch (stop) {
    case DebugStop::StepsDone: return "steps";
    case DebugStop::Breakpoint: return "breakpoint";
    case DebugStop::Watch: return "watch";
    case DebugStop::Ended: return "stopInstruction";
    case DebugStop::HistoryStart: return "historyStart";
    case DebugStop::Barrier: return "barrier";
    case DebugStop::Interrupted: return "interrupted";
    case DebugStop::InputEnded: return "inputEnded";
    case DebugStop::NeedsLine: return "line";
    case DebugStop::Paused: return "pause";
  }
  return "steps";
}

// The engine's outcome as the page reads it, after the run's bookkeeping.
std::string Outcome(const DebugOutcome& outcome, bool backward) {
  StepsDone = backward ? StepsDone - std::min(StepsDone, outcome.Steps) : StepsDone + outcome.Steps;
  TouchedByLatestStep();
  // The program's prompt is shown while the page waits for the line.
  if (outcome.Stop == DebugStop::NeedsLine) WritePromptAhead(InputPrompt);
  std::string json = std::string("{\"stop\":\"") + StopName(outcome.Stop) + "\",\"steps\":" +
                     Number(static_cast<std::int64_t>(outcome.Steps)) + ",\"pauseMs\":" + Number(outcome.PauseMs);
  if (outcome.Stop == DebugStop::Watch) {
    const WatchChange& change = outcome.Change;
    json += ",\"change\":{\"cell\":" + Number(change.Cell) + ",\"pc\":" + Number(change.Pc) +
            ",\"before\":" + Number(ValueOf(change.Before)) + ",\"after\":" + Number(ValueOf(change.After)) + "}";
  }
  if (outcome.Stop == DebugStop::Barrier) {
    const UndoBarrier barrier = LatestBarrier();
    json += ",\"barrier\":{\"pc\":" + Number(barrier.Pc) +
            ",\"input\":" + (barrier.Op == Opcode::InputLine ? "true" : "false") + "}";
  }
  return json + "}";
}

}  // namespace

bool PlaygroundStart(const std::string& path) {
  ResetRunState();
  RecordAssemblyMessages = true;
  RecordSourceFacts = true;
  StepsDone = 0;
  return StartSlicedRun(BytesToText(path));
}

int PlaygroundContinue(double budget, bool oneStep, std::int32_t& pauseMs) {
  const std::uint64_t slice = budget >= 1 && budget < 1e18 ? static_cast<std::uint64_t>(budget) : 1;
  const SliceResult result = ContinueSlicedRun(slice, oneStep);
  // A one-step slice that answers BudgetSpent or Paused has run its step.
  if (oneStep && (result.End == SliceEnd::BudgetSpent || result.End == SliceEnd::Paused)) ++StepsDone;
  pauseMs = result.PauseMs;
  return static_cast<int>(result.End);
}

void PlaygroundStop() { StopSlicedRun(); }

std::string PlaygroundState() {
  return "{\"pc\":" + Number(PC) + ",\"a\":" + Number(ValueOf(A)) + ",\"b\":" + Number(ValueOf(B)) +
         ",\"c\":" + Number(ValueOf(C)) + ",\"primary\":" + JsonString(Utf8Of(PrimaryString)) +
         ",\"secondary\":" + JsonString(Utf8Of(SecondaryString)) + ",\"steps\":" + Number(static_cast<std::int64_t>(StepsDone)) +
         ",\"history\":" + Number(static_cast<std::int64_t>(HistorySize())) +
         ",\"dataFile\":" + (DataFile != nullptr ? Number(DataFileNumber) : std::string("null")) + "}";
}

void PlaygroundCells(std::int32_t start, std::int32_t count, std::int32_t* out) {
  for (std::int32_t i = 0; i < count; ++i) {
    out[i] = ValueOf(Memory[ReducePosition(std::int64_t{start} + i)]);
  }
}

std::string PlaygroundLabels() {
  std::string json = "[";
  for (const auto& [cell, names] : PositionLabels()) {
    for (const Text& name : names) {
      if (json.size() > 1) json += ',';
      json += "{\"name\":" + JsonString(Utf8Of(name)) + ",\"cell\":" + Number(cell) + "}";
    }
  }
  return json + "]";
}

std::string PlaygroundMessages() {
  std::string json = "[";
  for (const AssemblyMessage& message : AssemblyMessages) {
    if (json.size() > 1) json += ',';
    json += "{\"line\":" + Number(message.Line) + ",\"message\":" + JsonString(Utf8Of(message.Message)) + "}";
  }
  return json + "]";
}

// The line that placed the cell last: a code line or a variable's
// definition; 0 for a cell that no line placed.
std::int64_t PlaygroundLineOf(std::int32_t cell) {
  if (cell < 0 || cell >= static_cast<std::int32_t>(MemorySize) || CellSources.empty()) return 0;
  return CellSources[static_cast<std::size_t>(cell)].Line;
}

int PlaygroundInstructionLength(std::int32_t cell) {
  if (cell < 0 || cell >= static_cast<std::int32_t>(MemorySize)) return 1;
  return 1 + OperandCountAt(cell);
}

std::string PlaygroundTouched() {
  std::string json = "[";
  for (int i = 0; i < LastStepCells.Count; ++i) {
    if (json.size() > 1) json += ',';
    const std::uint32_t cell = LastStepCells.Positions[i];
    json += "{\"cell\":" + Number(cell) + ",\"before\":" + Number(ValueOf(LastStepCells.Values[i])) +
            ",\"after\":" + Number(ValueOf(Memory[cell])) + "}";
  }
  return json + "]";
}

std::string PlaygroundDebug(bool backward, double steps, bool continuing) {
  const std::uint64_t count = steps >= 1 && steps < 1e18 ? static_cast<std::uint64_t>(steps) : 1;
  if (backward) ForgetPromptAhead();  // a prompt shown for a read that is undone now
  return Outcome(backward ? RunBackward(count) : RunForward(count, NoCell, continuing), backward);
}

// Back through the history, or forward again over steps that were undone
// (the page offers no later step than it has reached): breakpoints,
// watches and pauses do not stop the way there.
std::string PlaygroundSeek(double step) {
  const std::uint64_t target = step > 0 && step < 1e18 ? static_cast<std::uint64_t>(step) : 0;
  const bool backward = target < StepsDone;
  const std::uint64_t wanted = backward ? StepsDone - target : target - StepsDone;
  DebugOutcome total;
  while (total.Steps < wanted) {
    DebugOutcome outcome =
        backward ? RunBackward(wanted - total.Steps) : RunForward(wanted - total.Steps, NoCell, false);
    outcome.Steps += total.Steps;
    total = outcome;
    if (outcome.Stop != DebugStop::Breakpoint && outcome.Stop != DebugStop::Watch &&
        outcome.Stop != DebugStop::Paused && outcome.Stop != DebugStop::StepsDone) {
      break;
    }
  }
  if (total.Stop == DebugStop::Breakpoint || total.Stop == DebugStop::Watch || total.Stop == DebugStop::Paused) {
    total.Stop = DebugStop::StepsDone;
  }
  return Outcome(total, backward);
}

void PlaygroundSetStop(bool watch, std::int32_t cell, bool on) {
  if (cell < 0 || cell >= static_cast<std::int32_t>(MemorySize)) return;
  if (watch) {
    SetWatch(static_cast<std::uint32_t>(cell), on);
  } else {
    SetBreakpoint(static_cast<std::uint32_t>(cell), on);
  }
}

std::string PlaygroundCodeCellOfLine(std::int64_t line) {
  std::int64_t codeLine = 0;
  std::uint32_t cell = 0;
  if (line <= 0 || !NextCodeLine(line, codeLine, cell)) return "null";
  return "{\"line\":" + Number(codeLine) + ",\"cell\":" + Number(cell) + "}";
}

void PlaygroundAnalyse(std::string_view source, analysis::EditorAnalysis& analysis) {
  AnalyseForEditor(analysis::SourceInput::Memory("check", source), analysis);
  ResetMachineState();
}

std::string PlaygroundCheck(std::string_view source) {
  analysis::EditorAnalysis analysis;
  PlaygroundAnalyse(source, analysis);
  return FindingsJson(analysis.Findings);
}

namespace {

const PageEntries Page{&PlaygroundStart,    &PlaygroundContinue, &PlaygroundStop,
                       &PlaygroundState,    &PlaygroundCells,    &PlaygroundLabels,
                       &PlaygroundMessages, &PlaygroundLineOf,   &PlaygroundInstructionLength,
                       &PlaygroundTouched,  &PlaygroundCheck,    &PlaygroundDebug,
                       &PlaygroundSeek,     &PlaygroundSetStop,  &PlaygroundCodeCellOfLine,
                       &PlaygroundAnalyse};

constexpr analysis::BuildInterface PageInterface() {
  analysis::BuildInterface build = CoreInterface();
  build.Page = &Page;
  return build;
}

}  // namespace

extern const analysis::BuildInterface Interface = PageInterface();

}  // namespace MACHINE_BUILD

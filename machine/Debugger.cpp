// The debugger's engine: the marks of breakpoints and watches over memory,
// and the runs forward and backward that honour them.
#include "machine/Debugger.h"

#include <algorithm>

#include "driver/MachineState.h"
#include "machine/Execute.h"
#include "services/Console.h"
#include "services/Files.h"

namespace MACHINE_BUILD {
namespace {

// Steps run or undone between two looks for an interrupt: a few
// milliseconds.
constexpr std::uint64_t InterruptCheckSteps = std::uint64_t{1} << 20;

// One byte per cell (StopMark, WatchMark), made on first use; the watched
// cells also in a list, for the steps the recording loop does not run.
std::vector<std::uint8_t> Marks;
std::vector<std::uint32_t> WatchList;

std::uint8_t* MarksOfMemory() {
  if (Marks.empty()) Marks.assign(static_cast<std::size_t>(MemorySize), 0);
  return Marks.data();
}

void SetMark(std::uint32_t cell, std::uint8_t mark, bool on) {
  std::uint8_t& marks = MarksOfMemory()[cell & MemoryMask];
  marks = static_cast<std::uint8_t>(on ? marks | mark : marks & ~mark);
}

bool HasMark(std::uint32_t cell, std::uint8_t mark) {
  return !Marks.empty() && (Marks[cell & MemoryMask] & mark) != 0;
}

std::vector<std::uint32_t> MarkedCells(std::uint8_t mark) {
  std::vector<std::uint32_t> cells;
  for (std::size_t i = 0; i < Marks.size(); ++i) {
    if ((Marks[i] & mark) != 0) cells.push_back(static_cast<std::uint32_t>(i));
  }
  return cells;
}

// The first watched cell that the step of record changed, by the record's
// log: its value before the step is the first logged value of its position,
// its value after is the value Memory holds now (the step just ran, or is
// about to be undone).
bool WatchedChangeOf(const StepRecord& record, const StepRecordRest& rest, WatchChange& change) {
  for (int i = 0; i < record.CellCount; ++i) {
    const std::uint32_t position = LoggedPosition(record, rest, i);
    if (!HasMark(position, WatchMark)) continue;
    bool first = true;
    for (int j = 0; j < i && first; ++j) first = LoggedPosition(record, rest, j) != position;
    const Cell before = LoggedValue(record, rest, i);
    if (first && Memory[position] != before) {
      change = WatchChange{position, record.Pc, before, Memory[position]};
      return true;
    }
  }
  return false;
}

// One step that the recording loop does not run, recorded on its own; the
// watched cells are compared whole, as such a step may write cells it does
// not log (a data-file read).
bool SlowStep(WatchChange& change) {
  const std::int32_t pc = PC;
  std::vector<Cell> before;
  before.reserve(WatchList.size());
  for (const std::uint32_t cell : WatchList) before.push_back(Memory[cell]);
  RecordedStep();
  for (std::size_t i = 0; i < WatchList.size(); ++i) {
    if (Memory[WatchList[i]] != before[i]) {
      change = WatchChange{WatchList[i], pc, before[i], Memory[WatchList[i]]};
      return true;
    }
  }
  return false;
}

}  // namespace

bool StopAtEndedInput = false;

void ResetDebugger() {
  Marks.clear();
  WatchList.clear();
  ClearHistory();
}

void SetBreakpoint(std::uint32_t cell, bool on) { SetMark(cell, StopMark, on); }

bool HasBreakpoint(std::uint32_t cell) { return HasMark(cell, StopMark); }

std::vector<std::uint32_t> Breakpoints() { return MarkedCells(StopMark); }

void SetWatch(std::uint32_t cell, bool on) {
  SetMark(cell, WatchMark, on);
  WatchList = MarkedCells(WatchMark);
}

bool HasWatch(std::uint32_t cell) { return HasMark(cell, WatchMark); }

std::vector<std::uint32_t> Watches() { return WatchList; }

DebugOutcome RunForward(std::uint64_t maxSteps, std::int64_t until, bool continuing) {
  std::uint8_t* const marks = MarksOfMemory();
  // until is a breakpoint for this run only.
  const bool untilAdded = until >= 0 && !HasBreakpoint(static_cast<std::uint32_t>(until));
  if (untilAdded) SetBreakpoint(static_cast<std::uint32_t>(until), true);

  DebugOutcome outcome;
  bool first = !continuing;
  for (;;) {
    if (outcome.Steps >= maxSteps) {
      outcome.Stop = DebugStop::StepsDone;
      break;
    }
    if (TakeInterrupt()) {
      outcome.Stop = DebugStop::Interrupted;
      break;
    }
    if (!first && (marks[PC] & StopMark) != 0) {
      outcome.Stop = DebugStop::Breakpoint;
      break;
    }
    const Opcode op = DecodeChar(InstructionChar(ValueOf(Memory[PC])));
    if (op == Opcode::Stop) {
      outcome.Stop = DebugStop::Ended;
      break;
    }
    if (RecordedInLoop(op)) {
      const RecordingEnd end =
          RecordedRun(std::min(maxSteps - outcome.Steps, InterruptCheckSteps), marks, first, !WatchList.empty());
      outcome.Steps += end.Steps;
      if (end.Steps > 0) first = false;
      if (end.Watched && WatchedChangeOf(*LatestRecord(), *LatestRest(), outcome.Change)) {
        outcome.Stop = DebugStop::Watch;
        break;
      }
      continue;
    }
    if (op == Opcode::InputLine && !ConsoleLineWaiting()) {
      outcome.Stop = DebugStop::NeedsLine;
      break;
    }
    if (op == Opcode::InputLine && StopAtEndedInput && ConsoleInputEnded()) {
      outcome.Stop = DebugStop::InputEnded;
      break;
    }
    const bool watched = SlowStep(outcome.Change);
    ++outcome.Steps;
    first = false;
    if (watched) {
      outcome.Stop = DebugStop::Watch;
      break;
    }
    if (const std::int32_t ms = TakeDeferredPause(); ms > 0) {
      outcome.Stop = DebugStop::Paused;
      outcome.PauseMs = ms;
      break;
    }
  }

  if (untilAdded) SetBreakpoint(static_cast<std::uint32_t>(until), false);
  return outcome;
}

DebugOutcome RunBackward(std::uint64_t maxSteps) {
  DebugOutcome outcome;
  for (;;) {
    if (outcome.Steps >= maxSteps) {
      outcome.Stop = DebugStop::StepsDone;
      break;
    }
    if (outcome.Steps % InterruptCheckSteps == InterruptCheckSteps - 1 && TakeInterrupt()) {
      outcome.Stop = DebugStop::Interrupted;
      break;
    }
    const StepRecord* record = LatestRecord();
    if (record == nullptr) {
      outcome.Stop = StepBack() == UndoResult::Barrier ? DebugStop::Barrier : DebugStop::HistoryStart;
      break;
    }
    if (LatestIsWrite()) {
      StepBack();  // the user's write after the step before: undone with it
      continue;
    }
    const bool watched = WatchedChangeOf(*record, *LatestRest(), outcome.Change);
    StepBack();
    ++outcome.Steps;
    if (watched) {
      outcome.Stop = DebugStop::Watch;
      break;
    }
    if (HasBreakpoint(static_cast<std::uint32_t>(PC))) {
      outcome.Stop = DebugStop::Breakpoint;
      break;
    }
  }
  return outcome;
}

}  // namespace MACHINE_BUILD

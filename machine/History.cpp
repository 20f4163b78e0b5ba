// The history of recorded steps: a ring of records, the newest last.
#include "machine/History.h"

#include <algorithm>
#include <climits>
#include <deque>
#include <utility>
#include <vector>

#include "driver/MachineState.h"
#include "machine/Execute.h"

namespace MACHINE_BUILD {
namespace {

// The records in a ring that grows up to HistoryLimit: the oldest at
// Oldest, Count of them, with the rest of each in RestRing at the same
// slot. The primary texts that Restore records give back are kept apart,
// in the same order, so that a record stays small. Neither ring is
// initialised when it grows: a slot is filled when it is used, and the
// pages of RestRing that no step needs are never touched.
std::vector<StepRecord, UninitialisedAllocator<StepRecord>> Ring;
std::vector<StepRecordRest, UninitialisedAllocator<StepRecordRest>> RestRing;
std::size_t Oldest = 0;
std::size_t Count = 0;
std::deque<Text> ClearedTexts;
// The records that RecordWrite made, by their place in the history: the
// records dropped from its start since ClearHistory (Dropped) plus their
// slot after the oldest; in order.
std::uint64_t Dropped = 0;
std::deque<std::uint64_t> Writes;
// The step before the oldest record could not be undone.
bool BarrierBeforeHistory = false;
UndoBarrier Barrier;

// The slot k places after the oldest record (k at most the ring's size).
std::size_t Slot(std::size_t k) {
  const std::size_t slot = Oldest + k;
  return slot < Ring.size() ? slot : slot - Ring.size();
}

// Forgets the count oldest records (at most Count).
void DropOldest(std::size_t count) {
  if (ClearedTexts.empty()) {
    Oldest = Slot(count);
  } else {
    for (std::size_t k = 0; k < count; ++k) {
      if (Ring[Oldest].Text == TextUndo::Restore) ClearedTexts.pop_front();
      Oldest = Slot(1);
    }
  }
  Count -= count;
  Dropped += count;
  while (!Writes.empty() && Writes.front() < Dropped) Writes.pop_front();
  BarrierBeforeHistory = false;
}

// Makes room for at least one more record when the ring is full: grows it
// up to HistoryLimit, then drops up to count of the oldest records.
void MakeRoom(std::size_t count) {
  if (Count < Ring.size()) return;
  if (Ring.size() < HistoryLimit) {
    // Grown only while nothing has wrapped (Oldest is 0 until the ring
    // reaches its limit): the records stay in order.
    const std::size_t size = std::min(HistoryLimit, std::max<std::size_t>(1024, 2 * Ring.size()));
    Ring.resize(size);
    RestRing.resize(size);
    return;
  }
  DropOldest(std::min(count, Count));
}

// The slot for a new record, the oldest one dropped when the ring is full.
StepRecord& NewRecord() {
  MakeRoom(1);
  return Ring[Slot(Count)];
}

// Records dropped at once when a run through the loop finds the ring full:
// a few more than needed, so that the loop runs in stretches of this many.
constexpr std::size_t DropStretch = 4096;

// Steps whose effects reach outside the machine state.
bool CannotBeUndone(Opcode op) { return IsDataFileInstruction(op) || op == Opcode::InputLine; }

TextUndo TextUndoOf(Opcode op) {
  if (op == Opcode::SwapTexts) return TextUndo::Swap;
  if (op == Opcode::ClearText) return TextUndo::Restore;
  if (op != Opcode::None && InfoOf(op).Family == InstructionFamily::TextRegister) return TextUndo::Truncate;
  return TextUndo::None;
}

}  // namespace

StepResult RecordedStep() {
  const Opcode op = DecodeChar(InstructionChar(ValueOf(MemoryAt(PC))));
  if (op == Opcode::Stop) return RunStep();  // changes nothing
  if (CannotBeUndone(op)) {
    ClearHistory();
    BarrierBeforeHistory = true;
    Barrier = UndoBarrier{PC, op};
    return RunStep();
  }

  StepRecord& record = NewRecord();
  record.Pc = PC;
  record.RegisterA = A;
  record.RegisterB = B;
  record.RegisterC = C;
  StepRecordRest& rest = RestRing[Slot(Count)];
  record.Text = TextUndoOf(op);
  if (record.Text == TextUndo::Truncate) {
    // A text too long for the record is kept whole instead.
    if (PrimaryString.size() <= UINT32_MAX) {
      rest.OldLength = static_cast<std::uint32_t>(PrimaryString.size());
    } else {
      record.Text = TextUndo::Restore;
    }
  }
  if (record.Text == TextUndo::Restore) ClearedTexts.push_back(PrimaryString);

  TouchedCells touched;
  const StepResult result = RunStepLogged(touched);
  record.CellCount = static_cast<std::uint8_t>(touched.Count);
  for (int i = 0; i < touched.Count; ++i) {
    if (i == 0) {
      record.FirstPosition = touched.Positions[0];
      record.FirstValue = touched.Values[0];
    } else {
      rest.Positions[i - 1] = touched.Positions[i];
      rest.Values[i - 1] = touched.Values[i];
    }
  }
  ++Count;
  return result;
}

RecordingEnd RecordedRun(std::size_t maxSteps, const std::uint8_t* marks, bool firstUnmarked, bool watching) {
  RecordingEnd total;
  while (total.Steps < maxSteps) {
    MakeRoom(DropStretch);
    const std::size_t start = Slot(Count);
    const std::size_t room =
        std::min({Ring.size() - Count, Ring.size() - start, maxSteps - total.Steps});
    const RecordingEnd part =
        RunRecording(&Ring[start], &RestRing[start], room, marks, firstUnmarked && total.Steps == 0, watching);
    Count += part.Steps;
    total.Steps += part.Steps;
    if (part.Watched) {
      total.Watched = true;
      break;
    }
    if (part.Steps < room) break;
  }
  return total;
}

void RecordWrite(std::int64_t cell) {
  StepRecord& record = NewRecord();
  record.Pc = PC;
  record.RegisterA = A;
  record.RegisterB = B;
  record.RegisterC = C;
  record.Text = TextUndo::None;
  record.CellCount = 0;
  if (cell != NoWrittenCell) {
    record.CellCount = 1;
    record.FirstPosition = static_cast<std::uint32_t>(cell) & MemoryMask;
    record.FirstValue = Memory[record.FirstPosition];
  }
  Writes.push_back(Dropped + Count);
  ++Count;
}

bool LatestIsWrite() { return Count > 0 && !Writes.empty() && Writes.back() == Dropped + Count - 1; }

const StepRecord* LatestRecord() { return Count == 0 ? nullptr : &Ring[Slot(Count - 1)]; }

const StepRecordRest* LatestRest() { return Count == 0 ? nullptr : &RestRing[Slot(Count - 1)]; }

UndoResult StepBack() {
  if (Count == 0) return BarrierBeforeHistory ? UndoResult::Barrier : UndoResult::Empty;
  if (LatestIsWrite()) Writes.pop_back();
  const StepRecord& record = Ring[Slot(Count - 1)];
  const StepRecordRest& rest = RestRing[Slot(Count - 1)];
  // The addressed cells in reverse order, so that a cell addressed twice
  // gets the value it held before the step.
  for (int i = record.CellCount - 1; i >= 0; --i) Memory[LoggedPosition(record, rest, i)] = LoggedValue(record, rest, i);
  switch (record.Text) {
    case TextUndo::Truncate: PrimaryString.resize(rest.OldLength); break;
    case TextUndo::Restore:
      PrimaryString = std::move(ClearedTexts.back());
      ClearedTexts.pop_back();
      break;
    case TextUndo::Swap: PrimaryString.swap(SecondaryString); break;
    case TextUndo::None: break;
  }
  PC = record.Pc;
  A = record.RegisterA;
  B = record.RegisterB;
  C = record.RegisterC;
  --Count;
  return UndoResult::Undone;
}

std::size_t HistorySize() { return Count; }

UndoBarrier LatestBarrier() { return Barrier; }

void ClearHistory() {
  Oldest = 0;
  Count = 0;
  Dropped = 0;
  Writes.clear();
  ClearedTexts.clear();
  BarrierBeforeHistory = false;
  Barrier = UndoBarrier{};
}

}  // namespace MACHINE_BUILD

// The history of recorded steps: a ring of records, the newest last.
#include "machine/History.h"

#include <algorithm>
#include <deque>
#include <utility>
#include <vector>

#include "driver/MachineState.h"
#include "machine/Execute.h"

namespace MACHINE_BUILD {
namespace {

enum class TextUndo : std::uint8_t { None, Truncate, Restore, Swap };

struct StepRecord {
  std::int32_t Pc = 0;
  Cell RegisterA = 0, RegisterB = 0, RegisterC = 0;
  TouchedCells Cells;
  TextUndo Text = TextUndo::None;
  std::size_t OldLength = 0;  // Truncate: the primary text's length before
};

// The records in a ring that grows up to HistoryLimit: the oldest at
// Oldest, Count of them. The primary texts that Restore records give back
// are kept apart, in the same order, so that a record stays small.
std::vector<StepRecord> Ring;
std::size_t Oldest = 0;
std::size_t Count = 0;
std::deque<Text> ClearedTexts;
// The step before the oldest record could not be undone.
bool BarrierBeforeHistory = false;

// The slot k places after the oldest record (k at most the ring's size).
std::size_t Slot(std::size_t k) {
  const std::size_t slot = Oldest + k;
  return slot < Ring.size() ? slot : slot - Ring.size();
}

// The slot for a new record, the oldest one dropped when the ring is full.
StepRecord& NewRecord() {
  if (Count == Ring.size() && Ring.size() < HistoryLimit) {
    // Grown only while nothing has wrapped: the records stay in order.
    Ring.resize(std::min(HistoryLimit, std::max<std::size_t>(1024, 2 * Ring.size())));
  }
  if (Count == Ring.size()) {
    if (Ring[Oldest].Text == TextUndo::Restore) ClearedTexts.pop_front();
    Oldest = Slot(1);
    --Count;
    BarrierBeforeHistory = false;
  }
  return Ring[Slot(Count)];
}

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
    return RunStep();
  }

  StepRecord& record = NewRecord();
  record.Pc = PC;
  record.RegisterA = A;
  record.RegisterB = B;
  record.RegisterC = C;
  record.Text = TextUndoOf(op);
  if (record.Text == TextUndo::Truncate) record.OldLength = PrimaryString.size();
  if (record.Text == TextUndo::Restore) ClearedTexts.push_back(PrimaryString);

  const StepResult result = RunStepLogged(record.Cells);
  ++Count;
  return result;
}

UndoResult StepBack() {
  if (Count == 0) return BarrierBeforeHistory ? UndoResult::Barrier : UndoResult::Empty;
  const StepRecord& record = Ring[Slot(Count - 1)];
  // The addressed cells in reverse order, so that a cell addressed twice
  // gets the value it held before the step.
  for (int i = record.Cells.Count - 1; i >= 0; --i) Memory[record.Cells.Positions[i]] = record.Cells.Values[i];
  switch (record.Text) {
    case TextUndo::Truncate: PrimaryString.resize(record.OldLength); break;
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

void ClearHistory() {
  Oldest = 0;
  Count = 0;
  ClearedTexts.clear();
  BarrierBeforeHistory = false;
}

}  // namespace MACHINE_BUILD

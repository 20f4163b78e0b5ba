// The history of recorded steps: a ring of records, the newest last.
#include "machine/History.h"

#include <deque>
#include <utility>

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

// The records, newest last, and the primary texts that Restore records
// give back, in the same order (kept apart so that a record stays small).
std::deque<StepRecord> History;
std::deque<Text> ClearedTexts;
// The step before the oldest record could not be undone.
bool BarrierBeforeHistory = false;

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
  if (CannotBeUndone(op)) {
    ClearHistory();
    BarrierBeforeHistory = true;
    return RunStep();
  }

  StepRecord record;
  record.Pc = PC;
  record.RegisterA = A;
  record.RegisterB = B;
  record.RegisterC = C;
  record.Text = TextUndoOf(op);
  if (record.Text == TextUndo::Truncate) record.OldLength = PrimaryString.size();
  Text oldText;
  if (record.Text == TextUndo::Restore) oldText = PrimaryString;

  const StepResult result = RunStepLogged(record.Cells);
  if (result == StepResult::Stop) return result;  // nothing changed
  if (History.size() == HistoryLimit) {
    if (History.front().Text == TextUndo::Restore) ClearedTexts.pop_front();
    History.pop_front();
    BarrierBeforeHistory = false;
  }
  if (record.Text == TextUndo::Restore) ClearedTexts.push_back(std::move(oldText));
  History.push_back(record);
  return result;
}

UndoResult StepBack() {
  if (History.empty()) return BarrierBeforeHistory ? UndoResult::Barrier : UndoResult::Empty;
  const StepRecord& record = History.back();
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
  History.pop_back();
  return UndoResult::Undone;
}

std::size_t HistorySize() { return History.size(); }

void ClearHistory() {
  History.clear();
  ClearedTexts.clear();
  BarrierBeforeHistory = false;
}

}  // namespace MACHINE_BUILD

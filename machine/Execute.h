// Executing instructions: one step at a time, or the whole run.
//
// ExecuteInstruction decodes M[PC] and runs it when it is a core
// instruction (Handled, having moved PC; Stop for "_", PC unchanged);
// otherwise it answers NotHandled and changes nothing. It does not reduce
// PC: that is the run loop's job (RunStep).
//
// RunStep is one step of the run loop: the core group, then the data-file
// group, then stepping over the cell, then the reduction of PC into memory.
// RunUntilStop repeats RunStep until the stop instruction, exactly as the
// step protocol says, but keeps the registers in locals and dispatches once
// per instruction; it has no step limit.
//
// RunSlice is the same run loop, resumable, for front ends that must get
// control back while a program runs (a web page, a host that cannot block):
// it runs until the stop instruction, until console input that has no line
// to read, after a pause, or until it has spent its budget (about as many
// memory cells run through), and says which.
#pragma once

#include <cstddef>
#include <cstdint>

#include "builds/Build.h"
#include "machine/Instructions.h"

namespace MACHINE_BUILD {

// The prompt of console input ("\\").
inline constexpr char16_t InputPrompt[] = u">";

StepResult ExecuteInstruction();
StepResult RunStep();

// The body of an instruction that calls the services (CallsServices), run
// by itself on the machine state: it reads and leaves PC, A, B and C there,
// PC reduced after the instruction, as RunStep would. nullptr for an
// instruction that does not call the services. For callers that keep the
// registers elsewhere while they run (the compiled run loop), so that such
// an instruction costs a call rather than a decode.
using ServiceStep = void (*)();
ServiceStep ServiceStepOf(Opcode op);

// The cells a core instruction addressed in one step, each with the value
// it held when the instruction addressed it, in that order: writing the
// values back in reverse order undoes the step's changes to memory, even
// when the instruction rewrote one of its own operand cells on the way.
struct TouchedCells {
  static constexpr int Capacity = 4;  // "S" addresses three cells, no instruction more
  std::uint32_t Positions[Capacity];
  Cell Values[Capacity];
  int Count = 0;
};

// RunStep that logs the cells the core instruction addressed (the
// data-file group logs nothing).
StepResult RunStepLogged(TouchedCells& touched);
void RunUntilStop();

// How a slice of the run ended:
//   Stopped      PC is at the stop instruction, as RunUntilStop leaves it;
//   NeedsLine    PC is at console input ("\\") and the console has no line
//                waiting (ConsoleLineWaiting): its prompt is written
//                (WritePromptAhead); give the console a line and run again;
//   Paused       a pause ("D", or "^") has just run, and the console left
//                the waiting to the front end (TakeDeferredPause): PauseMs
//                milliseconds, then run again; where the console sleeps
//                itself, pauses never end a slice;
//   BudgetSpent  the slice has run through at least budget memory cells:
//                from its start or a jump's target up to the next jump
//                taken or wrap of PC past the end of memory, counted only
//                there, so that straight code runs as fast as in
//                RunUntilStop (a slice goes past its budget by at most one
//                such straight run). Run again to go on.
// The machine state is always that of the step protocol between two steps,
// so RunStep, RunSlice and RunUntilStop may follow one another.
enum class SliceEnd : std::uint8_t { Stopped, NeedsLine, Paused, BudgetSpent };
struct SliceResult {
  SliceEnd End;
  std::int32_t PauseMs;
};
SliceResult RunSlice(std::uint64_t budget);

// What undoes one step (machine/History.h keeps them): PC and the word
// registers before it, the cells it addressed (CellCount of them) with the
// values they held when it addressed them, and what undoes its change to
// the text registers. Most steps address at most one cell and leave the
// texts alone: a StepRecord holds that much, and the rest (the cells after
// the first, the old length of the primary text) goes into a
// StepRecordRest kept beside it, whose memory the other steps never touch.
// Neither is initialised: whoever fills one sets what it uses.
enum class TextUndo : std::uint8_t { None, Truncate, Restore, Swap };
struct StepRecord {
  std::int32_t Pc;
  Cell RegisterA, RegisterB, RegisterC;
  std::uint8_t CellCount;
  TextUndo Text;
  std::uint32_t FirstPosition;  // the first cell addressed, when CellCount > 0
  Cell FirstValue;
};
struct StepRecordRest {
  std::uint32_t Positions[TouchedCells::Capacity - 1];  // cells 2, 3, ...
  Cell Values[TouchedCells::Capacity - 1];
  std::uint32_t OldLength;  // Truncate: the primary text's length before
};

// Cell i (from 0) that a recorded step addressed, and its value then.
inline std::uint32_t LoggedPosition(const StepRecord& record, const StepRecordRest& rest, int i) {
  return i == 0 ? record.FirstPosition : rest.Positions[i - 1];
}
inline Cell LoggedValue(const StepRecord& record, const StepRecordRest& rest, int i) {
  return i == 0 ? record.FirstValue : rest.Values[i - 1];
}

// Whether the recording run loop runs an instruction itself: every core
// instruction but the stop, console input, the pause (which a front end
// may wait itself, DeferPauses) and those that change a text
// register. The others are recorded one step at a time (RecordedStep).
inline constexpr bool RecordedInLoop(Opcode op) {
  if (op == Opcode::None) return true;
  const InstructionInfo& info = InfoOf(op);
  return op != Opcode::Stop && op != Opcode::InputLine && op != Opcode::Pause &&
         info.Family != InstructionFamily::TextRegister &&
         info.Family != InstructionFamily::DataFile;
}

// Marks of memory cells for the recording run loop, one byte per cell.
inline constexpr std::uint8_t StopMark = 1;   // stop before the instruction here
inline constexpr std::uint8_t WatchMark = 2;  // stop after a step that changes this cell

// The run loop, recording: steps from PC as RunStep does, with a record
// of each step in records[0], records[1], ... (at most room) and the rest
// of each record in rests[0], rests[1], ..., and stops
//   - before an instruction that it does not run itself (RecordedInLoop),
//   - before the instruction of a cell with StopMark, but for the first
//     step when firstUnmarked is set,
//   - after a step that changed the value of a cell with WatchMark (only
//     when watching; Watched is then set),
//   - when room steps are recorded.
// The marks are Memory's cells in order. How many steps it recorded.
struct RecordingEnd {
  std::size_t Steps = 0;
  bool Watched = false;
};
RecordingEnd RunRecording(StepRecord* records, StepRecordRest* rests, std::size_t room, const std::uint8_t* marks,
                          bool firstUnmarked, bool watching);

// The data-file group: "F", "w", "p", "P" with cells of width bits.
StepResult ExecuteDataFileInstruction(int width);

// The number of the data file that the latest "F" opened (or tried to).
extern std::int32_t DataFileNumber;

}  // namespace MACHINE_BUILD

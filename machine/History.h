// Stepping backwards: the step protocol with a record of how to undo each
// step, for debuggers and other front ends that drive the machine a step
// at a time. The programs' run loop never records anything.
//
// RecordedStep is RunStep plus a record of what the step changed: PC and
// the word registers before it, the cells the instruction addressed with
// the values they held when it addressed them (RunStepLogged; an
// instruction writes no other cell), and what undoes its change to the
// text registers (the old length after an append, the old
// text after a clear, nothing after a swap). StepBack undoes the latest
// recorded step exactly.
//
// Some steps cannot be undone: the data-file instructions (they open,
// create or write files, or read what later steps may have changed) and
// console input (the line is consumed). Such a step forgets the history
// before it, so going back stops there with Barrier. The history keeps the
// last HistoryLimit steps; older ones are forgotten, and going back past
// them ends with Empty.
#pragma once

#include <cstddef>
#include <cstdint>

#include "builds/Build.h"
#include "machine/Execute.h"
#include "machine/Instructions.h"

namespace MACHINE_BUILD {

inline constexpr std::size_t HistoryLimit = 1'000'000;

enum class UndoResult { Undone, Empty, Barrier };

// One step of the run loop, recorded.
StepResult RecordedStep();

// RecordedStep repeated, through the recording run loop (RunRecording,
// machine/Execute.h): up to maxSteps steps, stopping where that loop stops
// (marks, firstUnmarked and watching as it takes them). Instructions the
// loop does not run itself end the run before them: the caller takes those
// with RecordedStep.
RecordingEnd RecordedRun(std::size_t maxSteps, const std::uint8_t* marks, bool firstUnmarked, bool watching);

// The record of the step StepBack would undo and its rest, or nullptr when
// there is none.
const StepRecord* LatestRecord();
const StepRecordRest* LatestRest();

// Undoes the latest recorded step, or says why it cannot.
UndoResult StepBack();

// The latest step that could not be undone: its PC and instruction (None
// when there was none since ClearHistory).
struct UndoBarrier {
  std::int32_t Pc = 0;
  Opcode Op = Opcode::None;
};
UndoBarrier LatestBarrier();

// A write into the machine from outside the program (a debugger's user
// setting a register or a cell), kept in the history so that going back
// undoes it: RecordWrite records PC, A, B, C and, when cell is not
// NoWrittenCell, that cell's value, as they are now, and the caller then
// changes them. StepBack undoes such a record as it undoes a step;
// LatestIsWrite answers whether the record it would undo next is one.
inline constexpr std::int64_t NoWrittenCell = -1;
void RecordWrite(std::int64_t cell);
bool LatestIsWrite();

// How many records StepBack can undo (steps and writes).
std::size_t HistorySize();

// Forgets every recorded step (a new run, or a state set from outside).
void ClearHistory();

}  // namespace MACHINE_BUILD

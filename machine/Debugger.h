// The debugger's engine: breakpoints, watches, and runs forward and
// backward through the recorded history (machine/History.h). Front ends
// (the tool's terminal debugger, editor and browser front ends) drive it
// and show what it reports; it prints nothing itself.
//
// A breakpoint is a cell: a run forward stops before the instruction there
// (but never before its own first step, so that continuing from a
// breakpoint moves on), and a run backward stops when it has undone a step
// that began there. A watch is a cell too: a run stops after the step that
// changed its value (forward), or after undoing that step (backward), and
// reports the change.
//
// Runs forward record every step; a step that cannot be undone (console
// input, the data-file instructions) forgets the history before it. Runs
// never execute the stop instruction: a run that reaches it ends with
// Ended, PC on it, and so does every later run forward. A run looks for an
// interrupt every million steps or so, and between steps that the
// recording loop does not run, and stops with Interrupted when one came.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "builds/Build.h"
#include "machine/History.h"

namespace MACHINE_BUILD {

// Clears every breakpoint, watch and the history (a new program).
void ResetDebugger();

void SetBreakpoint(std::uint32_t cell, bool on);
bool HasBreakpoint(std::uint32_t cell);
std::vector<std::uint32_t> Breakpoints();  // in order of cells

void SetWatch(std::uint32_t cell, bool on);
bool HasWatch(std::uint32_t cell);
std::vector<std::uint32_t> Watches();  // in order of cells

enum class DebugStop {
  StepsDone,    // the number of steps asked for
  Breakpoint,   // at a breakpoint (or the cell of RunForward's until)
  Watch,        // a watched cell changed: Change says how
  Ended,        // forward: PC is on the stop instruction
  HistoryStart, // backward: no older step is recorded
  Barrier,      // backward: the step before cannot be undone
  Interrupted,  // an interrupt came (services/Files.h, CatchInterrupts)
  InputEnded,   // forward, with StopAtEndedInput: PC is on "\" and the
                // console input has ended
  NeedsLine,    // forward: PC is on "\" and the console input, handed
                // over as it comes (FeedConsoleInput), holds no whole line
  Paused,       // forward, with DeferPauses: the last step asked for a
                // pause of PauseMs, which the front end waits before it
                // goes on
};

// When set, a run forward stops before console input ("\") once the
// console input has ended (ConsoleInputEnded, services/Console.h), where
// the instruction would end the process with a read failure. A front end
// sets it when the program's input is a file or text, not a terminal
// whose user would see no prompt while the check waits.
extern bool StopAtEndedInput;

// A change of a watched cell: the step began at Pc, and changed Cell from
// Before to After.
struct WatchChange {
  std::uint32_t Cell = 0;
  std::int32_t Pc = 0;
  MACHINE_BUILD::Cell Before = 0;
  MACHINE_BUILD::Cell After = 0;
};

struct DebugOutcome {
  DebugStop Stop = DebugStop::StepsDone;
  std::uint64_t Steps = 0;  // steps run or undone
  WatchChange Change;       // Stop == Watch
  std::int32_t PauseMs = 0; // Stop == Paused
};

inline constexpr std::int64_t NoCell = -1;

// Runs up to maxSteps steps forward, recording them; also stops before the
// instruction at until (a cell, or NoCell), as at a breakpoint. A front end
// that runs in slices (to answer its user between them) passes continuing
// for every slice but the first, so that the run stops at a breakpoint
// where a slice ended.
DebugOutcome RunForward(std::uint64_t maxSteps, std::int64_t until = NoCell, bool continuing = false);

// Undoes up to maxSteps recorded steps. A write recorded after a step
// (RecordWrite, machine/History.h) is undone with that step, uncounted,
// and stops nothing.
DebugOutcome RunBackward(std::uint64_t maxSteps);

}  // namespace MACHINE_BUILD

/*
 * Runs a program in slices, so that a caller regains control between them. After StartSlicedRun
 * succeeds, ContinueSlicedRun is called repeatedly, and each result tells why the slice ended.
 * Phase carries the progress from one call to the next.
 */
#include "driver/SlicedRun.h"

#include <csignal>

#include "driver/Driver.h"
#include "driver/MachineState.h"
#include "services/Console.h"
#include "services/Files.h"
#include "services/Platform.h"

namespace MACHINE_BUILD {

TouchedCells LastStepCells;

namespace {

enum class SlicedPhase { Running, FinalPrompt };
SlicedPhase Phase = SlicedPhase::Running;

// One step of the run in a slice of its own: console input waits for its
// line and a deferred pause ends the slice, as in RunSlice.
SliceResult StepInSlice() {
  LastStepCells.Count = 0;
  const Opcode op = DecodeChar(InstructionChar(ValueOf(Memory[PC])));
  if (op == Opcode::Stop) return {SliceEnd::Stopped, 0};
  // Returns before the instruction runs, with PC unmoved, so the next call meets the same
  // instruction again.
  if (op == Opcode::InputLine && !ConsoleLineWaiting()) {
    WritePromptAhead(InputPrompt);
    return {SliceEnd::NeedsLine, 0};
  }
  RunStepLogged(LastStepCells);
  if (const std::int32_t ms = TakeDeferredPause(); ms > 0) return {SliceEnd::Paused, ms};
  return {SliceEnd::BudgetSpent, 0};
}

}  // namespace

bool StartSlicedRun(TextView sourcePath) {
  StartRun();
  CreateMemory();
  Phase = SlicedPhase::Running;
  LastStepCells.Count = 0;
  if (!AssembleProgram(sourcePath)) return false;
  AnnounceExecution();
  PC = 0;
  return true;
}

SliceResult ContinueSlicedRun(std::uint64_t budget, bool oneStep) {
  if (Phase == SlicedPhase::Running) {
    const SliceResult result = oneStep ? StepInSlice() : RunSlice(budget);
    if (result.End != SliceEnd::Stopped) return result;
    CloseDataFile();
    PrintLine(u"");
    // Later calls skip the block above, so the empty line is printed once even if the final prompt
    // has to wait over several calls.
    Phase = SlicedPhase::FinalPrompt;
  }
  if (!ConsoleLineWaiting()) {
    WritePromptAhead(FinalPrompt);
    return {SliceEnd::NeedsLine, 0};
  }
  InputLine(FinalPrompt);
  EndProcess();
}

void StopSlicedRun() { SystemEndBySignal(SIGINT); }

}  // namespace MACHINE_BUILD

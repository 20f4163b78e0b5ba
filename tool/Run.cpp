// run and trace: the program's dialogue without the final prompt, and the
// same run with one line per executed instruction on standard error.
//
// Both assemble and list through the driver's own AssembleProgram; run then
// uses RunProgram, the programs' run loop, while trace steps with RunStep,
// the step protocol the run loop follows, so the programs pay nothing for
// the trace.
#include <unistd.h>

#include "driver/Driver.h"
#include "driver/MachineState.h"
#include "machine/Execute.h"
#include "services/Console.h"
#include "tool/ToolCommands.h"

using namespace tool;

namespace MACHINE_BUILD {
namespace {

// The column widths of a trace.
struct TraceLayout {
  std::size_t Step;
  std::size_t Position;
  std::size_t Instruction;
  std::size_t Value;
};

constexpr std::string_view SteppedOver = "stepped over: ";

TraceLayout MakeTraceLayout(std::int64_t steps) {
  TraceLayout layout{};
  layout.Step = std::max<std::size_t>(6, steps > 0 ? DecimalWidth(steps) : 0);
  layout.Position = std::max<std::size_t>(2, PositionWidth());
  layout.Value = ValueWidth();
  // The widest instruction is a character and two operands.
  layout.Instruction = std::max(1 + 2 * (1 + layout.Value), SteppedOver.size() + layout.Value);
  return layout;
}

std::string TraceRow(const TraceLayout& layout, std::string_view step, std::string_view pc,
                     std::string_view instruction, std::string_view a, std::string_view b,
                     std::string_view c) {
  return Join({PadLeft(step, layout.Step), "  ", PadLeft(pc, layout.Position), "  ",
               PadRight(instruction, layout.Instruction), "  ", PadLeft(a, layout.Value), "  ",
               PadLeft(b, layout.Value), "  ", PadLeft(c, layout.Value), "\n"});
}

// Instructions that print, wait, read or write files: the trace so far is
// written out before they run, so that it is complete on standard error
// when they end the process or keep it waiting.
bool ReachesOutside(const InstructionInfo* info) {
  if (info == nullptr) return false;
  return info->Family == InstructionFamily::Console || info->Family == InstructionFamily::Control ||
         info->Family == InstructionFamily::DataFile;
}

}  // namespace

int RunCommand(const ToolOptions& options) {
  StartRun();
  if (!AssembleProgram(BytesToText(options.Files.front()))) return ToolStatusErrors;
  RunProgram();
  PrintLine(u"");
  EndProcess();
}

int TraceCommand(const ToolOptions& options) {
  StartRun();
  if (!AssembleProgram(BytesToText(options.Files.front()))) return ToolStatusErrors;
  AnnounceExecution();

  // On a terminal every line is shown as soon as its step has run.
  const bool lineByLine = ::isatty(2) == 1;
  const TraceLayout layout = MakeTraceLayout(options.Steps);
  WriteToolError(TraceRow(layout, "step", "PC", "instruction", "A", "B", "C"));

  PC = 0;
  for (std::int64_t step = 1;; ++step) {
    if (options.Steps >= 0 && step > options.Steps) {
      WriteToolError(Join({"stopped after ", Decimal(options.Steps), options.Steps == 1 ? " step" : " steps",
                           " (--steps ", Decimal(options.Steps), "); next PC ", Decimal(PC), "\n"}));
      FlushToolError();
      CloseDataFile();
      return ToolStatusStepLimit;
    }
    const std::int32_t pc = PC;
    const Cell cell = MemoryAt(pc);
    const InstructionInfo* info = FindInstruction(InstructionChar(ValueOf(cell)));
    std::string instruction;
    if (info != nullptr) {
      instruction = TextToBytes(Text(1, info->Character));
      for (int k = 1; k <= info->OperandCount; ++k) {
        instruction += ' ';
        instruction += Decimal(ValueOf(MemoryAt(std::int64_t{pc} + k)));
      }
    }
    if (ReachesOutside(info)) FlushToolError();

    const StepResult result = RunStep();

    if (result == StepResult::NotHandled) instruction = Join({SteppedOver, Decimal(ValueOf(cell))});
    WriteToolError(TraceRow(layout, Decimal(step), Decimal(pc), instruction, Decimal(ValueOf(A)),
                            Decimal(ValueOf(B)), Decimal(ValueOf(C))));
    if (lineByLine) FlushToolError();
    if (result == StepResult::Stop) break;
  }
  FlushToolError();
  CloseDataFile();
  PrintLine(u"");
  EndProcess();
}

}  // namespace MACHINE_BUILD

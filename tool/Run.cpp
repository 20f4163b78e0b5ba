// run and trace: the program's dialogue without the final prompt, and the
// same run with one line per executed instruction on standard error.
//
// Both assemble and list through the driver's own AssembleProgram; run then
// uses RunProgram, the programs' run loop, while trace steps with RunStep,
// the step protocol the run loop follows, so the programs pay nothing for
// the trace. trace has the assembler keep its source facts, for the source
// line of each step and the labels at its PC.
#include <map>

#include "assembler/Assembler.h"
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
  std::size_t Line;
  std::size_t Instruction;
  std::size_t Value;
};

constexpr std::string_view SteppedOver = "stepped over: ";

TraceLayout MakeTraceLayout(std::int64_t steps) {
  TraceLayout layout{};
  layout.Step = std::max<std::size_t>(6, steps > 0 ? DecimalWidth(steps) : 0);
  layout.Position = std::max<std::size_t>(2, PositionWidth());
  std::int64_t lastLine = 0;
  for (const CellSource& source : CellSources) lastLine = std::max<std::int64_t>(lastLine, source.Line);
  layout.Line = std::max<std::size_t>(4, DecimalWidth(lastLine));
  layout.Value = ValueWidth();
  // The widest instruction is a character and two operands.
  layout.Instruction = std::max(1 + 2 * (1 + layout.Value), SteppedOver.size() + layout.Value);
  return layout;
}

std::string TraceRow(const TraceLayout& layout, std::string_view step, std::string_view pc, std::string_view line,
                     std::string_view instruction, std::string_view a, std::string_view b, std::string_view c,
                     std::string_view notes) {
  return Join({PadLeft(step, layout.Step), "  ", PadLeft(pc, layout.Position), "  ", PadLeft(line, layout.Line),
               "  ", PadRight(instruction, layout.Instruction), "  ", PadLeft(a, layout.Value), "  ",
               PadLeft(b, layout.Value), "  ", PadLeft(c, layout.Value), notes, "\n"});
}

// "  <name>" for each label that names position, first definitions only,
// constants left out, by position.
std::map<std::int32_t, std::string> TraceLabels() {
  std::map<std::int32_t, std::string> labels;
  for (const auto& [cell, names] : PositionLabels()) {
    for (const Text& name : names) labels[cell] += Join({"  <", ReportText(name), ">"});
  }
  return labels;
}

// The cells a step may have written, with their values before it ran.
struct CellBefore {
  std::uint32_t Position;
  Cell Value;
};

// Those a data-file instruction may write: the cell its address operand
// names, a block of 256 from there for "P".
void DataFileCellsBefore(const InstructionInfo* info, std::int32_t pc, std::vector<CellBefore>& into) {
  into.clear();
  if (info == nullptr || info->Family != InstructionFamily::DataFile) return;
  for (int k = 1; k <= info->OperandCount; ++k) {
    if (info->Operands[k - 1] != OperandKind::Address) continue;
    const std::int64_t first = ValueOf(MemoryAt(std::int64_t{pc} + k));
    const std::int64_t count = info->Character == u'P' ? 256 : 1;
    for (std::int64_t i = 0; i < count; ++i) {
      const std::uint32_t position = ReducePosition(first + i);
      into.push_back(CellBefore{position, Memory[position]});
    }
  }
}

// Those a core instruction addressed, as the step logged them; the first
// entry of a position holds its value before the step.
void AddressedCellsBefore(const TouchedCells& touched, std::vector<CellBefore>& into) {
  for (int i = 0; i < touched.Count; ++i) into.push_back(CellBefore{touched.Positions[i], touched.Values[i]});
}

// "  M[p] old -> new" for each cell of before that the step changed, each
// position once, with the value of its first entry.
std::string WrittenCells(const std::vector<CellBefore>& before) {
  std::string out;
  for (std::size_t i = 0; i < before.size(); ++i) {
    const CellBefore& cell = before[i];
    if (Memory[cell.Position] == cell.Value) continue;
    bool seen = false;
    for (std::size_t j = 0; j < i && !seen; ++j) seen = before[j].Position == cell.Position;
    if (seen) continue;
    out += Join({out.empty() ? "  " : ", ", "M[", Decimal(cell.Position), "] ", Decimal(ValueOf(cell.Value)), " -> ",
                 Decimal(ValueOf(Memory[cell.Position]))});
  }
  return out;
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
  RecordSourceFacts = true;
  if (!AssembleProgram(BytesToText(options.Files.front()))) return ToolStatusErrors;
  AnnounceExecution();

  // On a terminal every line is shown as soon as its step has run.
  const bool lineByLine = IsInteractive(StandardError);
  const TraceLayout layout = MakeTraceLayout(options.Steps);
  const std::map<std::int32_t, std::string> labels = TraceLabels();
  const std::map<std::int32_t, std::vector<Text>> positions = PositionLabels();
  std::vector<CellBefore> before;
  WriteToolError(TraceRow(layout, "step", "PC", "line", "instruction", "A", "B", "C", ""));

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
        const std::int64_t operand = std::int64_t{pc} + k;
        const std::int32_t value = ValueOf(MemoryAt(operand));
        instruction += ' ';
        instruction += Decimal(value);
        const OperandKind kind = info->Operands[k - 1];
        const Text name = OperandLabel(static_cast<std::int32_t>(ReducePosition(operand)), value,
                                       kind == OperandKind::Address || kind == OperandKind::Target, positions);
        if (!name.empty()) instruction += Join({" <", ReportText(name), ">"});
      }
    }
    if (ReachesOutside(info)) FlushToolError();
    if (options.Writes) DataFileCellsBefore(info, pc, before);

    TouchedCells touched;
    const StepResult result = options.Writes ? RunStepLogged(touched) : RunStep();
    if (options.Writes) AddressedCellsBefore(touched, before);

    if (result == StepResult::NotHandled) instruction = Join({SteppedOver, Decimal(ValueOf(cell))});
    const std::int64_t line = CellSources[ReducePosition(pc)].Line;
    std::string notes;
    if (const auto named = labels.find(pc); named != labels.end()) notes = named->second;
    if (options.Writes) notes += WrittenCells(before);
    WriteToolError(TraceRow(layout, Decimal(step), Decimal(pc), line > 0 ? Decimal(line) : "", instruction,
                            Decimal(ValueOf(A)), Decimal(ValueOf(B)), Decimal(ValueOf(C)), notes));
    if (lineByLine) FlushToolError();
    if (result == StepResult::Stop) break;
  }
  FlushToolError();
  CloseDataFile();
  PrintLine(u"");
  EndProcess();
}

}  // namespace MACHINE_BUILD

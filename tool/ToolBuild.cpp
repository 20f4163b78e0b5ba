// The entry point of one build of machine-tool, and what its commands share.
#include <climits>

#include "assembler/Assembler.h"
#include "driver/MachineState.h"
#include "driver/RunState.h"
#include "machine/Instructions.h"
#include "tool/ToolCommands.h"

using namespace tool;

namespace MACHINE_BUILD {

// Runs the chosen command on this build's memory, and answers questions about the last assembled
// image. AssembleForReport turns on the recording and fills global tables, which AssemblyErrors,
// PositionLabels and CodeLineOf then read. The walk functions explore Memory itself: StartWalk
// queues cell 0, ReachCell queues new cells, and FollowWalk decodes them until none is pending.
int ToolCellBits() { return CellBits; }

const char* ToolBuildName() { return BuildName; }

int RunToolCommand(const ToolOptions& options) {
  CreateMemory();
  switch (options.Command) {
    case ToolCommand::Check: return CheckCommand(options);
    case ToolCommand::Run: return RunCommand(options);
    case ToolCommand::Trace: return TraceCommand(options);
    case ToolCommand::Dump: return DumpCommand(options);
    case ToolCommand::Debug: return DebugCommand(options);
  }
  return ToolStatusUsage;
}

bool AssembleForReport(const std::string& path) {
  ResetRunState();
  RecordAssemblyMessages = true;
  RecordSourceFacts = true;
  return AssembleSourceFile(BytesToText(path));
}

std::vector<Diagnostic> AssemblyErrors() {
  std::vector<Diagnostic> errors;
  errors.reserve(AssemblyMessages.size());
  for (const AssemblyMessage& message : AssemblyMessages) {
    errors.push_back(Diagnostic{message.Line, false, ReportText(message.Message)});
  }
  return errors;
}

std::map<std::int32_t, std::vector<Text>> PositionLabels() {
  std::vector<bool> constant(LabelTable.size(), false);
  for (const ConstantFact& fact : ConstantFacts) constant[fact.Entry] = true;
  std::map<std::int32_t, std::vector<Text>> labels;
  for (std::size_t i = 0; i < LabelTable.size(); ++i) {
    const LabelEntry& entry = LabelTable[i];
    // A name whose first definition is a constant is dropped altogether, because its later entries
    // are not the first one either.
    if (constant[i] || entry.Value < 0 || entry.Value >= MemorySize || FirstLabelEntry(entry.Name) != i) continue;
    labels[entry.Value].emplace_back(entry.Name);
  }
  return labels;
}

std::int64_t CodeLineOf(std::int32_t cell) {
  if (CellSources.empty()) return 0;
  const CellSource& source = CellSources[static_cast<std::size_t>(cell)];
  return source.Definition ? 0 : source.Line;
}

void StartWalk(ExecutionWalk& walk) {
  walk.From.assign(static_cast<std::size_t>(MemorySize), NotReached);
  walk.Pending.clear();
  walk.Wrapping.clear();
  // Marked before it is queued, so a jump back to cell 0 does not queue it again.
  walk.From[0] = WalkStart;
  walk.Pending.push_back(0);
}

void ReachCell(ExecutionWalk& walk, std::int32_t cell, std::int64_t next) {
  const std::uint32_t position = ReducePosition(next);
  // From doubles as the visited mark: each cell is queued at most once, which ends the walk even
  // when the program loops.
  if (walk.From[position] != NotReached) return;
  walk.From[position] = cell;
  walk.Pending.push_back(static_cast<std::int32_t>(position));
}

int OperandCountAt(std::int32_t cell) {
  const Opcode op = DecodeChar(InstructionChar(ValueOf(Memory[cell])));
  return op == Opcode::None ? 0 : InfoOf(op).OperandCount;
}

void FollowWalk(ExecutionWalk& walk) {
  while (!walk.Pending.empty()) {
    const std::int32_t pc = walk.Pending.back();
    walk.Pending.pop_back();
    const Opcode op = DecodeChar(InstructionChar(ValueOf(Memory[pc])));
    if (op == Opcode::Stop) continue;
    if (op != Opcode::None && InfoOf(op).Family == InstructionFamily::Branch) {
      ReachCell(walk, pc, ValueOf(MemoryAt(std::int64_t{pc} + 1)));
      // Only an unconditional jump has no way on to the next cell; other branches go both ways.
      if (op == Opcode::Jump) continue;
    }
    // A cell of no instruction has no operands, so the walk steps to the next cell. An instruction
    // at 4 with one operand goes on at 6.
    const std::int64_t next = std::int64_t{pc} + 1 + OperandCountAt(pc);
    // Noted before ReachCell reduces next into memory and hides the wrap.
    if (next >= MemorySize) walk.Wrapping.push_back(pc);
    ReachCell(walk, pc, next);
  }
}

std::size_t ValueWidth() {
  // Cells of 32 bits are signed, so the longest value is the lowest one; narrower cells are
  // unsigned, 255 for 8 bits.
  if constexpr (CellBits == 32) return DecimalWidth(INT32_MIN);
  return DecimalWidth((std::int64_t{1} << CellBits) - 1);
}

std::size_t PositionWidth() { return DecimalWidth(MemorySize - 1); }

}  // namespace MACHINE_BUILD

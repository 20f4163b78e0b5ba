// The walk through the image as the machine would run it (check, dump, the
// editors' cell roles).
#include <algorithm>

#include "analysis/Analysis.h"
#include "analysis/ReportText.h"
#include "assembler/Assembler.h"
#include "driver/MachineState.h"
#include "machine/Instructions.h"

using namespace analysis;

namespace MACHINE_BUILD {

void StartWalk(ExecutionWalk& walk) {
  walk.From.assign(static_cast<std::size_t>(MemorySize), NotReached);
  walk.Pending.clear();
  walk.Wrapping.clear();
  walk.From[0] = WalkStart;
  walk.Pending.push_back(0);
}

// From doubles as the visited mark: the first way into a cell is kept and later ones are dropped,
// so a cell is queued once and loops in the image end.
void ReachCell(ExecutionWalk& walk, std::int32_t cell, std::int64_t next) {
  const std::uint32_t position = ReducePosition(next);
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
      // The operand after a branch holds its target. Jump goes only there; other branches also go
      // on to the next instruction.
      ReachCell(walk, pc, ValueOf(MemoryAt(std::int64_t{pc} + 1)));
      if (op == Opcode::Jump) continue;
    }
    const std::int64_t next = std::int64_t{pc} + 1 + OperandCountAt(pc);
    // Tested before ReachCell reduces next into memory, as the wrap no longer shows afterwards.
    if (next >= MemorySize) walk.Wrapping.push_back(pc);
    ReachCell(walk, pc, next);
  }
}

ExecutionWalk DumpWalk(const std::map<std::int32_t, std::vector<Text>>& labels) {
  ExecutionWalk walk;
  StartWalk(walk);
  FollowWalk(walk);
  auto reachedAs = [&](std::int64_t cell, Opcode op) {
    // A label at cell 0 or 1 makes the cell asked about negative, which must not index From.
    return cell >= 0 && walk.From[static_cast<std::size_t>(cell)] != NotReached &&
           DecodeChar(InstructionChar(ValueOf(Memory[cell]))) == op;
  };
  // Following one label can reach the Stop or Jump in front of a label already passed over, so
  // rounds repeat until one adds nothing. Each addition marks a new cell, so this ends.
  for (bool more = true; more;) {
    more = false;
    for (const auto& [cell, names] : labels) {
      if (walk.From[static_cast<std::size_t>(cell)] != NotReached) continue;
      if (!CellSources.empty() && CellSources[static_cast<std::size_t>(cell)].Definition) continue;
      // An unreached label counts as an entry only right behind reached code that does not run on:
      // with Jump at 10 and its target in 11, a label at 12 qualifies.
      if (!reachedAs(std::int64_t{cell} - 1, Opcode::Stop) && !reachedAs(std::int64_t{cell} - 2, Opcode::Jump)) continue;
      ReachCell(walk, WalkStart, cell);
      FollowWalk(walk);
      more = true;
    }
  }
  return walk;
}

ExecutionWalk DumpWalk() { return DumpWalk(PositionLabels()); }

std::size_t ValueWidth() {
  // Cells of 32 bits are signed, so the longest value is -2147483648, 11 characters with its sign.
  if constexpr (CellBits == 32) return DecimalWidth(INT32_MIN);
  return DecimalWidth((std::int64_t{1} << CellBits) - 1);
}

std::size_t PositionWidth() { return DecimalWidth(MemorySize - 1); }

}  // namespace MACHINE_BUILD

// dump: the assembled image as a disassembly.
//
//   address  value  instruction
//   loop:                              a label defined at the next address
//         4    115  s                  an instruction without operands
//         8     33  ! 4 <loop>         with its operand values; an address
//                                      or target that a label names
//        12     84  -- 'T'             a cell of no instruction
//        13      0  (zeros to 65535: 65523 cells)
//
// The image is read from cell 0 on the way the machine decodes it: an
// instruction line takes the operand cells after it, and the next line
// starts after them, or at the first of them that a label names (code can
// jump there). Runs of two or more zero cells fold into one line; a label
// starts a new run. Constants ("name: value") name no address and are not
// shown. Assembler errors go to standard error as check reports them.
#include <algorithm>
#include <map>
#include <unordered_set>

#include "assembler/Assembler.h"
#include "driver/MachineState.h"
#include "machine/Instructions.h"
#include "tool/ToolCommands.h"

using namespace tool;

namespace MACHINE_BUILD {
namespace {

// The names of the labels that stand for cell positions, by position, in
// the order they were defined; each name once.
std::map<std::int32_t, std::vector<Text>> DumpLabels;

// Column widths.
std::size_t AddressWidth = 0;
std::size_t ValueColumnWidth = 0;

void CollectDumpLabels() {
  std::unordered_set<std::size_t> constants;
  for (const ConstantFact& fact : ConstantFacts) constants.insert(fact.Entry);
  DumpLabels.clear();
  for (std::size_t i = 0; i < LabelTable.size(); ++i) {
    const LabelEntry& entry = LabelTable[i];
    if (constants.count(i) > 0 || entry.Value < 0 || entry.Value >= MemorySize) continue;
    std::vector<Text>& names = DumpLabels[entry.Value];
    if (std::find(names.begin(), names.end(), entry.Name) == names.end()) names.emplace_back(entry.Name);
  }
}

bool IsLabelled(std::int64_t address) {
  return address < MemorySize && DumpLabels.count(static_cast<std::int32_t>(address)) > 0;
}

void WriteDumpRow(std::string_view address, std::string_view value, std::string_view instruction) {
  WriteToolOutput(Join({PadLeft(address, AddressWidth), "  ", PadLeft(value, ValueColumnWidth), "  ", instruction, "\n"}));
}

// An operand value; an address or target that a label names is followed
// by the label's name.
std::string OperandText(std::int32_t value, OperandKind kind) {
  std::string text = Decimal(value);
  if (kind == OperandKind::Address || kind == OperandKind::Target) {
    const auto named = DumpLabels.find(static_cast<std::int32_t>(ReducePosition(value)));
    if (named != DumpLabels.end()) text += Join({" <", ReportText(named->second.front()), ">"});
  }
  return text;
}

// A cell of no instruction, with its character when it is printable.
std::string NoInstructionText(std::int32_t value) {
  if (value < 32 || value > 126) return "--";
  return Join({"-- '", std::string(1, static_cast<char>(value)), "'"});
}

}  // namespace

int DumpCommand(const ToolOptions& options) {
  SilenceConsole();
  const std::string& file = options.Files.front();
  if (!AssembleForReport(file)) {
    WriteToolError(
        DiagnosticLines(file, {Diagnostic{0, false, Join({"cannot open source file: ", OpenFailureReason(BytesToText(file))})}}));
    FlushToolStreams();
    return ToolStatusErrors;
  }
  WriteToolError(DiagnosticLines(file, AssemblyErrors()));
  FlushToolError();

  CollectDumpLabels();
  AddressWidth = std::max<std::size_t>(7, PositionWidth());
  ValueColumnWidth = std::max<std::size_t>(5, ValueWidth());
  WriteDumpRow("address", "value", "instruction");

  std::int64_t pc = 0;
  while (pc < MemorySize) {
    if (const auto named = DumpLabels.find(static_cast<std::int32_t>(pc)); named != DumpLabels.end()) {
      for (const Text& name : named->second) WriteToolOutput(ReportText(name) + ":\n");
    }
    const std::int32_t value = ValueOf(Memory[pc]);
    if (value == 0) {
      std::int64_t end = pc + 1;
      while (end < MemorySize && Memory[end] == 0 && !IsLabelled(end)) ++end;
      if (end - pc >= 2) {
        WriteDumpRow(Decimal(pc), "0", Join({"(zeros to ", Decimal(end - 1), ": ", Decimal(end - pc), " cells)"}));
        pc = end;
        continue;
      }
    }
    const Opcode op = DecodeChar(InstructionChar(value));
    if (op == Opcode::None) {
      WriteDumpRow(Decimal(pc), Decimal(value), NoInstructionText(value));
      ++pc;
      continue;
    }
    // The operand cells, as the machine reads them (past the last cell,
    // from the start of memory); the next line starts after them or at
    // the first one a label names.
    const InstructionInfo& info = InfoOf(op);
    std::string instruction = ReportText(Text(1, info.Character));
    std::int64_t next = pc + 1;
    for (int k = 1; k <= info.OperandCount; ++k) {
      instruction += ' ';
      instruction += OperandText(ValueOf(MemoryAt(pc + k)), info.Operands[k - 1]);
      if (next == pc + k && !IsLabelled(pc + k)) next = pc + k + 1;
    }
    WriteDumpRow(Decimal(pc), Decimal(value), instruction);
    pc = next;
  }
  FlushToolStreams();
  return 0;
}

}  // namespace MACHINE_BUILD

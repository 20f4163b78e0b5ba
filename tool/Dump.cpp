// dump: the assembled image as a disassembly.
//
//   address  value  line  instruction
//   loop:                                    a label defined at the next address
//         4    115     5  s                  an instruction without operands,
//                                            with the source line of its cell
//         8     33     6  ! 4 <loop>         with its operand values; an address
//                                            or target that a label names
//   back: (operand cell 14)                  a label on an operand cell
//        13    106     8  j 0
//        15      7     9  data               a cell no instruction reaches
//        16     84    10  data 'T'           with its character, if printable
//        17      0        --                 a reached cell of no instruction
//        18      0        (zeros to 65535: 65518 cells)
//
// Which cells are instructions comes from the analysis's DumpWalk: from
// cell 0 the way the machine would run it, jumps as assembled, and from
// the labels that stand right after a reached "j" or "_" (code reached
// only through a jump that the program rewrites). An instruction line takes the operand cells after it, and
// the next line starts after them; a label on an operand cell is shown
// before the instruction. Every other cell is data. Runs of two or more
// zero cells fold into one line; a label starts a new run. Constants
// ("name: value") name no address and are not shown, and a name defined
// twice is shown once, where its first definition puts it. Assembler
// errors go to standard error as check reports them.
#include <algorithm>
#include <map>

#include "assembler/Assembler.h"
#include "driver/MachineState.h"
#include "machine/Instructions.h"
#include "tool/ToolCommands.h"

using namespace tool;

namespace MACHINE_BUILD {
namespace {

// The names of the labels that stand for cell positions, by position, in
// the order they were defined; each name once, at its first definition.
std::map<std::int32_t, std::vector<Text>> DumpLabels;

// Column widths.
std::size_t AddressWidth = 0;
std::size_t ValueColumnWidth = 0;
std::size_t LineWidth = 0;

// The source line of a cell, or nothing.
std::string LineText(std::int64_t cell) {
  if (CellSources.empty() || cell >= MemorySize) return "";
  const std::int64_t line = CellSources[static_cast<std::size_t>(cell)].Line;
  return line > 0 ? Decimal(line) : "";
}

bool IsLabelled(std::int64_t address) {
  return address < MemorySize && DumpLabels.count(static_cast<std::int32_t>(address)) > 0;
}

void WriteDumpRow(std::string_view address, std::string_view value, std::string_view line,
                  std::string_view instruction) {
  WriteToolOutput(Join({PadLeft(address, AddressWidth), "  ", PadLeft(value, ValueColumnWidth), "  ",
                        PadLeft(line, LineWidth), "  ", instruction, "\n"}));
}

// An operand value, followed by the name of the label it names, if any: a
// label written as the operand, or one at the address or target.
std::string OperandText(std::int64_t cell, std::int32_t value, OperandKind kind) {
  std::string text = Decimal(value);
  const Text name = OperandLabel(static_cast<std::int32_t>(ReducePosition(cell)), value,
                                 kind == OperandKind::Address || kind == OperandKind::Target, DumpLabels);
  if (!name.empty()) text += Join({" <", ReportText(name), ">"});
  return text;
}

// A cell of no instruction or of data (mark "--" or "data"), with its
// character when it is printable.
std::string CellText(std::string_view mark, std::int32_t value) {
  if (value < 32 || value > 126) return std::string(mark);
  return Join({mark, " '", std::string(1, static_cast<char>(value)), "'"});
}

}  // namespace

int DumpCommand(const ToolOptions& options) {
  SilenceConsole();
  const std::string& file = options.Files.front();
  if (!AssembleForReport(file)) {
    WriteToolError(
        DiagnosticLines(file, {DiagnosticOf(UnreadableSource(file))}));
    FlushToolStreams();
    return ToolStatusErrors;
  }
  WriteToolError(DiagnosticLines(file, AssemblyErrors()));
  FlushToolError();

  DumpLabels = PositionLabels();
  const ExecutionWalk walk = DumpWalk(DumpLabels);
  std::int64_t lastLine = 0;
  for (const CellSource& source : CellSources) lastLine = std::max<std::int64_t>(lastLine, source.Line);
  AddressWidth = std::max<std::size_t>(7, PositionWidth());
  ValueColumnWidth = std::max<std::size_t>(5, ValueWidth());
  LineWidth = std::max<std::size_t>(4, DecimalWidth(lastLine));
  WriteDumpRow("address", "value", "line", "instruction");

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
        WriteDumpRow(Decimal(pc), "0", LineText(pc), Join({"(zeros to ", Decimal(end - 1), ": ", Decimal(end - pc), " cells)"}));
        pc = end;
        continue;
      }
    }
    const Opcode op = DecodeChar(InstructionChar(value));
    if (walk.From[static_cast<std::size_t>(pc)] == NotReached) {
      WriteDumpRow(Decimal(pc), Decimal(value), LineText(pc), CellText("data", value));
      ++pc;
      continue;
    }
    if (op == Opcode::None) {
      WriteDumpRow(Decimal(pc), Decimal(value), LineText(pc), CellText("--", value));
      ++pc;
      continue;
    }
    // The operand cells, as the machine reads them (past the last cell,
    // from the start of memory); the next line starts after them.
    const InstructionInfo& info = InfoOf(op);
    std::string instruction = ReportText(Text(1, info.Character));
    for (int k = 1; k <= info.OperandCount; ++k) {
      instruction += ' ';
      instruction += OperandText(pc + k, ValueOf(MemoryAt(pc + k)), info.Operands[k - 1]);
      if (const auto named = DumpLabels.find(static_cast<std::int32_t>(pc + k)); named != DumpLabels.end()) {
        for (const Text& name : named->second) {
          WriteToolOutput(Join({ReportText(name), ": (operand cell ", Decimal(pc + k), ")\n"}));
        }
      }
    }
    WriteDumpRow(Decimal(pc), Decimal(value), LineText(pc), instruction);
    pc += 1 + info.OperandCount;
  }
  FlushToolStreams();
  return 0;
}

}  // namespace MACHINE_BUILD

// The entry point of one build of machine-tool, and what its commands share.
#include <climits>

#include "assembler/Assembler.h"
#include "driver/MachineState.h"
#include "tool/ToolCommands.h"

using namespace tool;

namespace MACHINE_BUILD {

int ToolCellBits() { return CellBits; }

const char* ToolBuildName() { return BuildName; }

int RunToolCommand(const ToolOptions& options) {
  CreateMemory();
  switch (options.Command) {
    case ToolCommand::Check: return CheckCommand(options);
    case ToolCommand::Run: return RunCommand(options);
    case ToolCommand::Trace: return TraceCommand(options);
    case ToolCommand::Dump: return DumpCommand(options);
  }
  return ToolStatusUsage;
}

bool AssembleForReport(const std::string& path) {
  ResetMachineState();
  ResetAssemblerState();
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

std::size_t ValueWidth() {
  if constexpr (CellBits == 32) return DecimalWidth(INT32_MIN);
  return DecimalWidth((std::int64_t{1} << CellBits) - 1);
}

std::size_t PositionWidth() { return DecimalWidth(MemorySize - 1); }

}  // namespace MACHINE_BUILD

// The entries of one build of machine-tool (its table), and what its
// commands share.
#include "driver/MachineState.h"
#include "tool/ToolCommands.h"

using namespace tool;

namespace MACHINE_BUILD {

// Memory is created before the switch because the commands work on it: trace, for one, reads its
// cells through MemoryAt.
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

// Keeps the order in which AssemblyFindings gives the findings; with none, the list is empty.
std::vector<Diagnostic> AssemblyErrors() {
  std::vector<Diagnostic> errors;
  for (const analysis::Finding& finding : AssemblyFindings()) errors.push_back(DiagnosticOf(finding));
  return errors;
}

namespace {

// The initializers are positional, so their order must follow the members of ToolEntries.
const ToolEntries Tool{&RunToolCommand,  &AdapterLaunch,   &AdapterSetBreakpoints, &AdapterSetWatches,
                       &AdapterRun,      &AdapterWhere,    &AdapterVariables,      &AdapterOutput,
                       &AdapterFeedLine, &AdapterEvaluate, &AdapterSetValue};

// Starts from the core's table and adds the address of Tool, which is a constant expression
// because Tool has static storage.
constexpr analysis::BuildInterface ToolInterface() {
  analysis::BuildInterface build = CoreInterface();
  build.Tool = &Tool;
  return build;
}

}  // namespace

extern const analysis::BuildInterface Interface = ToolInterface();

}  // namespace MACHINE_BUILD

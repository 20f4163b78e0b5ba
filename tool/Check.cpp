// check: every finding of the analysis (analysis/CheckFindings.cpp) about
// each source, as report lines.
#include "tool/ToolCommands.h"

using namespace tool;

namespace MACHINE_BUILD {

int CheckCommand(const ToolOptions& options) {
  SilenceConsole();
  int status = 0;
  for (const std::string& file : options.Files) {
    std::vector<Diagnostic> diagnostics;
    if (!AssembleForReport(file)) {
      diagnostics.push_back(DiagnosticOf(UnreadableSource(file)));
    } else {
      for (const analysis::Finding& finding : CheckFindings()) diagnostics.push_back(DiagnosticOf(finding));
    }
    for (const Diagnostic& d : diagnostics) {
      if (!d.Warning) status = ToolStatusErrors;
    }
    WriteToolOutput(DiagnosticLines(file, std::move(diagnostics)));
  }
  FlushToolStreams();
  return status;
}

}  // namespace MACHINE_BUILD

#include "tool/ToolOutput.h"

#include <algorithm>
#include <set>
#include <tuple>

#include "services/Console.h"

namespace tool {
namespace {

// The two streams as buffered write handles, made at their first use, so
// that whatever the tool has written reaches its stream however the process
// ends (an ending signal in the middle of a trace among them).
FileRef ToolStreams[3];

FileHandle& ToolStream(SystemFile descriptor) {
  FileRef& stream = ToolStreams[descriptor];
  // The descriptor is also the index into ToolStreams, so it must lie between 0 and 2. Later calls
  // reuse the handle and its buffer.
  if (!stream) stream = OpenWriteDescriptor(descriptor);
  if (!stream) RaiseWriteFailure();
  return *stream;
}

}  // namespace

void WriteToolOutput(std::string_view bytes) { WriteByteString(ToolStream(StandardOutput), bytes); }
void WriteToolError(std::string_view bytes) { WriteByteString(ToolStream(StandardError), bytes); }

void FlushToolOutput() { FlushFile(ToolStream(StandardOutput)); }
void FlushToolError() { FlushFile(ToolStream(StandardError)); }

void FlushToolStreams() {
  FlushToolOutput();
  FlushToolError();
}

Diagnostic DiagnosticOf(const analysis::Finding& finding) {
  return Diagnostic{finding.Line, finding.IsWarning(), finding.Message, finding.Column};
}

std::string DiagnosticLines(const std::string& file, std::vector<Diagnostic> diagnostics) {
  std::stable_sort(diagnostics.begin(), diagnostics.end(),
                   [](const Diagnostic& x, const Diagnostic& y) { return x.Line < y.Line; });
  std::string out;
  std::set<std::tuple<std::int64_t, std::int64_t, bool, std::string>> seen;
  for (const Diagnostic& d : diagnostics) {
    if (!seen.emplace(d.Line, d.Column, d.Warning, d.Message).second) continue;
    out += file;
    if (d.Line > 0) {
      out += ':';
      out += Decimal(d.Line);
      if (d.Column > 0) {
        out += ':';
        out += Decimal(d.Column);
      }
    }
    out += d.Warning ? ": warning: " : ": error: ";
    out += d.Message;
    out += "\n";
  }
  return out;
}

void SilenceConsole() {
  const SystemFile nowhere = SystemOpenNowhere();
  // The descriptor changes only if the open succeeded; OpenConsole runs either way.
  if (nowhere != NoSystemFile) ConsoleOutputDescriptor = nowhere;
  OpenConsole();
}

}  // namespace tool

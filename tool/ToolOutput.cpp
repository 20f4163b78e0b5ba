/*
 * Builds the tool's report text and writes it through two buffered stream handles. The text
 * helpers return plain strings and touch no stream, so a caller lays out a report first and then
 * passes it to a write function. Writing and flushing both reach their handle through one lookup
 * that opens it on demand.
 */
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

std::string ReportText(TextView text) {
  static constexpr char Hex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (const char16_t code : text) {
    if (code < 32 || code == 127) {
      out += "\\x";
      // Two digits are enough, as codes here are at most 127: 27 gives \x1B and 127 gives \x7F.
      out += Hex[code / 16];
      out += Hex[code % 16];
    } else {
      unsigned char bytes[3];
      out.append(reinterpret_cast<const char*>(bytes), EncodeUtf8(code, bytes));
    }
  }
  return out;
}

std::string Join(std::initializer_list<std::string_view> parts) {
  std::size_t size = 0;
  for (const std::string_view part : parts) size += part.size();
  std::string out;
  out.reserve(size);
  for (const std::string_view part : parts) out += part;
  return out;
}

std::string Decimal(std::int64_t value) { return std::to_string(value); }

std::string PadLeft(std::string_view text, std::size_t width) {
  std::string out;
  // The test keeps the unsigned subtraction from wrapping; text already at or over width comes
  // back whole, never cut.
  if (text.size() < width) out.assign(width - text.size(), ' ');
  out += text;
  return out;
}

std::string PadRight(std::string_view text, std::size_t width) {
  std::string out(text);
  if (out.size() < width) out.append(width - out.size(), ' ');
  return out;
}

std::size_t DecimalWidth(std::int64_t value) { return Decimal(value).size(); }

std::string DiagnosticLines(const std::string& file, std::vector<Diagnostic> diagnostics) {
  std::stable_sort(diagnostics.begin(), diagnostics.end(),
                   [](const Diagnostic& x, const Diagnostic& y) { return x.Line < y.Line; });
  std::string out;
  std::set<std::tuple<std::int64_t, bool, std::string>> seen;
  for (const Diagnostic& d : diagnostics) {
    // The key includes the severity, so an error and a warning with the same line and text both
    // stay.
    if (!seen.emplace(d.Line, d.Warning, d.Message).second) continue;
    out += file;
    if (d.Line > 0) {
      out += ':';
      out += Decimal(d.Line);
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

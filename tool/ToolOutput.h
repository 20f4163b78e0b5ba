// What the tool writes besides the machine's own console dialogue: its
// reports on standard output (check, dump) and standard error (trace lines,
// assembler errors of dump, usage messages), and the text helpers that lay
// them out.
//
// Both streams are written through buffers of their own; a report is
// complete on its stream once FlushToolStreams has run. A write that a
// stream does not take is the machine's write failure ("Error writing to
// stream", status 255).
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "analysis/Findings.h"
#include "analysis/ReportText.h"
#include "services/Text.h"

// The tool's own helpers, apart from the machine's names.
namespace tool {

void WriteToolOutput(std::string_view bytes);  // standard output
void WriteToolError(std::string_view bytes);   // standard error
void FlushToolOutput();
void FlushToolError();
void FlushToolStreams();

// The text helpers of the analysis, by their plain names.
using analysis::Decimal;
using analysis::DecimalWidth;
using analysis::Join;
using analysis::PadLeft;
using analysis::PadRight;
using analysis::ReportText;

// One report line about a source file, in the format compilers use:
//   FILE:LINE:COLUMN: error: MESSAGE
//   FILE:LINE:COLUMN: warning: MESSAGE
//   FILE:LINE: warning: MESSAGE     (Column 0: the line as a whole)
//   FILE: error: MESSAGE            (Line 0: the file as a whole)
struct Diagnostic {
  std::int64_t Line = 0;
  bool Warning = false;
  std::string Message;  // UTF-8, one line
  std::int64_t Column = 0;
};

// The report line of a finding of the analysis.
Diagnostic DiagnosticOf(const analysis::Finding& finding);

// The diagnostics sorted by line (stable: messages of one line keep their
// order), each distinct one once, as report lines.
std::string DiagnosticLines(const std::string& file, std::vector<Diagnostic> diagnostics);

// Points the machine's console output nowhere (SystemOpenNowhere), so that the assembler's
// messages print nowhere (the tool reports them itself).
void SilenceConsole();

}  // namespace tool

// What the playground module (web/Playground.cpp) asks of each build beside
// the shared analysis: the page's run, compiled once per build into that
// build's namespace (web/PlaygroundBuild.cpp) and reached through the
// build's table (analysis/BuildInterface.h: FindBuild(bits)->Page).
// Answers that are lists or records come as JSON text.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "analysis/EditorAnalysis.h"

struct PageEntries {
  bool (*Start)(const std::string& path);
  int (*Continue)(double budget, bool oneStep, std::int32_t& pauseMs);
  void (*Stop)();  // never returns: ends the run as an interrupt does
  std::string (*State)();
  void (*Cells)(std::int32_t start, std::int32_t count, std::int32_t* out);
  std::string (*Labels)();
  std::string (*Messages)();
  std::int64_t (*LineOf)(std::int32_t cell);
  int (*InstructionLength)(std::int32_t cell);
  std::string (*Touched)();
  std::string (*Check)(std::string_view source);
  // The debugger's engine (machine/Debugger.h) on the page's run: a run
  // forward (recorded) or backward of up to steps steps, its stop as JSON;
  // to exactly step k of the run (Seek); breakpoints and watches by cell;
  // a breakpoint's cell for a source line (the first code line from it on).
  std::string (*Debug)(bool backward, double steps, bool continuing);
  std::string (*Seek)(double step);
  void (*SetStop)(bool watch, std::int32_t cell, bool on);
  std::string (*CodeCellOfLine)(std::int64_t line);
  // The editors' analysis of a source (check's findings among it), with
  // the machine left as it was before.
  void (*Analyse)(std::string_view source, analysis::EditorAnalysis& analysis);
};

// JSON text of a string: quoted, with the characters JSON needs escaped.
std::string JsonString(std::string_view text);

// check's findings as the page reads them: a JSON array of {line, column,
// endColumn, kind, warning, message, label?, cell?, fix?}.
std::string FindingsJson(const std::vector<analysis::Finding>& findings);

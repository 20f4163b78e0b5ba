// The playground module's exports: every build it holds behind one set of C
// functions, for web/playground-api.js, which wraps them for the page and for
// the node launchers of the programs. The build is chosen with
// playground_select; every other call goes to that build. Text answers are
// UTF-8 in a buffer that stays valid until the next call.
#include <emscripten.h>

#include <string>

#include "analysis/BuildInterface.h"
#include "machine/InstructionRows.h"
#include "machine/Instructions.h"
#include "services/Console.h"
#include "web/Playground.h"

namespace {

const analysis::BuildInterface* Selected = analysis::Builds().front();
const PageEntries& Page() { return *Selected->Page; }
std::string Answer;
std::int32_t PauseMs = 0;

// The text as the answer of a call: valid until the next call.
const char* KeepAnswer(std::string text) {
  Answer = std::move(text);
  return Answer.c_str();
}

}  // namespace

std::string JsonString(std::string_view text) {
  std::string json = "\"";
  for (char ch : text) {
    const auto byte = static_cast<unsigned char>(ch);
    if (ch == '"' || ch == '\\') {
      json += '\\';
      json += ch;
    } else if (byte < 0x20) {
      static const char hex[] = "0123456789abcdef";
      json += "\\u00";
      json += hex[byte >> 4];
      json += hex[byte & 15];
    } else {
      json += ch;
    }
  }
  return json + "\"";
}

extern "C" {

// The builds, as a JSON array of their cell widths.
EMSCRIPTEN_KEEPALIVE const char* playground_builds() {
  std::string json = "[";
  for (const analysis::BuildInterface* build : analysis::Builds()) {
    if (json.size() > 1) json += ',';
    json += std::to_string(build->CellBits);
  }
  return KeepAnswer(json + "]");
}

EMSCRIPTEN_KEEPALIVE int playground_select(int bits) {
  const analysis::BuildInterface* build = analysis::FindBuild(bits);
  if (build == nullptr) return 0;
  Selected = build;
  return 1;
}

EMSCRIPTEN_KEEPALIVE int playground_start(const char* path) { return Page().Start(path) ? 1 : 0; }

// 0 Stopped (never seen by the host: the run goes on to its final prompt),
// 1 NeedsLine, 2 Paused (playground_pause_ms), 3 BudgetSpent.
EMSCRIPTEN_KEEPALIVE int playground_continue(double budget, int oneStep) {
  return Page().Continue(budget, oneStep != 0, PauseMs);
}

EMSCRIPTEN_KEEPALIVE int playground_pause_ms() { return PauseMs; }

EMSCRIPTEN_KEEPALIVE void playground_stop() { Page().Stop(); }

// Console input typed in the page: n bytes, and the end of the input.
EMSCRIPTEN_KEEPALIVE void playground_feed(const char* bytes, int n) {
  FeedConsoleInput(std::string_view(bytes, static_cast<std::size_t>(n)));
}

EMSCRIPTEN_KEEPALIVE void playground_end_input() { EndConsoleInput(); }

EMSCRIPTEN_KEEPALIVE const char* playground_state() { return KeepAnswer(Page().State()); }

EMSCRIPTEN_KEEPALIVE int playground_memory_size() { return static_cast<int>(Selected->MemorySize); }

EMSCRIPTEN_KEEPALIVE void playground_cells(int start, int count, std::int32_t* out) {
  Page().Cells(start, count, out);
}

EMSCRIPTEN_KEEPALIVE const char* playground_labels() { return KeepAnswer(Page().Labels()); }

EMSCRIPTEN_KEEPALIVE const char* playground_messages() { return KeepAnswer(Page().Messages()); }

EMSCRIPTEN_KEEPALIVE double playground_line_of(int cell) { return static_cast<double>(Page().LineOf(cell)); }

EMSCRIPTEN_KEEPALIVE int playground_instruction_length(int cell) { return Page().InstructionLength(cell); }

EMSCRIPTEN_KEEPALIVE const char* playground_touched() { return KeepAnswer(Page().Touched()); }

// The debugger's engine on the run (PageEntries::Debug and the rest).
EMSCRIPTEN_KEEPALIVE const char* playground_debug(int backward, double steps, int continuing) {
  return KeepAnswer(Page().Debug(backward != 0, steps, continuing != 0));
}

EMSCRIPTEN_KEEPALIVE const char* playground_seek(double step) { return KeepAnswer(Page().Seek(step)); }

EMSCRIPTEN_KEEPALIVE void playground_set_stop(int watch, int cell, int on) { Page().SetStop(watch != 0, cell, on != 0); }

EMSCRIPTEN_KEEPALIVE const char* playground_code_cell_of_line(double line) {
  return KeepAnswer(Page().CodeCellOfLine(static_cast<std::int64_t>(line)));
}

// The instruction table's rows, as the editors show them on hover: a JSON
// object from each instruction's character to its row.
EMSCRIPTEN_KEEPALIVE const char* playground_instruction_rows() {
  std::string json = "{";
  for (const InstructionInfo& info : InstructionTable) {
    if (json.size() > 1) json += ',';
    json += JsonString(std::string(1, static_cast<char>(info.Character)));
    json += ':';
    json += JsonString(InstructionTableRow(DecodeChar(info.Character)));
  }
  return KeepAnswer(json + "}");
}

// check's findings about the n bytes of a source held in memory.
EMSCRIPTEN_KEEPALIVE const char* playground_check(const char* bytes, int n) {
  return KeepAnswer(Page().Check(std::string_view(bytes, static_cast<std::size_t>(n))));
}

}  // extern "C"

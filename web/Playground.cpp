// The playground module's exports: every build it holds behind one set of C
// functions, for web/module-post.js, which wraps them for the page and for
// the node launchers of the programs. The build is chosen with
// playground_select; every other call goes to that build. Text answers are
// UTF-8 in a buffer that stays valid until the next call.
#include <emscripten.h>

#include <string>

#include "services/Console.h"
#include "web/Playground.h"

#define PLAYGROUND_BUILD(name) \
  namespace name {             \
  PLAYGROUND_BUILD_ENTRY_POINTS \
  }
#include "PlaygroundBuilds.inc"
#undef PLAYGROUND_BUILD

namespace {

struct BuildEntry {
  int (*CellBits)();
  bool (*Start)(const std::string&);
  int (*Continue)(double, bool, std::int32_t&);
  void (*Stop)();
  std::string (*State)();
  std::int32_t (*MemorySize)();
  void (*Cells)(std::int32_t, std::int32_t, std::int32_t*);
  std::string (*Labels)();
  std::string (*Messages)();
  std::int64_t (*LineOf)(std::int32_t);
  int (*InstructionLength)(std::int32_t);
  std::string (*Touched)();
  std::string (*Check)(const std::string&);
};

#define PLAYGROUND_BUILD(name)                                                                                  \
  BuildEntry{name::PlaygroundCellBits, name::PlaygroundStart, name::PlaygroundContinue, name::PlaygroundStop,  \
             name::PlaygroundState, name::PlaygroundMemorySize, name::PlaygroundCells, name::PlaygroundLabels,  \
             name::PlaygroundMessages, name::PlaygroundLineOf, name::PlaygroundInstructionLength,               \
             name::PlaygroundTouched, name::PlaygroundCheck},
const BuildEntry Builds[] = {
#include "PlaygroundBuilds.inc"
};
#undef PLAYGROUND_BUILD

const BuildEntry* Selected = &Builds[0];
std::string Answer;
std::int32_t PauseMs = 0;

const char* Give(std::string text) {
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
  for (const BuildEntry& build : Builds) {
    if (json.size() > 1) json += ',';
    json += std::to_string(build.CellBits());
  }
  return Give(json + "]");
}

EMSCRIPTEN_KEEPALIVE int playground_select(int bits) {
  for (const BuildEntry& build : Builds) {
    if (build.CellBits() == bits) {
      Selected = &build;
      return 1;
    }
  }
  return 0;
}

EMSCRIPTEN_KEEPALIVE int playground_start(const char* path) { return Selected->Start(path) ? 1 : 0; }

// 0 Stopped (never seen by the host: the run goes on to its final prompt),
// 1 NeedsLine, 2 Paused (playground_pause_ms), 3 BudgetSpent.
EMSCRIPTEN_KEEPALIVE int playground_continue(double budget, int oneStep) {
  return Selected->Continue(budget, oneStep != 0, PauseMs);
}

EMSCRIPTEN_KEEPALIVE int playground_pause_ms() { return PauseMs; }

EMSCRIPTEN_KEEPALIVE void playground_stop() { Selected->Stop(); }

// Console input typed in the page: n bytes, and the end of the input.
EMSCRIPTEN_KEEPALIVE void playground_feed(const char* bytes, int n) {
  FeedConsoleInput(std::string_view(bytes, static_cast<std::size_t>(n)));
}

EMSCRIPTEN_KEEPALIVE void playground_end_input() { EndConsoleInput(); }

EMSCRIPTEN_KEEPALIVE const char* playground_state() { return Give(Selected->State()); }

EMSCRIPTEN_KEEPALIVE int playground_memory_size() { return Selected->MemorySize(); }

EMSCRIPTEN_KEEPALIVE void playground_cells(int start, int count, std::int32_t* out) {
  Selected->Cells(start, count, out);
}

EMSCRIPTEN_KEEPALIVE const char* playground_labels() { return Give(Selected->Labels()); }

EMSCRIPTEN_KEEPALIVE const char* playground_messages() { return Give(Selected->Messages()); }

EMSCRIPTEN_KEEPALIVE double playground_line_of(int cell) { return static_cast<double>(Selected->LineOf(cell)); }

EMSCRIPTEN_KEEPALIVE int playground_instruction_length(int cell) { return Selected->InstructionLength(cell); }

EMSCRIPTEN_KEEPALIVE const char* playground_touched() { return Give(Selected->Touched()); }

EMSCRIPTEN_KEEPALIVE const char* playground_check(const char* path) { return Give(Selected->Check(path)); }

}  // extern "C"

// The playground module's exports: every build it holds behind one set of C
// functions, for web/playground-api.js, which wraps them for the page and for
// the node launchers of the programs. The build is chosen with
// playground_select; every other call goes to that build. Text answers are
// UTF-8 in a buffer that stays valid until the next call.
#include <emscripten.h>

#include <algorithm>
#include <string>
#include <vector>

#include "analysis/BuildInterface.h"
#include "analysis/EditorWords.h"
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

std::string FindingsJson(const std::vector<analysis::Finding>& findings) {
  auto number = [](std::int64_t value) { return std::to_string(value); };
  std::string json = "[";
  for (const analysis::Finding& finding : findings) {
    if (json.size() > 1) json += ',';
    json += "{\"line\":" + number(finding.Line) + ",\"column\":" + number(finding.Column) +
            ",\"endColumn\":" + number(finding.EndColumn) + ",\"kind\":" +
            JsonString(analysis::FindingIdentifier(finding.Kind)) +
            ",\"warning\":" + (finding.IsWarning() ? "true" : "false") + ",\"message\":" + JsonString(finding.Message) +
            (finding.Label.empty() ? "" : ",\"label\":" + JsonString(finding.Label)) +
            (finding.Cell < 0 ? "" : ",\"cell\":" + number(finding.Cell)) +
            (finding.FixColumn <= 0 ? ""
                                    : ",\"fix\":{\"column\":" + number(finding.FixColumn) + ",\"endColumn\":" +
                                          number(finding.FixEndColumn) + ",\"text\":" + JsonString(finding.Fix) + "}") +
            "}";
  }
  return json + "]";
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

// check's findings about the n bytes of a source held in memory.
EMSCRIPTEN_KEEPALIVE const char* playground_check(const char* bytes, int n) {
  return KeepAnswer(Page().Check(std::string_view(bytes, static_cast<std::size_t>(n))));
}


}  // extern "C"

// --- the editor's analysis --------------------------------------------------
//
// The page's editor asks for the analysis of its source after a pause in
// typing (playground_analyse), colours the text from its spans, and asks
// about a token (hover, label places) of that analysis, kept here with the
// source it read until the next one.

namespace {

analysis::EditorAnalysis Kept;
std::string KeptSource;
std::vector<std::size_t> KeptLineStarts;  // the offset of each line's first byte
std::vector<std::int32_t> KeptSpans;      // 5 numbers a span: line, column, length, type, modifiers
bool KeptHasCr = false;                   // columns skip CRs: without any, a column is an offset

// The offset of a column (bytes from 1, a CR taking none) of a line (from 1).
std::size_t OffsetOfColumn(std::int64_t line, std::int64_t column) {
  if (line < 1 || static_cast<std::size_t>(line) > KeptLineStarts.size()) return KeptSource.size();
  std::size_t at = KeptLineStarts[static_cast<std::size_t>(line - 1)];
  if (!KeptHasCr) {
    const std::size_t end = static_cast<std::size_t>(line) < KeptLineStarts.size()
                                ? KeptLineStarts[static_cast<std::size_t>(line)] - 1
                                : KeptSource.size();
    return column < 1 ? at : std::min(end, at + static_cast<std::size_t>(column - 1));
  }
  for (std::int64_t counted = 1; at < KeptSource.size() && KeptSource[at] != '\n'; ++at) {
    if (KeptSource[at] == '\r') continue;
    if (counted++ == column) break;
  }
  return at;
}

// A label token's name as written, without the CRs in it.
std::string WrittenName(const analysis::EditorToken& token) {
  if (token.NameLength == 0) return "";
  const std::size_t first = OffsetOfColumn(token.Line, token.NameColumn);
  const std::size_t last = OffsetOfColumn(token.Line, std::int64_t{token.NameColumn} + token.NameLength - 1);
  std::string name = KeptSource.substr(first, std::min(last + 1, KeptSource.size()) - first);
  std::erase(name, '\r');
  return name;
}

// The token at a column of a line, or just before it (the cursor at the
// end of a name), or nullptr.
const analysis::EditorToken* TokenAt(std::int64_t line, std::int64_t column) {
  const std::vector<analysis::EditorToken>& tokens = Kept.Tokens;
  auto at = [&](std::int64_t wanted) -> const analysis::EditorToken* {
    auto after = std::upper_bound(tokens.begin(), tokens.end(), std::make_pair(line, wanted),
                                  [](const std::pair<std::int64_t, std::int64_t>& place, const analysis::EditorToken& token) {
                                    return place < std::make_pair<std::int64_t, std::int64_t>(token.Line, token.Column);
                                  });
    while (after != tokens.begin()) {
      --after;
      if (after->Line != line) break;
      if (wanted >= after->Column && wanted < std::int64_t{after->Column} + after->Length) return &*after;
    }
    return nullptr;
  };
  const analysis::EditorToken* token = at(column);
  return token != nullptr ? token : at(column - 1);
}

std::string PlaceJson(std::uint32_t line, std::uint32_t column, std::uint32_t length) {
  return "{\"line\":" + std::to_string(line) + ",\"column\":" + std::to_string(column) +
         ",\"length\":" + std::to_string(length) + "}";
}

// Where a label token is selected: a directive's name, or the whole token.
std::string SelectionJson(const analysis::EditorToken& token) {
  if (token.Kind == analysis::EditorTokenKind::LabelDirective) {
    return PlaceJson(token.Line, token.NameColumn, token.NameLength);
  }
  return PlaceJson(token.Line, token.Column, token.Length);
}

}  // namespace

extern "C" {

// Analyses the n bytes of a source for the editor and keeps the analysis;
// the number of its coloured spans (playground_analysis_spans).
EMSCRIPTEN_KEEPALIVE int playground_analyse(const char* bytes, int n) {
  KeptSource.assign(bytes, static_cast<std::size_t>(n));
  Kept = analysis::EditorAnalysis{};
  Page().Analyse(KeptSource, Kept);
  KeptHasCr = KeptSource.find('\r') != std::string::npos;
  KeptLineStarts.assign(1, 0);
  for (std::size_t at = 0; at < KeptSource.size(); ++at) {
    if (KeptSource[at] == '\n') KeptLineStarts.push_back(at + 1);
  }
  KeptSpans.clear();
  analysis::SemanticSpan spans[2];
  for (const analysis::EditorToken& token : Kept.Tokens) {
    const int count = analysis::SemanticSpansOf(Kept, token, spans);
    for (int i = 0; i < count; ++i) {
      if (spans[i].Length == 0) continue;
      KeptSpans.insert(KeptSpans.end(), {static_cast<std::int32_t>(spans[i].Line), static_cast<std::int32_t>(spans[i].Column),
                                         static_cast<std::int32_t>(spans[i].Length), static_cast<std::int32_t>(spans[i].Type),
                                         static_cast<std::int32_t>(spans[i].Modifiers)});
    }
  }
  return static_cast<int>(KeptSpans.size() / 5);
}

EMSCRIPTEN_KEEPALIVE const std::int32_t* playground_analysis_spans() { return KeptSpans.data(); }

// The names of the spans' types and modifier bits, as the language server's
// legend gives them: {"types": [...], "modifiers": [...]}.
EMSCRIPTEN_KEEPALIVE const char* playground_semantic_legend() {
  std::string json = "{\"types\":[";
  for (const char* name : analysis::SemanticTypeNames) json += JsonString(name) + ',';
  json.back() = ']';
  json += ",\"modifiers\":[";
  for (const char* name : analysis::SemanticModifierNames) json += JsonString(name) + ',';
  json.back() = ']';
  return KeepAnswer(json + "}");
}

EMSCRIPTEN_KEEPALIVE const char* playground_analysis_findings() { return KeepAnswer(FindingsJson(Kept.Findings)); }

// The hover of the token at a column (bytes from 1) of a line of the kept
// analysis: {text (Markdown), line, column, length}, or null.
EMSCRIPTEN_KEEPALIVE const char* playground_hover(int line, int column) {
  const analysis::EditorToken* token = TokenAt(line, column);
  if (token == nullptr) return KeepAnswer("null");
  const std::string text = analysis::HoverText(Kept, *token, analysis::IsLabelToken(*token) ? WrittenName(*token) : "");
  if (text.empty()) return KeepAnswer("null");
  return KeepAnswer("{\"text\":" + JsonString(text) + ",\"place\":" + PlaceJson(token->Line, token->Column, token->Length) + "}");
}

// The label of the token at a column of a line of the kept analysis: where
// its definition that counts is (or null) and its references, as
// {definition, references: [...]}, each {line, column, length}; null for a
// token of no label.
EMSCRIPTEN_KEEPALIVE const char* playground_label_places(int line, int column) {
  const analysis::EditorToken* token = TokenAt(line, column);
  if (token == nullptr || !analysis::IsLabelToken(*token)) return KeepAnswer("null");
  const std::string key = analysis::NameKey(WrittenName(*token));
  std::string definition = "null";
  std::string references = "[";
  for (const analysis::EditorToken& other : Kept.Tokens) {
    if (!analysis::IsLabelToken(other) || analysis::NameKey(WrittenName(other)) != key) continue;
    if (analysis::IsLabelDefinition(other)) {
      const bool counts = other.Label < Kept.Labels.size() && Kept.Labels[other.Label].First;
      if (counts && definition == "null") definition = SelectionJson(other);
    } else {
      if (references.size() > 1) references += ',';
      references += SelectionJson(other);
    }
  }
  return KeepAnswer("{\"definition\":" + definition + ",\"references\":" + references + "]}");
}

}  // extern "C"

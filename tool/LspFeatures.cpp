// The language server's requests on a document: hover, definition,
// references, rename, document symbols and semantic tokens, all read from
// the document's last analysis (LspDocuments.h).
#include <algorithm>
#include <charconv>

#include "machine/Instructions.h"
#include "services/Text.h"
#include "analysis/EditorWords.h"
#include "tool/LspDocuments.h"
#include "tool/ToolOutput.h"

namespace tool {
namespace {

using analysis::IsLabelDefinition;

// The result points into the document's analysis, so it is good only until that analysis is
// replaced. A token whose Label is not an index into Labels gets nullptr.
const EditorLabel* LabelOf(const OpenDocument& document, const EditorToken& token) {
  const std::vector<EditorLabel>& labels = document.Analysis.Labels;
  return token.Label < labels.size() ? &labels[token.Label] : nullptr;
}

// The bytes of a span without the CRs in it, which the assembler drops.
std::string BytesWithoutCr(const OpenDocument& document, std::size_t first, std::size_t end) {
  // A CR takes no column, so a span measured in columns can still have CR bytes inside it. Left
  // in, they would give one label two different keys.
  std::string bytes = document.Text.substr(first, end - first);
  std::erase(bytes, '\r');
  return bytes;
}

// Every label token of the same name as token, in source order.
std::vector<const EditorToken*> SameLabel(const OpenDocument& document, const EditorToken& token) {
  // Names are compared by key and not by Label index, because a label defined twice has an entry
  // in Labels for each definition. The result includes token itself, and its pointers lead into
  // Analysis.Tokens.
  std::vector<const EditorToken*> tokens;
  const std::string key = LabelKey(document, token);
  for (const EditorToken& other : document.Analysis.Tokens) {
    if (IsLabelToken(other) && LabelKey(document, other) == key) tokens.push_back(&other);
  }
  return tokens;
}

Json LocationJson(const std::string& uri, const OpenDocument& document, const EditorToken& token) {
  std::size_t first = 0;
  std::size_t end = 0;
  NameSpan(document, token, first, end);
  return Json{{"uri", uri}, {"range", RangeJson(document, first, end)}};
}

// Why a new name cannot be a label's name, or "".
std::string NameProblem(std::string_view name) {
  const Text text = BytesToText(name);
  const TextView trimmed = TrimmedView(text);
  // This test comes first because front() below needs at least one character. All the checks look
  // at the trimmed name, so " loop " is judged as "loop".
  if (trimmed.empty()) return "a label's name cannot be empty";
  if (std::any_of(trimmed.begin(), trimmed.end(), [](char16_t c) { return c < 32; })) {
    return "a label's name cannot hold a line end or a control character";
  }
  if (trimmed.find(u'|') != TextView::npos) return "a label's name cannot hold '|'";
  if (trimmed.find(u'=') != TextView::npos || trimmed.find(u':') != TextView::npos) {
    return "a label's name cannot hold '=' or ':'";
  }
  if (trimmed.find(u"//") != TextView::npos) return "a label's name cannot hold '//'";
  const char16_t lead = trimmed.front();
  // These characters are refused only in front: "a$1" passes, "$a" and "1a" do not.
  if (lead == u'$' || lead == u'"' || (lead >= u'0' && lead <= u'9')) {
    return "a label's name cannot start with '$', '\"' or a digit";
  }
  return "";
}

}  // namespace

OpenDocument* RequestedDocument(const Json& params) {
  // find adds nothing to Documents for an unknown URI. The pointer returned stays good while the
  // map keeps that entry.
  const auto found = Documents.find(RequestedUri(params));
  return found == Documents.end() ? nullptr : &found->second;
}

// A missing key or a URI that is not a string throws here, so malformed params do not pass for a
// document that is not open.
std::string RequestedUri(const Json& params) { return params.at("textDocument").at("uri").get<std::string>(); }

const EditorToken* RequestedToken(const OpenDocument& document, const Json& params) {
  const Json& position = params.at("position");
  // The editor's position becomes a byte offset and then the assembler's line and column, since
  // tokens are stored by the latter.
  const std::size_t offset = OffsetOfPosition(
      document.Text, document.Index,
      EditorPosition{position.at("line").get<std::int64_t>(), position.at("character").get<std::int64_t>()});
  std::int64_t line = 0;
  std::int64_t column = 0;
  ColumnOfOffset(document.Text, document.Index, offset, line, column);
  const std::vector<EditorToken>& tokens = document.Analysis.Tokens;
  auto at = [&](std::int64_t wanted) -> const EditorToken* {
    // The last token of the line that starts at or before the column.
    auto after = std::upper_bound(tokens.begin(), tokens.end(), std::make_pair(line, wanted),
                                  [](const std::pair<std::int64_t, std::int64_t>& place, const EditorToken& token) {
                                    // The binary search needs Tokens sorted by line and then
                                    // column. It finds the first token that starts after the
                                    // wanted place, so the candidates lie before it.
                                    return place < std::make_pair<std::int64_t, std::int64_t>(token.Line, token.Column);
                                  });
    // The nearest start need not be the token that covers the place: with one token at column 3 of
    // length 10 and another at column 5 of length 1, column 8 is found on the second step back.
    // The limit of four keeps a miss cheap on a long line.
    for (int looked = 0; after != tokens.begin() && looked < 4; ++looked) {
      --after;
      if (after->Line != line) break;
      if (wanted >= after->Column && wanted < std::int64_t{after->Column} + after->Length) return &*after;
    }
    return nullptr;
  };
  const EditorToken* token = at(column);
  // A token at column 5 of length 3 covers 5 to 7, so a cursor at 8 misses it and is tried again
  // at 7. A token that starts at 8 is found first and wins.
  return token != nullptr ? token : at(column - 1);
}

void TokenSpan(const OpenDocument& document, const EditorToken& token, std::size_t& first, std::size_t& end) {
  first = OffsetOfColumn(document.Text, document.Index, token.Line, token.Column);
  // The end is one past the last byte, not the offset of the next column: in "ab" CR "cd" the next
  // column is the "c", and the CR would slip into the span. An empty token is handled apart
  // because Length - 1 would name the column before it.
  end = token.Length == 0 ? first
                          : OffsetOfColumn(document.Text, document.Index, token.Line, std::int64_t{token.Column} + token.Length - 1) + 1;
  // A column past the end is taken to the line's end, which can be the end of the text, and the +
  // 1 would then step outside it.
  end = std::min(end, document.Text.size());
}

void NameSpan(const OpenDocument& document, const EditorToken& token, std::size_t& first, std::size_t& end) {
  first = OffsetOfColumn(document.Text, document.Index, token.Line, token.NameColumn);
  // Worked out as in TokenSpan; a token without a name gives an empty span at NameColumn.
  end = token.NameLength == 0
            ? first
            : OffsetOfColumn(document.Text, document.Index, token.Line, std::int64_t{token.NameColumn} + token.NameLength - 1) + 1;
  end = std::min(end, document.Text.size());
}

Json RangeJson(const OpenDocument& document, std::size_t first, std::size_t end) {
  const EditorPosition start = PositionOfOffset(document.Text, document.Index, first);
  const EditorPosition stop = PositionOfOffset(document.Text, document.Index, end);
  return Json{{"start", {{"line", start.Line}, {"character", start.Character}}},
              {"end", {{"line", stop.Line}, {"character", stop.Character}}}};
}

std::string WrittenName(const OpenDocument& document, const EditorToken& token) {
  std::size_t first = 0;
  std::size_t end = 0;
  NameSpan(document, token, first, end);
  return BytesWithoutCr(document, first, end);
}

std::string LabelKey(const OpenDocument& document, const EditorToken& token) {
  // The "" for other tokens is no name to match on, so callers test IsLabelToken before they
  // compare keys.
  return IsLabelToken(token) ? NameKey(WrittenName(document, token)) : "";
}

Json HoverResult(const Json& params) {
  const OpenDocument* document = RequestedDocument(params);
  // A nullptr returned as Json is JSON null, the protocol's answer for "nothing here"; the other
  // requests use it the same way.
  if (document == nullptr) return nullptr;
  const EditorToken* token = RequestedToken(*document, params);
  if (token == nullptr) return nullptr;
  const std::string text =
      analysis::HoverText(document->Analysis, *token, IsLabelToken(*token) ? WrittenName(*document, *token) : "");
  if (text.empty()) return nullptr;
  std::size_t first = 0;
  std::size_t end = 0;
  TokenSpan(*document, *token, first, end);
  return Json{{"contents", {{"kind", "markdown"}, {"value", text}}}, {"range", RangeJson(*document, first, end)}};
}

Json DefinitionResult(const Json& params) {
  const OpenDocument* document = RequestedDocument(params);
  if (document == nullptr) return nullptr;
  const EditorToken* token = RequestedToken(*document, params);
  if (token == nullptr || !IsLabelToken(*token)) return nullptr;
  for (const EditorToken* other : SameLabel(*document, *token)) {
    const EditorLabel* label = LabelOf(*document, *other);
    if (IsLabelDefinition(*other) && label != nullptr && label->First) {
      return LocationJson(RequestedUri(params), *document, *other);
    }
  }
  return nullptr;
}

Json ReferencesResult(const Json& params) {
  const OpenDocument* document = RequestedDocument(params);
  if (document == nullptr) return nullptr;
  const EditorToken* token = RequestedToken(*document, params);
  if (token == nullptr || !IsLabelToken(*token)) return nullptr;
  // A request that leaves the flag out gets the uses alone. A label with a definition and no uses
  // then gives an empty array, not null.
  const bool declarations = params.value("/context/includeDeclaration"_json_pointer, false);
  Json locations = Json::array();
  const std::string uri = RequestedUri(params);
  for (const EditorToken* other : SameLabel(*document, *token)) {
    if (declarations || !IsLabelDefinition(*other)) locations.push_back(LocationJson(uri, *document, *other));
  }
  return locations;
}

Json PrepareRenameResult(const Json& params) {
  const OpenDocument* document = RequestedDocument(params);
  if (document == nullptr) return nullptr;
  const EditorToken* token = RequestedToken(*document, params);
  // Without a name there is no text to select or replace, so the rename is refused before the
  // editor asks for a new name.
  if (token == nullptr || !IsLabelToken(*token) || token->NameLength == 0) return nullptr;
  std::size_t first = 0;
  std::size_t end = 0;
  NameSpan(*document, *token, first, end);
  return Json{{"range", RangeJson(*document, first, end)}, {"placeholder", WrittenName(*document, *token)}};
}

Json RenameResult(const Json& params) {
  const OpenDocument* document = RequestedDocument(params);
  if (document == nullptr) return nullptr;
  const EditorToken* token = RequestedToken(*document, params);
  if (token == nullptr || !IsLabelToken(*token)) return nullptr;
  const std::string name = params.at("newName").get<std::string>();
  // The name is checked before any edit is built, so a refused rename throws and changes nothing.
  if (const std::string problem = NameProblem(name); !problem.empty()) {
    throw std::invalid_argument(Join({"cannot rename to '", name, "': ", problem}));
  }
  const std::string key = LabelKey(*document, *token);
  const std::string newKey = NameKey(name);
  // An equal key means that only the case or the outer spaces change, as from "Loop" to "loop".
  // Without this test the label would clash with its own definition. The comparison below relies
  // on Labels holding names in the form NameKey gives.
  if (newKey != key) {
    for (const EditorLabel& label : document->Analysis.Labels) {
      if (label.Name == newKey) {
        throw std::invalid_argument(Join({"cannot rename to '", name, "': a label of that name is defined at line ",
                                          Decimal(label.Line)}));
      }
    }
  }
  // The edits insert the name trimmed but in the case typed, not the lower-cased key.
  const std::string trimmed = TextToBytes(TrimmedView(BytesToText(name)));
  Json edits = Json::array();
  for (const EditorToken* other : SameLabel(*document, *token)) {
    std::size_t first = 0;
    std::size_t end = 0;
    // Only the name is replaced, so whatever else the token holds stays as written. All ranges
    // refer to the text as analysed, before any edit applies.
    NameSpan(*document, *other, first, end);
    edits.push_back(Json{{"range", RangeJson(*document, first, end)}, {"newText", trimmed}});
  }
  return Json{{"changes", {{RequestedUri(params), std::move(edits)}}}};
}

Json DocumentSymbolResult(const Json& params) {
  const OpenDocument* document = RequestedDocument(params);
  if (document == nullptr) return nullptr;
  Json symbols = Json::array();
  for (const EditorToken& token : document->Analysis.Tokens) {
    const EditorLabel* label = LabelOf(*document, token);
    // Each definition of a repeated name gets its own symbol. Nameless ones are skipped because
    // the protocol does not allow an empty symbol name.
    if (!IsLabelDefinition(token) || label == nullptr || token.NameLength == 0) continue;
    // LSP symbol kinds: 12 function (a place in the code), 13 variable, 14 constant.
    int kind = 12;
    std::string detail = Join({"cell ", Decimal(label->Value)});
    if (label->Kind == EditorLabelKind::Variable) kind = 13;
    if (label->Kind == EditorLabelKind::Constant) {
      kind = 14;
      detail = Join({"= ", Decimal(label->Value)});
    }
    std::size_t lineFirst = 0;
    std::size_t lineEnd = 0;
    std::size_t first = 0;
    std::size_t end = 0;
    NameSpan(*document, token, first, end);
    // The protocol wants selectionRange inside range, so the line is looked up from the name's own
    // first byte.
    EditorLineBounds(document->Text, document->Index, first, lineFirst, lineEnd);
    symbols.push_back(Json{{"name", WrittenName(*document, token)},
                           {"detail", detail},
                           {"kind", kind},
                           {"range", RangeJson(*document, lineFirst, lineEnd)},
                           {"selectionRange", RangeJson(*document, first, end)}});
  }
  return symbols;
}

Json SemanticTokensLegend() {
  // The order of both arrays matters: a type in the data is an index into tokenTypes, and bit n of
  // the modifiers stands for entry n of tokenModifiers.
  Json types = Json::array();
  for (const char* name : analysis::SemanticTypeNames) types.push_back(name);
  Json modifiers = Json::array();
  for (const char* name : analysis::SemanticModifierNames) modifiers.push_back(name);
  return Json{{"tokenTypes", types}, {"tokenModifiers", modifiers}};
}

std::string SemanticTokensData(const Json& params) {
  const OpenDocument* document = RequestedDocument(params);
  if (document == nullptr) return "[]";
  std::string data = "[";
  EditorPosition previous;
  std::size_t previousEnd = 0;
  char number[24];
  auto append = [&](std::int64_t value) {
    // A 64-bit number takes at most 20 characters with its sign, so the buffer is always large
    // enough. to_chars writes no terminating null, hence the append up to result.ptr.
    const auto result = std::to_chars(number, number + sizeof number, value);
    if (data.size() > 1) data += ',';
    data.append(number, result.ptr);
  };
  // One token of the editor's from first up to end, cut at the end of its
  // line; none where it would overlap the one before.
  auto emit = [&](std::size_t first, std::size_t end, std::uint32_t type, std::uint32_t modifiers) {
    // Places are sent as differences from the token before, so they must not go backwards. A
    // skipped span leaves previous as it was, and the next one still counts from the last token
    // sent.
    if (first < previousEnd || end <= first) return;
    std::size_t lineFirst = 0;
    std::size_t lineEnd = 0;
    EditorLineBounds(document->Text, document->Index, first, lineFirst, lineEnd);
    // A CR alone ends the editor's line but not the assembler's, so one span can reach over two
    // editor lines; only the part on the first is sent.
    end = std::min(end, lineEnd);
    if (end <= first) return;
    const EditorPosition start = PositionOfOffset(document->Text, document->Index, first);
    const EditorPosition stop = PositionOfOffset(document->Text, document->Index, end);
    // An offset inside a character counts as after it. If the two bytes of "é" come as two spans,
    // the first is one UTF-16 unit wide and the second has no width and is dropped here.
    if (stop.Character <= start.Character) return;
    append(start.Line - previous.Line);
    append(start.Line == previous.Line ? start.Character - previous.Character : start.Character);
    append(stop.Character - start.Character);
    append(type);
    append(modifiers);
    previous = start;
    previousEnd = end;
  };
  // The array has room for two spans, so SemanticSpansOf must never give more for one token.
  analysis::SemanticSpan spans[2];
  for (const EditorToken& token : document->Analysis.Tokens) {
    const int count = analysis::SemanticSpansOf(document->Analysis, token, spans);
    for (int i = 0; i < count; ++i) {
      const analysis::SemanticSpan& span = spans[i];
      // An empty span must go before the Length - 1 below, which would otherwise name the column
      // in front of it.
      if (span.Length == 0) continue;
      const std::size_t first = OffsetOfColumn(document->Text, document->Index, span.Line, span.Column);
      const std::size_t end = std::min(
          OffsetOfColumn(document->Text, document->Index, span.Line, std::int64_t{span.Column} + span.Length - 1) + 1,
          document->Text.size());
      emit(first, end, static_cast<std::uint32_t>(span.Type), span.Modifiers);
    }
  }
  data += ']';
  return data;
}

}  // namespace tool

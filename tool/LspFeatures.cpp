// The language server's requests on a document: hover, definition,
// references, rename, document symbols and semantic tokens, all read from
// the document's last analysis (LspDocuments.h).
#include <algorithm>
#include <charconv>

#include "machine/Instructions.h"
#include "services/Text.h"
#include "tool/LspDocuments.h"
#include "machine/InstructionRows.h"
#include "tool/ToolOutput.h"

namespace tool {
namespace {

// The semantic token types and modifiers, in the legend's order.
enum SemanticType : std::uint32_t { TypeKeyword, TypeParameter, TypeVariable, TypeNumber, TypeMacro, TypeString, TypeComment };
enum SemanticModifier : std::uint32_t { ModifierDeclaration = 1, ModifierReadonly = 2 };

bool IsDefinition(const EditorToken& token) {
  return token.Kind == EditorTokenKind::LabelDirective || token.Kind == EditorTokenKind::InlineLabel;
}

const EditorLabel* LabelOf(const OpenDocument& document, const EditorToken& token) {
  const std::vector<EditorLabel>& labels = document.Analysis.Labels;
  return token.Label < labels.size() ? &labels[token.Label] : nullptr;
}

// The bytes of a span without the CRs in it, which the assembler drops.
std::string BytesWithoutCr(const OpenDocument& document, std::size_t first, std::size_t end) {
  std::string bytes = document.Text.substr(first, end - first);
  std::erase(bytes, '\r');
  return bytes;
}

// A value as markdown code.
std::string Code(std::string_view text) {
  const bool tick = text.find('`') != std::string_view::npos;
  return tick ? Join({"`` ", text, " ``"}) : Join({"`", text, "`"});
}

std::string CharacterNote(std::int32_t value) {
  if (value < 32 || value > 126) return "";
  return Join({" (", Code(std::string(1, static_cast<char>(value))), ")"});
}

std::string InstructionRow(std::int32_t value) {
  return InstructionTableRow(DecodeChar(InstructionChar(value)));
}

std::string LabelHover(const OpenDocument& document, const EditorToken& token) {
  const std::string name = Code(WrittenName(document, token));
  const std::string key = LabelKey(document, token);
  // The definition that counts: the first of its name.
  const EditorToken* definition = nullptr;
  for (const EditorToken& other : document.Analysis.Tokens) {
    const EditorLabel* label = LabelOf(document, other);
    if (IsDefinition(other) && label != nullptr && label->First && label->Name == key) {
      definition = &other;
      break;
    }
  }
  const EditorLabel* label = definition != nullptr ? LabelOf(document, *definition) : nullptr;
  if (label == nullptr) {
    return Join({"label ", name, " is not defined: a reference to it stores 0"});
  }
  std::string text;
  switch (label->Kind) {
    case EditorLabelKind::Position:
      text = Join({"label ", name, ": cell ", Decimal(label->Value)});
      break;
    case EditorLabelKind::Variable:
      text = Join({"variable ", name, ": cell ", Decimal(label->Value)});
      break;
    case EditorLabelKind::Constant:
      text = Join({"constant ", name, ": ", Decimal(label->Value)});
      break;
  }
  text += Join({", defined at line ", Decimal(label->Line)});
  if (IsDefinition(token)) {
    const EditorLabel* own = LabelOf(document, token);
    if (own != nullptr && !own->First) text += Join({"; this definition is not used, the first one is"});
  }
  return text;
}

std::string HoverText(const OpenDocument& document, const EditorToken& token) {
  std::string text;
  if (IsLabelToken(token)) text = LabelHover(document, token);
  const std::string cell = Decimal(token.Cell);
  switch (token.Role) {
    case CellRole::Instruction:
      if (!text.empty()) text += "\n\n";
      text += Join({"| char | operands | effect |\n|---|---|---|\n", InstructionRow(token.Value), "\n\ncell ", cell});
      break;
    case CellRole::Operand: {
      const InstructionInfo* info = FindInstruction(InstructionChar(token.InstructionValue));
      if (!text.empty()) text += "\n\n";
      text += Join({"operand ", Decimal(token.OperandNumber), " of ",
                    Code(TextToBytes(Text(1, info != nullptr ? info->Character : u'?'))), " in cell ",
                    Decimal(token.Instruction), ": cell ", cell, ", value ", Decimal(token.Value),
                    "\n\n| char | operands | effect |\n|---|---|---|\n", InstructionRow(token.InstructionValue)});
      break;
    }
    case CellRole::NoInstruction:
      if (!text.empty()) text += "\n\n";
      text += Join({"cell ", cell, ", value ", Decimal(token.Value), CharacterNote(token.Value),
                    ": reached, but no instruction; stepped over"});
      break;
    case CellRole::Data:
      if (!text.empty()) text += "\n\n";
      text += Join({"data in cell ", cell, ": value ", Decimal(token.Value), CharacterNote(token.Value)});
      break;
    case CellRole::Overwritten:
      if (!text.empty()) text += "\n\n";
      text += Join({"cell ", cell, " is filled again further down: it holds ", Decimal(token.Value)});
      break;
    case CellRole::None:
      break;
  }
  return text;
}

// Every label token of the same name as token, in source order.
std::vector<const EditorToken*> SameLabel(const OpenDocument& document, const EditorToken& token) {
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
  if (lead == u'$' || lead == u'"' || (lead >= u'0' && lead <= u'9')) {
    return "a label's name cannot start with '$', '\"' or a digit";
  }
  return "";
}

}  // namespace

OpenDocument* RequestedDocument(const Json& params) {
  const auto found = Documents.find(RequestedUri(params));
  return found == Documents.end() ? nullptr : &found->second;
}

std::string RequestedUri(const Json& params) { return params.at("textDocument").at("uri").get<std::string>(); }

const EditorToken* RequestedToken(const OpenDocument& document, const Json& params) {
  const Json& position = params.at("position");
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
                                    return place < std::make_pair<std::int64_t, std::int64_t>(token.Line, token.Column);
                                  });
    for (int looked = 0; after != tokens.begin() && looked < 4; ++looked) {
      --after;
      if (after->Line != line) break;
      if (wanted >= after->Column && wanted < std::int64_t{after->Column} + after->Length) return &*after;
    }
    return nullptr;
  };
  const EditorToken* token = at(column);
  return token != nullptr ? token : at(column - 1);
}

void TokenSpan(const OpenDocument& document, const EditorToken& token, std::size_t& first, std::size_t& end) {
  first = OffsetOfColumn(document.Text, document.Index, token.Line, token.Column);
  end = token.Length == 0 ? first
                          : OffsetOfColumn(document.Text, document.Index, token.Line, std::int64_t{token.Column} + token.Length - 1) + 1;
  end = std::min(end, document.Text.size());
}

void NameSpan(const OpenDocument& document, const EditorToken& token, std::size_t& first, std::size_t& end) {
  first = OffsetOfColumn(document.Text, document.Index, token.Line, token.NameColumn);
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

bool IsLabelToken(const EditorToken& token) {
  return token.Kind == EditorTokenKind::LabelDirective || token.Kind == EditorTokenKind::InlineLabel ||
         token.Kind == EditorTokenKind::Reference;
}

std::string WrittenName(const OpenDocument& document, const EditorToken& token) {
  std::size_t first = 0;
  std::size_t end = 0;
  NameSpan(document, token, first, end);
  return BytesWithoutCr(document, first, end);
}

std::string NameKey(std::string_view name) { return TextToBytes(LowerText(TrimmedView(BytesToText(name)))); }

std::string LabelKey(const OpenDocument& document, const EditorToken& token) {
  return IsLabelToken(token) ? NameKey(WrittenName(document, token)) : "";
}

Json HoverResult(const Json& params) {
  const OpenDocument* document = RequestedDocument(params);
  if (document == nullptr) return nullptr;
  const EditorToken* token = RequestedToken(*document, params);
  if (token == nullptr) return nullptr;
  const std::string text = HoverText(*document, *token);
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
    if (IsDefinition(*other) && label != nullptr && label->First) {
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
  const bool declarations = params.value("/context/includeDeclaration"_json_pointer, false);
  Json locations = Json::array();
  const std::string uri = RequestedUri(params);
  for (const EditorToken* other : SameLabel(*document, *token)) {
    if (declarations || !IsDefinition(*other)) locations.push_back(LocationJson(uri, *document, *other));
  }
  return locations;
}

Json PrepareRenameResult(const Json& params) {
  const OpenDocument* document = RequestedDocument(params);
  if (document == nullptr) return nullptr;
  const EditorToken* token = RequestedToken(*document, params);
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
  if (const std::string problem = NameProblem(name); !problem.empty()) {
    throw std::invalid_argument(Join({"cannot rename to '", name, "': ", problem}));
  }
  const std::string key = LabelKey(*document, *token);
  const std::string newKey = NameKey(name);
  if (newKey != key) {
    for (const EditorLabel& label : document->Analysis.Labels) {
      if (label.Name == newKey) {
        throw std::invalid_argument(Join({"cannot rename to '", name, "': a label of that name is defined at line ",
                                          Decimal(label.Line)}));
      }
    }
  }
  const std::string trimmed = TextToBytes(TrimmedView(BytesToText(name)));
  Json edits = Json::array();
  for (const EditorToken* other : SameLabel(*document, *token)) {
    std::size_t first = 0;
    std::size_t end = 0;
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
    if (!IsDefinition(token) || label == nullptr || token.NameLength == 0) continue;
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
  return Json{{"tokenTypes", {"keyword", "parameter", "variable", "number", "macro", "string", "comment"}},
              {"tokenModifiers", {"declaration", "readonly"}}};
}

std::string SemanticTokensData(const Json& params) {
  const OpenDocument* document = RequestedDocument(params);
  if (document == nullptr) return "[]";
  std::string data = "[";
  EditorPosition previous;
  std::size_t previousEnd = 0;
  char number[24];
  auto append = [&](std::int64_t value) {
    const auto result = std::to_chars(number, number + sizeof number, value);
    if (data.size() > 1) data += ',';
    data.append(number, result.ptr);
  };
  // One token of the editor's from first up to end, cut at the end of its
  // line; none where it would overlap the one before.
  auto emit = [&](std::size_t first, std::size_t end, std::uint32_t type, std::uint32_t modifiers) {
    if (first < previousEnd || end <= first) return;
    std::size_t lineFirst = 0;
    std::size_t lineEnd = 0;
    EditorLineBounds(document->Text, document->Index, first, lineFirst, lineEnd);
    end = std::min(end, lineEnd);
    if (end <= first) return;
    const EditorPosition start = PositionOfOffset(document->Text, document->Index, first);
    const EditorPosition stop = PositionOfOffset(document->Text, document->Index, end);
    if (stop.Character <= start.Character) return;
    append(start.Line - previous.Line);
    append(start.Line == previous.Line ? start.Character - previous.Character : start.Character);
    append(stop.Character - start.Character);
    append(type);
    append(modifiers);
    previous = start;
    previousEnd = end;
  };
  for (const EditorToken& token : document->Analysis.Tokens) {
    std::size_t first = 0;
    std::size_t end = 0;
    TokenSpan(*document, token, first, end);
    // A cell's role comes first: an instruction or operand is shown as one
    // whatever token filled it.
    if (token.Role == CellRole::Instruction) {
      emit(first, end, TypeKeyword, 0);
      continue;
    }
    if (token.Role == CellRole::Operand) {
      emit(first, end, TypeParameter, 0);
      continue;
    }
    switch (token.Kind) {
      case EditorTokenKind::Character:
        if (token.Role == CellRole::Data || token.Role == CellRole::NoInstruction) emit(first, end, TypeString, 0);
        break;
      case EditorTokenKind::Bracket:
      case EditorTokenKind::DefinitionValue:
        emit(first, end, TypeNumber, 0);
        break;
      case EditorTokenKind::Reference:
        emit(first, end, TypeVariable, 0);
        break;
      case EditorTokenKind::InlineLabel:
        emit(first, end, TypeVariable, ModifierDeclaration);
        break;
      case EditorTokenKind::Comment:
        emit(first, end, TypeComment, 0);
        break;
      case EditorTokenKind::SpaceMark:
      case EditorTokenKind::Origin:
        emit(first, end, TypeMacro, 0);
        break;
      case EditorTokenKind::TextDirective:
        emit(first, end, TypeString, 0);
        break;
      case EditorTokenKind::LabelDirective: {
        // "$" as a directive, the name as a declaration.
        emit(first, first + 1, TypeMacro, 0);
        std::size_t nameFirst = 0;
        std::size_t nameEnd = 0;
        NameSpan(*document, token, nameFirst, nameEnd);
        const EditorLabel* label = LabelOf(*document, token);
        const bool constant = label != nullptr && label->Kind == EditorLabelKind::Constant;
        emit(nameFirst, nameEnd, TypeVariable, constant ? ModifierDeclaration | ModifierReadonly : ModifierDeclaration);
        break;
      }
    }
  }
  data += ']';
  return data;
}

}  // namespace tool

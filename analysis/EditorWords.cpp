/*
 * Turns one analysed token into what an editor shows: stretches to colour, or hover text in
 * Markdown. Both work from the Role and Kind that the analysis has already settled. A label is
 * found in two ways: a definition by the index it carries, and a written name by its key, which
 * leads to the first definition. Label pointers point into analysis.Labels, so they hold only
 * while that vector stays unchanged.
 */
#include "analysis/EditorWords.h"

#include "analysis/ReportText.h"
#include "machine/InstructionRows.h"
#include "machine/Instructions.h"
#include "services/Text.h"

namespace analysis {
namespace {

// NoEditorLabel is the largest 32-bit value, so a token without a definition fails the bound check
// and gives nullptr.
const EditorLabel* LabelOf(const EditorAnalysis& analysis, const EditorToken& token) {
  return token.Label < analysis.Labels.size() ? &analysis.Labels[token.Label] : nullptr;
}

// A value as Markdown code.
std::string Code(std::string_view text) {
  // A backtick in the text would close a single-backtick span early, so such text gets double
  // backticks, with spaces to keep its own backtick apart from them.
  const bool tick = text.find('`') != std::string_view::npos;
  return tick ? Join({"`` ", text, " ``"}) : Join({"`", text, "`"});
}

std::string CharacterNote(std::int32_t value) {
  // Only printable ASCII is quoted: 65 adds the character A in parentheses, while 10 gives an
  // empty note.
  if (value < 32 || value > 126) return "";
  return Join({" (", Code(std::string(1, static_cast<char>(value))), ")"});
}

std::string InstructionRow(std::int32_t value) { return InstructionTableRow(DecodeChar(InstructionChar(value))); }

std::string LabelHover(const EditorAnalysis& analysis, const EditorToken& token, std::string_view writtenName) {
  const std::string name = Code(writtenName);
  // The lookup goes by name, not by token.Label, so a reference and a repeated definition both
  // describe the first definition.
  const EditorLabel* label = CountingLabel(analysis, NameKey(writtenName));
  if (label == nullptr) return Join({"label ", name, " is not defined: a reference to it stores 0"});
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
  if (IsLabelDefinition(token)) {
    const EditorLabel* own = LabelOf(analysis, token);
    if (own != nullptr && !own->First) text += "; this definition is not used, the first one is";
  }
  return text;
}

}  // namespace

// out needs room for two spans; only as many entries as the returned count are written.
int SemanticSpansOf(const EditorAnalysis& analysis, const EditorToken& token, SemanticSpan out[2]) {
  auto span = [&](std::uint32_t column, std::uint32_t length, SemanticType type, std::uint32_t modifiers) {
    return SemanticSpan{token.Line, column, length, type, modifiers};
  };
  // A cell's role comes first: an instruction or operand is shown as one
  // whatever token filled it.
  if (token.Role == CellRole::Instruction) {
    out[0] = span(token.Column, token.Length, SemanticType::Keyword, 0);
    return 1;
  }
  if (token.Role == CellRole::Operand) {
    out[0] = span(token.Column, token.Length, SemanticType::Parameter, 0);
    return 1;
  }
  switch (token.Kind) {
    case EditorTokenKind::Character:
      if (token.Role != CellRole::Data && token.Role != CellRole::NoInstruction) return 0;
      out[0] = span(token.Column, token.Length, SemanticType::String, 0);
      return 1;
    case EditorTokenKind::Bracket:
    case EditorTokenKind::DefinitionValue:
      out[0] = span(token.Column, token.Length, SemanticType::Number, 0);
      return 1;
    case EditorTokenKind::Reference:
      out[0] = span(token.Column, token.Length, SemanticType::Variable, 0);
      return 1;
    case EditorTokenKind::InlineLabel:
      out[0] = span(token.Column, token.Length, SemanticType::Variable, SemanticDeclaration);
      return 1;
    case EditorTokenKind::Comment:
      out[0] = span(token.Column, token.Length, SemanticType::Comment, 0);
      return 1;
    case EditorTokenKind::SpaceMark:
    case EditorTokenKind::Origin:
      out[0] = span(token.Column, token.Length, SemanticType::Macro, 0);
      return 1;
    case EditorTokenKind::TextDirective:
      out[0] = span(token.Column, token.Length, SemanticType::String, 0);
      return 1;
    case EditorTokenKind::LabelDirective: {
      // "$" as a directive, the name as a declaration.
      const EditorLabel* label = LabelOf(analysis, token);
      const bool constant = label != nullptr && label->Kind == EditorLabelKind::Constant;
      // NameColumn is that of the trimmed name, so spaces between the dollar sign and the name
      // stay uncoloured.
      out[0] = span(token.Column, 1, SemanticType::Macro, 0);
      out[1] = span(token.NameColumn, token.NameLength, SemanticType::Variable,
                    constant ? SemanticDeclaration | SemanticReadonly : SemanticDeclaration);
      return 2;
    }
  }
  return 0;
}

bool IsLabelToken(const EditorToken& token) {
  return token.Kind == EditorTokenKind::LabelDirective || token.Kind == EditorTokenKind::InlineLabel ||
         token.Kind == EditorTokenKind::Reference;
}

bool IsLabelDefinition(const EditorToken& token) {
  return token.Kind == EditorTokenKind::LabelDirective || token.Kind == EditorTokenKind::InlineLabel;
}

// Stored label names are the table's text converted to bytes, so the key must end in the same form
// for the comparison in CountingLabel to match.
std::string NameKey(std::string_view name) { return TextToBytes(LowerText(TrimmedView(BytesToText(name)))); }

const EditorLabel* CountingLabel(const EditorAnalysis& analysis, std::string_view key) {
  for (const EditorLabel& label : analysis.Labels) {
    if (label.First && label.Name == key) return &label;
  }
  return nullptr;
}

// The label part comes first and the cell part after a blank line, so a reference that fills an
// operand cell shows both. A token with neither gives an empty string.
std::string HoverText(const EditorAnalysis& analysis, const EditorToken& token, std::string_view writtenName) {
  std::string text;
  if (IsLabelToken(token)) text = LabelHover(analysis, token, writtenName);
  const std::string cell = Decimal(token.Cell);
  switch (token.Role) {
    case CellRole::Instruction:
      if (!text.empty()) text += "\n\n";
      // The blank line after the row ends the Markdown table; without it the cell text would
      // become another row.
      text += Join({"| char | operands | effect |\n|---|---|---|\n", InstructionRow(token.Value), "\n\ncell ", cell});
      break;
    case CellRole::Operand: {
      // The hovered cell holds the operand, so the character and the table row come from
      // InstructionValue, the value of the owning cell. Operand 2 of an instruction in cell 5 sits
      // in cell 7.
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
      // Value was read from the finished image, so it is what the later line left there, not what
      // this token wrote.
      text += Join({"cell ", cell, " is filled again further down: it holds ", Decimal(token.Value)});
      break;
    case CellRole::None:
      break;
  }
  return text;
}

}  // namespace analysis

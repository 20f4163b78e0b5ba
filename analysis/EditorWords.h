// What the editors (the language server, the page) show of one analysis
// (analysis/EditorAnalysis.h), worded once for both: the kind each token is
// coloured as (the language server's semantic token types), the hover text
// of a token, and which tokens name the same label.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "analysis/EditorAnalysis.h"

namespace analysis {

// The kinds a token is coloured as, in the order of their names.
enum class SemanticType : std::uint8_t { Keyword, Parameter, Variable, Number, Macro, String, Comment };
inline constexpr const char* SemanticTypeNames[] = {"keyword", "parameter", "variable", "number",
                                                    "macro",   "string",    "comment"};
// Modifiers, as bits, in the order of their names.
inline constexpr std::uint32_t SemanticDeclaration = 1;
inline constexpr std::uint32_t SemanticReadonly = 2;
inline constexpr const char* SemanticModifierNames[] = {"declaration", "readonly"};

// A coloured stretch of one line: columns count bytes from 1, as the
// token's do.
struct SemanticSpan {
  std::uint32_t Line = 0;
  std::uint32_t Column = 0;
  std::uint32_t Length = 0;
  SemanticType Type = SemanticType::Keyword;
  std::uint32_t Modifiers = 0;
};

// The coloured stretches of a token (none, one, or two for a label
// directive: its "$" and its name); the number written to out.
int SemanticSpansOf(const EditorAnalysis& analysis, const EditorToken& token, SemanticSpan out[2]);

// Tokens that name a label: its definitions ("$name", "|$name|") and its
// references ("|name|").
bool IsLabelToken(const EditorToken& token);
bool IsLabelDefinition(const EditorToken& token);

// A name as the assembler compares names: trimmed and lower-cased.
std::string NameKey(std::string_view name);

// The label that a name (its key) stands for: its first definition, or
// nullptr when it has none.
const EditorLabel* CountingLabel(const EditorAnalysis& analysis, std::string_view key);

// The hover text of a token, in Markdown ("" for none); writtenName is the
// name of a label token as written in the source.
std::string HoverText(const EditorAnalysis& analysis, const EditorToken& token, std::string_view writtenName);

}  // namespace analysis

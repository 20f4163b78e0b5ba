// The language server's open documents and what its requests share: the
// text of each document, its position index and its last analysis, and
// the ways from a token to the editor's ranges.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "analysis/EditorAnalysis.h"
#include "analysis/EditorWords.h"
#include "tool/JsonRpc.h"
#include "tool/LspPositions.h"

namespace tool {

using analysis::CellRole;
using analysis::EditorAnalysis;
using analysis::EditorLabel;
using analysis::EditorLabelKind;
using analysis::EditorToken;
using analysis::EditorTokenKind;
using analysis::IsLabelToken;
using analysis::NameKey;
using analysis::NoEditorLabel;

struct OpenDocument {
  std::string Text;            // UTF-8, as the editor sent it: the bytes assembled
  std::int64_t Version = 0;
  PositionIndex Index;
  EditorAnalysis Analysis;
};

// The open documents by URI.
extern std::map<std::string, OpenDocument> Documents;
// Whether positions count UTF-8 bytes (agreed at initialization) rather
// than UTF-16 units.
extern bool Utf8Positions;

// The document a request's params name ("textDocument": {"uri"}), or
// nullptr when it is not open.
OpenDocument* RequestedDocument(const Json& params);
std::string RequestedUri(const Json& params);

// The token at the request's "position", or nullptr. A place just after a
// token (the cursor at the end of a name) counts as on it.
const EditorToken* RequestedToken(const OpenDocument& document, const Json& params);

// Offsets of a token's first byte and just past its last, and of its name.
void TokenSpan(const OpenDocument& document, const EditorToken& token, std::size_t& first, std::size_t& end);
void NameSpan(const OpenDocument& document, const EditorToken& token, std::size_t& first, std::size_t& end);

// An editor range of the bytes from first up to end.
Json RangeJson(const OpenDocument& document, std::size_t first, std::size_t end);

// The name of a label token as written, and as the assembler compares names
// (trimmed and lower-cased); "" for a token of no label.
std::string WrittenName(const OpenDocument& document, const EditorToken& token);
std::string LabelKey(const OpenDocument& document, const EditorToken& token);

// The requests on a document.
Json HoverResult(const Json& params);
Json DefinitionResult(const Json& params);
Json ReferencesResult(const Json& params);
Json PrepareRenameResult(const Json& params);
Json RenameResult(const Json& params);
Json DocumentSymbolResult(const Json& params);
// The semantic tokens' "data" array as JSON text (it can hold millions of
// numbers), and the legend they use.
std::string SemanticTokensData(const Json& params);
Json SemanticTokensLegend();

}  // namespace tool

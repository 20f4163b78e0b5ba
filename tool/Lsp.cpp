// The language server's session: initialization, the documents, the
// diagnostics, the build, the end. See Lsp.h.
#include "tool/Lsp.h"

#include <stdexcept>

#include "analysis/BuildInterface.h"
#include "tool/JsonRpc.h"
#include "tool/LspDocuments.h"
#include "tool/ToolOptions.h"
#include "tool/ToolOutput.h"

using namespace tool;

namespace tool {

// Keyed by the URI string just as the client sends it, so two spellings of one path are two
// documents. didOpen adds or overwrites an entry and didClose erases it.
std::map<std::string, OpenDocument> Documents;
// Settled by InitializeResult before the first document can be indexed: notifications that come
// before "initialize" are dropped. Each index built later depends on it.
bool Utf8Positions = false;

namespace {

// TakeBitsSetting stores a value here only after IsBuildBits accepts it; ResetLanguageServer
// stores its argument as given.
int ServerBits = 16;          // the build every document is assembled with
bool Initialized = false;     // "initialize" answered
bool ShutdownAsked = false;   // "shutdown" answered: only "exit" is left

bool IsBuildBits(std::int64_t bits) {
  // The range is tested in 64 bits before the cast to int. Without that, 4294967312 (2^32 + 16)
  // would narrow to 16 and pass as a 16-bit build.
  return bits >= 1 && bits <= 64 && analysis::FindBuild(static_cast<int>(bits)) != nullptr;
}

std::string BuildBitsList() {
  std::string list;
  for (const analysis::BuildInterface* build : analysis::Builds()) {
    if (!list.empty()) list += ", ";
    list += Decimal(build->CellBits);
  }
  return list;
}

// Assembles the document's text, as it stands in memory, with the server's
// build.
void AnalyseDocument(const std::string& uri, OpenDocument& document) {
  const analysis::BuildInterface* build = analysis::FindBuild(ServerBits);
  if (build == nullptr) return;
  build->AnalyseForEditor(analysis::SourceInput::Memory(uri, document.Text), document.Analysis);
}

// A finding's range: its token, or the line from its first to its last
// character that is not blank.
Json FindingRange(const OpenDocument& document, const analysis::Finding& finding) {
  const std::string& text = document.Text;
  // Columns count from 1, and a column of 0 means the finding has no token. EndColumn is one past
  // the token: for columns 3 to 6 on a plain first line, first is 2 and end is 4 + 1 = 5, which
  // covers three characters. An EndColumn not beyond Column gives an empty range.
  if (finding.Column > 0) {
    const std::size_t first = OffsetOfColumn(text, document.Index, finding.Line, finding.Column);
    const std::size_t end = finding.EndColumn > finding.Column
                                ? OffsetOfColumn(text, document.Index, finding.Line, finding.EndColumn - 1) + 1
                                : first;
    // The min keeps the + 1 above from stepping past the end of the text.
    return RangeJson(document, first, std::min(end, text.size()));
  }
  // Without a token the whole line is taken and trimmed below. The bytes are compared as unsigned
  // char, since bytes of a UTF-8 sequence could otherwise be negative and count as blank. On a
  // blank line first runs up to end and the range is empty.
  std::size_t first = OffsetOfColumn(text, document.Index, finding.Line, 1);
  // No line is this long, so this relies on OffsetOfColumn stopping at the end of the line.
  std::size_t end = OffsetOfColumn(text, document.Index, finding.Line, INT64_MAX / 2);
  while (first < end && static_cast<unsigned char>(text[first]) <= 32) ++first;
  while (end > first && static_cast<unsigned char>(text[end - 1]) <= 32) --end;
  return RangeJson(document, first, end);
}

// Severity 1 is an error and 2 a warning in the protocol. Publishing and quick fixes both build
// their diagnostics here, so the one attached to a fix equals the one the editor was sent.
Json DiagnosticJson(const OpenDocument& document, const analysis::Finding& finding) {
  return Json{{"range", FindingRange(document, finding)},
              {"severity", finding.IsWarning() ? 2 : 1},
              {"code", std::string(analysis::FindingIdentifier(finding.Kind))},
              {"source", "machine-tool"},
              {"message", finding.Message}};
}

// A null document publishes an empty list without a version, which makes the editor clear the
// marks of a closed document.
void PublishDiagnostics(const std::string& uri, const OpenDocument* document) {
  Json diagnostics = Json::array();
  if (document != nullptr) {
    for (const analysis::Finding& finding : document->Analysis.Findings) {
      diagnostics.push_back(DiagnosticJson(*document, finding));
    }
  }
  Json params{{"uri", uri}, {"diagnostics", std::move(diagnostics)}};
  if (document != nullptr) params["version"] = document->Version;
  WriteMessage(NotificationMessage("textDocument/publishDiagnostics", std::move(params)));
}

// The fixes of the findings on the lines of the request's range, as quick
// fixes that edit the document.
Json CodeActionResult(const Json& params) {
  // Made as an array from the start, so that a request with no fixes is answered with [] and not
  // null.
  Json actions = Json::array();
  const OpenDocument* document = RequestedDocument(params);
  if (document == nullptr) return actions;
  const std::string uri = RequestedUri(params);
  const Json& range = params.at("range");
  const std::int64_t firstLine = range.at("start").at("line").get<std::int64_t>() + 1;
  const std::int64_t lastLine = range.at("end").at("line").get<std::int64_t>() + 1;
  const std::string& text = document->Text;
  for (const analysis::Finding& finding : document->Analysis.Findings) {
    // A FixColumn of 0 or less marks a finding that offers no fix.
    if (finding.FixColumn <= 0 || finding.Line < firstLine || finding.Line > lastLine) continue;
    const std::size_t first = OffsetOfColumn(text, document->Index, finding.Line, finding.FixColumn);
    const std::size_t end =
        std::min(text.size(), OffsetOfColumn(text, document->Index, finding.Line, finding.FixEndColumn - 1) + 1);
    Json edit{{"range", RangeJson(*document, first, end)}, {"newText", finding.Fix}};
    // The JSON library reads a braced list of pairs that start with strings as an object, so
    // "changes" becomes an object keyed by the URI. The edits under it must be a list, hence the
    // explicit array around the single edit.
    actions.push_back(Json{{"title", Join({"Write ", finding.Fix})},
                           {"kind", "quickfix"},
                           {"isPreferred", true},
                           {"diagnostics", Json::array({DiagnosticJson(*document, finding)})},
                           {"edit", {{"changes", {{uri, Json::array({std::move(edit)})}}}}}});
  }
  return actions;
}

void Reanalyse(const std::string& uri, OpenDocument& document) {
  // The index comes first: the ranges published below are worked out through it and must fit the
  // present text and position encoding.
  IndexPositions(document.Text, Utf8Positions, document.Index);
  AnalyseDocument(uri, document);
  PublishDiagnostics(uri, &document);
}

void ShowMessage(int type, const std::string& message) {
  WriteMessage(NotificationMessage("window/showMessage", Json{{"type", type}, {"message", message}}));
}

// The build a setting names: {"bits": N}. Anything else leaves it, with a
// message when "bits" is there but names no build.
void TakeBitsSetting(const Json& settings) {
  if (!settings.is_object()) return;
  const auto bits = settings.find("bits");
  // A null counts as a setting that is not given, so it brings no message.
  if (bits == settings.end() || bits->is_null()) return;
  // Only a JSON integer will do: 16.0 and "16" both end in the message below.
  if (bits->is_number_integer() && IsBuildBits(bits->get<std::int64_t>())) {
    ServerBits = static_cast<int>(bits->get<std::int64_t>());
    return;
  }
  // ServerBits is untouched here, so the message names the build still in use. During "initialize"
  // this goes out ahead of the response, which the protocol allows for window/showMessage.
  ShowMessage(2, Join({"machine-tool lsp: the setting bits is ", bits->dump(), ", which names no build (",
                       BuildBitsList(), "); the programs are assembled with ", Decimal(ServerBits), " bits"}));
}

Json InitializeResult(const Json& params) {
  // UTF-8 positions when the editor offers them: the assembler's own count.
  Utf8Positions = false;
  if (params.is_object()) {
    // The pointer form of value() gives the empty array when a member on the path is missing, so a
    // client that says nothing about encodings gets UTF-16, the protocol's default.
    const Json encodings = params.value("/capabilities/general/positionEncodings"_json_pointer, Json::array());
    if (encodings.is_array()) {
      for (const Json& encoding : encodings) Utf8Positions = Utf8Positions || encoding == "utf-8";
    }
    // No document is open yet in a normal session, so a new build needs no second analysis here,
    // unlike in DidChangeConfiguration.
    if (const auto options = params.find("initializationOptions"); options != params.end()) TakeBitsSetting(*options);
  }
  // The encoding named here must agree with Utf8Positions, or the editor and the server would
  // count characters differently. A "change" of 1 asks the editor for full texts, though DidChange
  // takes ranged edits too.
  Json capabilities{
      {"positionEncoding", Utf8Positions ? "utf-8" : "utf-16"},
      {"textDocumentSync", {{"openClose", true}, {"change", 1}}},
      {"hoverProvider", true},
      {"codeActionProvider", {{"codeActionKinds", {"quickfix"}}}},
      {"definitionProvider", true},
      {"referencesProvider", true},
      {"renameProvider", {{"prepareProvider", true}}},
      {"documentSymbolProvider", true},
      {"semanticTokensProvider", {{"legend", SemanticTokensLegend()}, {"full", true}, {"range", false}}},
  };
  return Json{{"capabilities", std::move(capabilities)},
              {"serverInfo", {{"name", "machine-tool"}, {"version", MACHINE_VERSION}}}};
}

void DidOpen(const Json& params) {
  const Json& item = params.at("textDocument");
  const std::string uri = item.at("uri").get<std::string>();
  // Opening a URI that is already present reuses its entry and replaces the text.
  OpenDocument& document = Documents[uri];
  document.Text = item.at("text").get<std::string>();
  document.Version = item.value("version", std::int64_t{0});
  Reanalyse(uri, document);
}

// Full texts and ranged edits alike, in order.
void DidChange(const Json& params) {
  const std::string uri = RequestedUri(params);
  const auto found = Documents.find(uri);
  // A change to a document that is not open is ignored.
  if (found == Documents.end()) return;
  OpenDocument& document = found->second;
  for (const Json& change : params.at("contentChanges")) {
    const std::string& text = change.at("text").get_ref<const std::string&>();
    const auto range = change.find("range");
    if (range == change.end()) {
      document.Text = text;
    } else {
      // Captures by reference, so positions are resolved against the text and index as the changes
      // before this one left them.
      auto offset = [&](const Json& position) {
        return OffsetOfPosition(document.Text, document.Index,
                                EditorPosition{position.at("line").get<std::int64_t>(),
                                               position.at("character").get<std::int64_t>()});
      };
      const std::size_t first = offset(range->at("start"));
      // A range whose end lies before its start becomes an insertion at the start; without the
      // max, end - first would wrap around to a huge length.
      const std::size_t end = std::max(first, offset(range->at("end")));
      document.Text.replace(first, end - first, text);
    }
    // Must stay inside the loop, because each change is given in terms of the text after the one
    // before it. If the first inserts "X" at the front of "abc", character 1 in the second means
    // the "a".
    IndexPositions(document.Text, Utf8Positions, document.Index);
  }
  document.Version = params.at("textDocument").value("version", document.Version);
  Reanalyse(uri, document);
}

void DidClose(const Json& params) {
  const std::string uri = RequestedUri(params);
  // Only a document that was open has marks to clear.
  if (Documents.erase(uri) > 0) PublishDiagnostics(uri, nullptr);
}

void DidChangeConfiguration(const Json& params) {
  const int before = ServerBits;
  const Json settings = params.value("settings", Json{});
  // The settings may come under a "machine" key or bare: {"machine": {"bits": 32}} and {"bits":
  // 32} are treated alike. The contains() test is needed because [] on a const object requires the
  // key to exist.
  if (settings.is_object() && settings.contains("machine")) {
    TakeBitsSetting(settings["machine"]);
  } else {
    TakeBitsSetting(settings);
  }
  // The build is shared by all documents, so a real change analyses each open one again, while an
  // unchanged or refused value costs nothing.
  if (ServerBits == before) return;
  for (auto& [uri, document] : Documents) Reanalyse(uri, document);
}

void Respond(const Json& id, Json result) { WriteMessage(ResultResponse(id, std::move(result))); }

// A request after "initialize" and before "shutdown".
void AnswerRequest(const Message& message) {
  const Json& params = message.Params;
  const std::string& method = message.Method;
  if (method == "shutdown") {
    // From here on HandleLanguageServerMessage refuses further requests and drops notifications,
    // and the exit status becomes 0.
    ShutdownAsked = true;
    return Respond(message.Id, nullptr);
  }
  // Each result is complete before Respond writes anything, so a handler that throws leaves the
  // caller free to send a single error response in its place.
  if (method == "textDocument/hover") return Respond(message.Id, HoverResult(params));
  if (method == "textDocument/codeAction") return Respond(message.Id, CodeActionResult(params));
  if (method == "textDocument/definition") return Respond(message.Id, DefinitionResult(params));
  if (method == "textDocument/references") return Respond(message.Id, ReferencesResult(params));
  if (method == "textDocument/prepareRename") return Respond(message.Id, PrepareRenameResult(params));
  if (method == "textDocument/rename") return Respond(message.Id, RenameResult(params));
  if (method == "textDocument/documentSymbol") return Respond(message.Id, DocumentSymbolResult(params));
  if (method == "textDocument/semanticTokens/full") {
    // Written by hand: the data can be millions of numbers.
    const std::string data = SemanticTokensData(params);
    // dump() keeps the quotes of a string id, so the id goes back in the form it came. The data is
    // spliced in unchanged and has to be valid JSON already.
    const std::string id = message.Id.dump();
    const std::string body = Join({"{\"jsonrpc\":\"2.0\",\"id\":", id, ",\"result\":{\"data\":", data, "}}"});
    // The header counts bytes, which is what size() gives; a count of characters would put the
    // reader out of step with the frames.
    WriteToolOutput(Join({"Content-Length: ", Decimal(static_cast<std::int64_t>(body.size())), "\r\n\r\n", body}));
    FlushToolOutput();
    return;
  }
  WriteMessage(ErrorResponse(message.Id, JsonMethodNotFound, Join({"no method '", method, "'"})));
}

void TakeNotification(const Message& message) {
  const std::string& method = message.Method;
  const Json& params = message.Params;
  if (method == "textDocument/didOpen") return DidOpen(params);
  if (method == "textDocument/didChange") return DidChange(params);
  if (method == "textDocument/didClose") return DidClose(params);
  if (method == "workspace/didChangeConfiguration") return DidChangeConfiguration(params);
  // Anything else ("initialized", "$/cancelRequest", "textDocument/didSave",
  // notifications of later versions of the protocol) needs nothing.
}

}  // namespace

// Brings back the state before "initialize", so that nothing of an earlier session in the same
// process carries over.
void ResetLanguageServer(int bits) {
  Documents.clear();
  Utf8Positions = false;
  ServerBits = bits;
  Initialized = false;
  ShutdownAsked = false;
}

// Leaving by "exit" or by the end of the input makes no difference: the status is 0 only if
// "shutdown" came first.
int LanguageServerExitStatus() { return ShutdownAsked ? 0 : 1; }

// Returns false for "exit" alone, which ends the session. Bad messages and failed requests return
// true, so the session goes on.
bool HandleLanguageServerMessage(std::string_view body) {
  const Message message = ParseMessage(body);
  if (message.Kind == MessageKind::Invalid) {
    WriteMessage(ErrorResponse(message.Id, message.ErrorCode, message.Problem));
    return true;
  }
  if (message.Kind == MessageKind::Response) return true;  // the server asks nothing
  // Tested before the state checks, so "exit" works before "initialize" and after "shutdown"
  // alike.
  if (message.Method == "exit") return false;
  const bool request = message.Kind == MessageKind::Request;
  // The handlers report failure by throwing. The catch clauses run from the specific to the
  // general, since the first two types derive from std::exception. A notification has no id to
  // answer, so its failure is dropped.
  try {
    if (message.Method == "initialize") {
      if (!request) return true;
      if (Initialized) {
        WriteMessage(ErrorResponse(message.Id, JsonInvalidRequest, "the server is initialized already"));
        return true;
      }
      Respond(message.Id, InitializeResult(message.Params));
      // Set only after the response is out: if InitializeResult throws on bad params, the client
      // can send "initialize" again.
      Initialized = true;
      return true;
    }
    if (!Initialized) {
      if (request) WriteMessage(ErrorResponse(message.Id, LspServerNotInitialized, "the server is not initialized"));
      return true;
    }
    if (ShutdownAsked) {
      if (request) WriteMessage(ErrorResponse(message.Id, JsonInvalidRequest, "the server is shutting down"));
      return true;
    }
    if (request) {
      AnswerRequest(message);
    } else {
      TakeNotification(message);
    }
  } catch (const Json::exception& error) {
    // Params of the wrong shape: missing members, members of the wrong type.
    if (request) WriteMessage(ErrorResponse(message.Id, JsonInvalidParams, Join({"bad params: ", error.what()})));
  } catch (const std::invalid_argument& error) {
    // A request that cannot be carried out as asked (a rename to a bad name).
    if (request) WriteMessage(ErrorResponse(message.Id, LspRequestFailed, error.what()));
  } catch (const std::exception& error) {
    if (request) WriteMessage(ErrorResponse(message.Id, JsonInternalError, error.what()));
  }
  return true;
}

int LanguageServerCommand(int bits) {
  SilenceConsole();
  ResetLanguageServer(bits);
  for (;;) {
    const Frame frame = ReadFrame();
    if (frame.Status == FrameStatus::End) break;
    if (frame.Status == FrameStatus::Malformed) {
      // The id could not be read from a broken frame, so the error carries null, as JSON-RPC lays
      // down. Reading then goes on with the next frame.
      WriteMessage(ErrorResponse(nullptr, JsonParseError, frame.Problem));
      continue;
    }
    if (!HandleLanguageServerMessage(frame.Body)) break;
  }
  return LanguageServerExitStatus();
}

}  // namespace tool

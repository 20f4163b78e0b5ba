// machine-tool lsp: a language server on standard input and output.
//
// Every open document is assembled by the chosen build exactly as check
// assembles it (AnalyseForEditor) when it is opened and after every change,
// and its findings are published as diagnostics. Requests answered: hover,
// definition, references, prepareRename and rename (labels), document
// symbols (labels, in source order) and full semantic tokens (each cell's
// role). The build is --bits, or the setting "bits" in the initialization
// options or in the "machine" section of the configuration.
//
// A message that is not JSON-RPC gets an error response and the session
// goes on; only the "exit" notification or the end of the input ends it
// (status 0 after "shutdown", 1 otherwise).
#pragma once

#include <string_view>

namespace tool {

// Runs the server until it is told to exit; the process's exit status.
int LanguageServerCommand(int bits);

// The state of the server back to its start: no documents, not
// initialized, build bits (for the tests and the fuzz target).
void ResetLanguageServer(int bits);

// Handles one message body as the server does; false once "exit" came.
bool HandleLanguageServerMessage(std::string_view body);

// The exit status that "exit" or the end of the input gives now.
int LanguageServerExitStatus();

}  // namespace tool

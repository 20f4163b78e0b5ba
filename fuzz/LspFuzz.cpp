// Fuzz target: the language server (machine-tool lsp) on any bytes an
// editor might send.
//
// Each input starts a fresh session that is initialized and has one small
// document open, so that the bytes reach every request on a real analysis;
// the input is then cut into frames as standard input would be
// (TakeFrame) and each frame handled as the server handles it. Checked:
// nothing crashes or trips a sanitizer, every malformed frame consumes
// bytes (the loop ends), and after the input the server still answers a
// hover, unless the input told it to exit. The server's answers go to
// /dev/null.
#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/FuzzSupport.h"
#include "tool/JsonRpc.h"
#include "tool/Lsp.h"
#include "tool/ToolOutput.h"

namespace {

void Handle(const tool::Json& message) {
  tool::HandleLanguageServerMessage(message.dump());
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  const int nowhere = ::open("/dev/null", O_WRONLY);
  if (nowhere >= 0) ::dup2(nowhere, 1);
  tool::SilenceConsole();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using tool::Json;
  tool::ResetLanguageServer(16);
  Handle(Json{{"jsonrpc", "2.0"}, {"id", 0}, {"method", "initialize"}, {"params", Json::object()}});
  Handle(Json{{"jsonrpc", "2.0"},
              {"method", "textDocument/didOpen"},
              {"params",
               {{"textDocument",
                 {{"uri", "file:///f.txt"}, {"version", 1}, {"text", "$n = [3]\n|$top| > |n| j |top|\n_\n"}}}}}});
  std::string buffer(reinterpret_cast<const char*>(data), size);
  bool running = true;
  while (running) {
    const std::size_t before = buffer.size();
    const tool::Frame frame = tool::TakeFrame(buffer);
    if (frame.Status == tool::FrameStatus::NeedMore) break;
    if (frame.Status == tool::FrameStatus::Malformed && buffer.size() >= before) {
      FUZZ_CHECK(false, "a malformed frame consumed no bytes");
    }
    if (frame.Status == tool::FrameStatus::Complete) running = tool::HandleLanguageServerMessage(frame.Body);
  }
  if (running) {
    FUZZ_CHECK(tool::HandleLanguageServerMessage(
                   R"({"jsonrpc":"2.0","id":1,"method":"textDocument/hover","params":{"textDocument":{"uri":"file:///f.txt"},"position":{"line":1,"character":8}}})"),
               "the server stopped on a hover");
  }
  tool::ResetLanguageServer(16);
  return 0;
}

// JSON-RPC 2.0 messages framed with "Content-Length" headers on standard
// input and output, as the language server and debug adapter protocols
// carry them. Every front end that speaks such a protocol shares it.
//
// Framing: a message is a block of header lines ("Name: value", each
// ending in CR LF, or LF alone), an empty line, and then exactly
// Content-Length bytes of UTF-8 JSON. A header block without a usable
// Content-Length, or a body that is no JSON, is reported as malformed and
// passed over: the reader takes up again at the next "Content-Length"
// header, so one bad message never ends a session.
//
// The input is read into InputBuffer (process-wide, emptied by
// ResetJsonRpcInput); TakeFrame cuts frames from a buffer without reading,
// which is what the fuzz target and the tests drive.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace tool {

using Json = nlohmann::json;

// Error codes of JSON-RPC and of the language server protocol.
inline constexpr int JsonParseError = -32700;
inline constexpr int JsonInvalidRequest = -32600;
inline constexpr int JsonMethodNotFound = -32601;
inline constexpr int JsonInvalidParams = -32602;
inline constexpr int JsonInternalError = -32603;
inline constexpr int LspServerNotInitialized = -32002;
inline constexpr int LspRequestFailed = -32803;

// The largest body accepted, and the longest header block.
inline constexpr std::size_t MaxBodyBytes = std::size_t{1} << 28;
inline constexpr std::size_t MaxHeaderBytes = std::size_t{1} << 16;

enum class FrameStatus {
  Complete,   // Body holds one message's bytes
  Malformed,  // Problem says what was wrong; the bad bytes are consumed
  NeedMore,   // the buffer ends inside a message
  End,        // (ReadFrame only) the input ended
};

struct Frame {
  FrameStatus Status = FrameStatus::NeedMore;
  std::string Body;
  std::string Problem;
  std::size_t Missing = 0;  // NeedMore inside a body: the bytes still to come
};

// Cuts the first frame from the front of buffer, taking its bytes out.
Frame TakeFrame(std::string& buffer);

// The next frame from standard input; End when the input ends (what is
// left of a message cut short is dropped).
extern std::string InputBuffer;
Frame ReadFrame();
void ResetJsonRpcInput();

// The next frame from standard input, waiting at most ms milliseconds for
// its bytes (a negative ms: without end): NeedMore when they did not all
// come in time, End when the input ended. Reads standard input in blocks,
// directly: a reader uses this or ReadFrame, never both.
Frame ReadFrameWithin(std::int32_t ms);

// One incoming message, as JSON-RPC sorts it.
enum class MessageKind { Request, Notification, Response, Invalid };
struct Message {
  MessageKind Kind = MessageKind::Invalid;
  Json Id;            // requests and responses; null when absent or unusable
  std::string Method;
  Json Params;        // an object or array; null when absent
  int ErrorCode = 0;  // Invalid: JsonParseError or JsonInvalidRequest
  std::string Problem;
};
Message ParseMessage(std::string_view body);

Json ResultResponse(const Json& id, Json result);
Json ErrorResponse(const Json& id, int code, std::string_view message);
Json NotificationMessage(std::string_view method, Json params);

// The message as UTF-8 JSON (invalid UTF-8 in strings replaced), with its
// header.
std::string FrameText(const Json& message);

// Writes a message to standard output at once (a write failure ends the
// process as the machine's stream failure does).
void WriteMessage(const Json& message);

}  // namespace tool

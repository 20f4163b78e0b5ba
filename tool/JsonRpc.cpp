// JSON-RPC framing and messages: see JsonRpc.h.
#include "tool/JsonRpc.h"

#include <cstdio>

#include "services/Platform.h"
#include "tool/ToolOutput.h"

namespace tool {

// Bytes read from standard input but not yet taken as a message. ReadFrame and ReadFrameWithin
// both append here and let TakeFrame cut messages off the front, so a half-read message or the
// start of the next one survives between calls.
std::string InputBuffer;

namespace {

// Changes A to Z only, whatever the locale, and takes negative char values, which std::tolower
// does not.
char LowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    if (LowerAscii(text[i]) != LowerAscii(prefix[i])) return false;
  }
  return true;
}

// Where reading takes up again after bad bytes, from from on: the next
// "Content-Length" (in any case), or an end of buffer that the next bytes
// may make one; else the end of buffer.
std::size_t ResumePoint(std::string_view buffer, std::size_t from) {
  constexpr std::string_view header = "content-length";
  for (std::size_t at = from; at < buffer.size(); ++at) {
    if (LowerAscii(buffer[at]) != 'c') continue;
    const std::string_view rest = buffer.substr(at);
    // The second test catches a header cut off by the end of the buffer: with "xxCont" the answer
    // is 2, so "Cont" is kept and can be completed by the next read.
    if (StartsWithNoCase(rest, header) || StartsWithNoCase(header, rest)) return at;
  }
  return buffer.size();
}

// Passes over the bad message that starts the buffer: up to the next
// "Content-Length" after its first byte, which may start a good one.
Frame Malformed(std::string& buffer, std::string problem) {
  // Searching from 1 drops at least one byte, so repeated calls on bad input always advance.
  buffer.erase(0, ResumePoint(buffer, 1));
  return Frame{FrameStatus::Malformed, "", std::move(problem), 0};
}

}  // namespace

// Parses from the front of the buffer on every call and keeps no state of its own. While a message
// is incomplete its bytes stay in the buffer, and the next call reads its header again; a complete
// or malformed one is removed before returning.
Frame TakeFrame(std::string& buffer) {
  // The header block ends at the first empty line.
  std::size_t lineStart = 0;
  bool haveLength = false;
  bool badLength = false;
  std::size_t length = 0;
  for (;;) {
    const std::size_t end = buffer.find('\n', lineStart);
    if (end == std::string::npos) {
      if (buffer.size() > MaxHeaderBytes) return Malformed(buffer, "the header block is too long");
      return Frame{};
    }
    std::string_view line(buffer.data() + lineStart, end - lineStart);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lineStart = end + 1;
    if (line.empty()) {
      // An empty line at the very start ends no header block. It is "\n" or "\r\n", hence the two
      // lengths; after the erase the scan starts again at 0.
      if (lineStart == 1 || (lineStart == 2 && buffer[0] == '\r')) {
        // Blank lines between messages are passed over.
        buffer.erase(0, lineStart);
        lineStart = 0;
        continue;
      }
      break;
    }
    if (lineStart > MaxHeaderBytes) return Malformed(buffer, "the header block is too long");
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) return Malformed(buffer, "a header line without ':'");
    // "content-length" has 14 characters, so a colon at 14 means the name matches exactly. Other
    // headers are skipped. If the header is repeated, the last one counts, as length and badLength
    // are set anew.
    if (!StartsWithNoCase(line, "content-length") || colon != 14) continue;
    std::string_view value = line.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
    haveLength = true;
    length = 0;
    badLength = value.empty();
    for (const char c : value) {
      // Testing length before the multiplication stops a long run of digits before it can
      // overflow. The value after the last digit is tested once the loop is done.
      if (c < '0' || c > '9' || length > MaxBodyBytes) {
        badLength = true;
        break;
      }
      length = length * 10 + static_cast<std::size_t>(c - '0');
    }
    badLength = badLength || length > MaxBodyBytes;
  }
  if (!haveLength) return Malformed(buffer, "a message without a Content-Length header");
  if (badLength) {
    return Malformed(buffer,
                     Join({"the Content-Length is not a number of bytes up to ", Decimal(MaxBodyBytes)}));
  }
  // With a length of 20 and 5 body bytes in the buffer, Missing is 15. ReadFrame takes a Missing
  // above 0 to mean that the header is complete.
  if (buffer.size() - lineStart < length) return Frame{FrameStatus::NeedMore, "", "", length - (buffer.size() - lineStart)};
  Frame frame{FrameStatus::Complete, buffer.substr(lineStart, length), ""};
  buffer.erase(0, lineStart + length);
  return frame;
}

void ResetJsonRpcInput() {
  InputBuffer.clear();
  InputBuffer.shrink_to_fit();
}

// Blocks until a message is complete or malformed, or the input ends. Each round adds either one
// header line or the rest of the body, then tries TakeFrame again.
Frame ReadFrame() {
  for (;;) {
    Frame frame = TakeFrame(InputBuffer);
    if (frame.Status != FrameStatus::NeedMore) return frame;
    // A body is read in one go; a header a byte at a time (from the
    // stream's buffer), so that no read waits for bytes not yet sent.
    if (frame.Missing > 0) {
      const std::size_t size = InputBuffer.size();
      // Room is made for the whole rest, then cut back to the bytes that came, so no filler zeros
      // stay in the buffer after a short read.
      InputBuffer.resize(size + frame.Missing);
      const std::size_t got = std::fread(InputBuffer.data() + size, 1, frame.Missing, stdin);
      InputBuffer.resize(size + got);
      if (got < frame.Missing) return Frame{FrameStatus::End, "", "", 0};
      continue;
    }
    for (int c = std::getc(stdin);; c = std::getc(stdin)) {
      if (c == EOF) return Frame{FrameStatus::End, "", "", 0};
      InputBuffer += static_cast<char>(c);
      if (c == '\n') break;
    }
  }
}

// Like ReadFrame, but gives up when no input comes within ms. The limit holds for each wait, not
// for the whole message. A block may hold several messages; the surplus stays in InputBuffer, and
// later calls take it without waiting.
Frame ReadFrameWithin(std::int32_t ms) {
  for (;;) {
    Frame frame = TakeFrame(InputBuffer);
    if (frame.Status != FrameStatus::NeedMore) return frame;
    if (SystemWaitReadable(StandardInput, ms) <= 0) return Frame{};
    char block[64 * 1024];
    const std::ptrdiff_t got = SystemRead(StandardInput, block, sizeof block);
    if (got <= 0) return Frame{FrameStatus::End, "", "", 0};
    InputBuffer.append(block, static_cast<std::size_t>(got));
  }
}

// Never throws on bad JSON: parsing without exceptions gives a discarded value instead. Problems
// are reported through ErrorCode and Problem.
Message ParseMessage(std::string_view body) {
  Message message;
  Json json = Json::parse(body, nullptr, false);
  if (json.is_discarded()) {
    message.ErrorCode = JsonParseError;
    message.Problem = "the message is no JSON";
    return message;
  }
  // Set ahead of the checks so that each early return below carries it; only a valid request,
  // notification or response resets it to 0.
  message.ErrorCode = JsonInvalidRequest;
  if (!json.is_object()) {
    message.Problem = json.is_array() ? "batches of messages are not taken" : "a message is a JSON object";
    return message;
  }
  const auto id = json.find("id");
  const bool hasId = id != json.end();
  // Taken before the other checks, so that a message refused later still has its id for the error
  // response. An id of another type, such as 1.5 or an object, leaves Id null and is refused
  // below.
  if (hasId && (id->is_string() || id->is_number_integer() || id->is_number_unsigned())) message.Id = *id;
  const auto version = json.find("jsonrpc");
  if (version == json.end() || *version != "2.0") {
    message.Problem = "\"jsonrpc\" must be \"2.0\"";
    return message;
  }
  if (hasId && message.Id.is_null() && !id->is_null()) {
    message.Problem = "\"id\" must be a number or a string";
    return message;
  }
  const auto method = json.find("method");
  if (method == json.end()) {
    if (hasId && (json.contains("result") || json.contains("error"))) {
      message.Kind = MessageKind::Response;
      message.ErrorCode = 0;
      return message;
    }
    message.Problem = "a message without \"method\"";
    return message;
  }
  if (!method->is_string()) {
    message.Problem = "\"method\" must be a string";
    return message;
  }
  message.Method = method->get<std::string>();
  const auto params = json.find("params");
  if (params != json.end() && !params->is_null()) {
    if (!params->is_object() && !params->is_array()) {
      message.Problem = "\"params\" must be an object or an array";
      return message;
    }
    // Only the params value is moved out, so id still points at an intact value below.
    message.Params = std::move(*params);
  }
  message.ErrorCode = 0;
  message.Kind = hasId && !message.Id.is_null() ? MessageKind::Request : MessageKind::Notification;
  // An explicit null id also makes a request: {"id": null, "method": "x"} is one, while the same
  // message without "id" is a notification.
  if (hasId && id->is_null()) message.Kind = MessageKind::Request;
  return message;
}

Json ResultResponse(const Json& id, Json result) {
  return Json{{"jsonrpc", "2.0"}, {"id", id}, {"result", std::move(result)}};
}

Json ErrorResponse(const Json& id, int code, std::string_view message) {
  return Json{{"jsonrpc", "2.0"}, {"id", id}, {"error", {{"code", code}, {"message", message}}}};
}

Json NotificationMessage(std::string_view method, Json params) {
  return Json{{"jsonrpc", "2.0"}, {"method", method}, {"params", std::move(params)}};
}

// The length counts the bytes of the dumped body, not its characters. Invalid UTF-8 in a string is
// replaced, where the default handler would throw. A body of {} gives "Content-Length: 2", an
// empty line and {}.
std::string FrameText(const Json& message) {
  const std::string body = message.dump(-1, ' ', false, Json::error_handler_t::replace);
  return Join({"Content-Length: ", Decimal(static_cast<std::int64_t>(body.size())), "\r\n\r\n", body});
}

// Flushes after each message, since the other side may be waiting for it before it sends more.
void WriteMessage(const Json& message) {
  WriteToolOutput(FrameText(message));
  FlushToolOutput();
}

}  // namespace tool

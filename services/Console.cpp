// The console over the platform's streams (services/Platform.h), pauses
// and the normal end of the process.
//
// Standard output collects bytes in ConsoleOutput and every console service
// writes them out before it returns, inside a BufferUpdate, so the buffer is
// empty whenever an ending signal can end the process.
// Console input is read ahead in blocks into ConsoleInput.
#include "services/Console.h"

#include <algorithm>
#include <climits>
#include <string>
#include <vector>

#include "services/Files.h"
#include "services/Platform.h"

SystemFile ConsoleInputDescriptor = StandardInput;
SystemFile ConsoleOutputDescriptor = StandardOutput;

namespace {

constexpr std::size_t ConsoleBufferSize = 64 * 1024;

ByteBuffer ConsoleOutput;
bool ConsoleLineEnded = true;  // the last byte written out was LF, or none was
ByteBuffer ConsoleInput;
std::size_t ConsoleInputStart = 0;
bool ConsoleInputIsText = false;  // SetConsoleInput or FeedConsoleInput: no reads
bool ConsoleInputClosed = false;  // fed input: it ends after the bytes waiting
bool PromptWrittenAhead = false;  // WritePromptAhead: the next prompt is out already
bool CapturingConsoleOutput = false;
bool PausesDeferred = false;       // DeferPauses: a front end waits them
std::int64_t DeferredPause = 0;    // milliseconds, while PausesDeferred
std::string CapturedConsoleOutput;

// Writes the collected bytes to standard output, as UTF-8 or as one
// character a byte (which only a console that is not a byte stream tells
// apart). False when standard output takes no byte; the bytes are dropped
// either way.
bool FlushConsoleOutput(bool utf8 = true) {
  if (!ConsoleOutput.empty()) ConsoleLineEnded = ConsoleOutput.back() == '\n';
  if (CapturingConsoleOutput) {
    CapturedConsoleOutput.append(reinterpret_cast<const char*>(ConsoleOutput.data()), ConsoleOutput.size());
    ConsoleOutput.clear();
    return true;
  }
  const bool written = ConsoleWrite(ConsoleOutputDescriptor, ConsoleOutput.data(), ConsoleOutput.size(), utf8);
  ConsoleOutput.clear();
  return written;
}

// Adds one byte for standard output; a full buffer is written out, and a
// write that fails there is a write failure.
void PutConsoleByte(unsigned char byte) {
  ConsoleOutput.push_back(byte);
  if (ConsoleOutput.size() >= ConsoleBufferSize && !FlushConsoleOutput()) RaiseWriteFailure();
}

void WriteChar(char16_t code) {
  unsigned char bytes[3];
  const std::size_t count = EncodeUtf8(code, bytes);
  for (std::size_t i = 0; i < count; ++i) PutConsoleByte(bytes[i]);
}

void WriteConsoleText(TextView text) {
  for (char16_t code : text) WriteChar(code);
}

// Makes sure a byte of console input is buffered: false when the input
// has ended (or cannot be read) before one more byte.
bool FillConsoleInput() {
  if (ConsoleInputIsText) return ConsoleInputStart < ConsoleInput.size();  // the end when closed
  while (ConsoleInputStart == ConsoleInput.size()) {
    ConsoleInput.resize(ConsoleBufferSize);
    ConsoleInputStart = 0;
    const std::ptrdiff_t got = ConsoleRead(ConsoleInputDescriptor, ConsoleInput.data(), ConsoleInput.size());
    if (got > 0) {
      ConsoleInput.resize(static_cast<std::size_t>(got));
      break;
    }
    ConsoleInput.clear();
    return false;
  }
  return true;
}

// The next byte of console input; the end of the input is a read failure.
unsigned char ReadConsoleByte() {
  if (!FillConsoleInput()) RaiseReadFailure();
  return ConsoleInput[ConsoleInputStart++];
}

// One character decoded from UTF-8, without validation: a first byte of
// 128 to 191 takes the two-byte rule and gives a negative value, and a
// four-byte sequence gives 0 after its third byte.
std::int32_t ReadChar() {
  std::int32_t b = ReadConsoleByte();
  if (b < 128) return b;
  if (b < 224) {
    std::int32_t d = ReadConsoleByte();
    return (b - 192) * 64 + (d - 128);
  }
  if (b < 240) {
    std::int32_t d = ReadConsoleByte();
    std::int32_t e = ReadConsoleByte();
    return (b - 224) * 4096 + (d - 128) * 64 + (e - 128);
  }
  ReadConsoleByte();
  ReadConsoleByte();
  return 0;
}

}  // namespace

void OpenConsole() {
  PrepareStandardStreams();
  BufferUpdate update;
  ConsoleOutput.clear();
  ConsoleOutput.reserve(ConsoleBufferSize);
  ConsoleInput.clear();
  ConsoleInputStart = 0;
  ConsoleInputIsText = false;
  ConsoleInputClosed = false;
  PromptWrittenAhead = false;
}

void ResetServiceRunState() {
  ResetFileRunState();
  ConsoleOutput.clear();
  ConsoleLineEnded = true;
  // Bytes read ahead from a stream are still the stream's next bytes, as a
  // fresh process would read them; input handed over as text was the
  // run's own.
  if (ConsoleInputIsText) {
    ConsoleInput.clear();
    ConsoleInputStart = 0;
    ConsoleInputIsText = false;
    ConsoleInputClosed = false;
  }
  PromptWrittenAhead = false;
  CapturedConsoleOutput.clear();
  TakeDeferredPause();
}

void SetConsoleInput(std::string_view bytes) {
  ConsoleInput.assign(bytes.begin(), bytes.end());
  ConsoleInputStart = 0;
  ConsoleInputIsText = true;
  ConsoleInputClosed = true;
}

void FeedConsoleInput(std::string_view bytes) {
  if (!ConsoleInputIsText) {
    ConsoleInput.clear();
    ConsoleInputStart = 0;
    ConsoleInputIsText = true;
  }
  ConsoleInput.erase(ConsoleInput.begin(), ConsoleInput.begin() + static_cast<std::ptrdiff_t>(ConsoleInputStart));
  ConsoleInputStart = 0;
  ConsoleInput.insert(ConsoleInput.end(), bytes.begin(), bytes.end());
}

void EndConsoleInput() {
  ConsoleInputIsText = true;
  ConsoleInputClosed = true;
}

bool ConsoleLineWaiting() {
  if (!ConsoleInputIsText || ConsoleInputClosed) return true;
  for (std::size_t i = ConsoleInputStart; i < ConsoleInput.size(); ++i) {
    if (ConsoleInput[i] == '\n' || ConsoleInput[i] == 0) return true;
  }
  return false;
}

void WritePromptAhead(TextView prompt) {
  if (PromptWrittenAhead) return;
  BufferUpdate update;
  WriteConsoleText(prompt);
  PromptWrittenAhead = true;
  if (!FlushConsoleOutput()) RaiseWriteFailure();
}

bool ConsoleInputEnded() {
  // Fed input that is still open has not ended: more may come.
  if (ConsoleInputIsText && !ConsoleInputClosed) return false;
  return !FillConsoleInput();
}

void ForgetPromptAhead() { PromptWrittenAhead = false; }

void CaptureConsoleOutput(bool on) { CapturingConsoleOutput = on; }

std::string TakeConsoleOutput() {
  std::string taken;
  taken.swap(CapturedConsoleOutput);
  return taken;
}

bool ConsoleLineLeftOpen() {
  const bool open = !ConsoleLineEnded;
  ConsoleLineEnded = true;
  return open;
}

void PrintLine(TextView text) {
  BufferUpdate update;
  WriteConsoleText(text);
  WriteChar(13);
  WriteChar(10);
  if (!FlushConsoleOutput()) RaiseWriteFailure();
}

void PrintText(TextView text) {
  BufferUpdate update;
  for (char16_t code : text) {
    auto byte = static_cast<unsigned char>(code & 0xFF);
    if (byte == 0) break;
    ConsoleOutput.push_back(byte);
    if (ConsoleOutput.size() >= ConsoleBufferSize && !FlushConsoleOutput(false)) return;
  }
  FlushConsoleOutput(false);
}

Text InputLine(TextView prompt) {
  Text line;
  if (!TryInputLine(prompt, line)) RaiseReadFailure();
  return line;
}

bool TryInputLine(TextView prompt, Text& line) {
  {
    BufferUpdate update;
    if (!PromptWrittenAhead) WriteConsoleText(prompt);
    PromptWrittenAhead = false;
    if (!FlushConsoleOutput()) RaiseWriteFailure();
  }
  // Waiting for the line is outside any BufferUpdate, so an ending signal
  // ends the process at once.
  line.clear();
  if (!FillConsoleInput()) return false;
  for (;;) {
    std::int32_t code = ReadChar();
    if (code == 0 || code == 10) {
      // A terminal echoes the typed line and its end.
      if (IsInteractive(ConsoleInputDescriptor)) ConsoleLineEnded = true;
      return true;
    }
    if (code != 13) line.push_back(static_cast<char16_t>(static_cast<std::uint32_t>(code) & 0xFFFF));
  }
}

void Delay(std::int32_t ms) {
  if (ms < 0) return;
  if (PausesDeferred) {
    DeferredPause = std::min<std::int64_t>(DeferredPause + ms, INT32_MAX);
    return;
  }
  SystemSleep(ms);
}

std::int32_t TakeDeferredPause() {
  const std::int64_t ms = std::min<std::int64_t>(DeferredPause + SystemTakeDeferredSleep(), INT32_MAX);
  DeferredPause = 0;
  return static_cast<std::int32_t>(ms);
}

void DeferPauses(bool on) { PausesDeferred = on; }

void EndProcess() {
  // Never closed: an ending signal from here on leaves the exit as it is.
  BufferUpdate ending;
  FlushOpenFiles();
  if (!FlushConsoleOutput()) RaiseWriteFailure();
  SystemExit(0);
}

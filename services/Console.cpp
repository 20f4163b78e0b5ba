// The console over POSIX descriptors, pauses and the normal end of the
// process.
//
// Standard output collects bytes in ConsoleOutput and every console service
// writes them out before it returns, inside a BufferUpdate, so the buffer is
// empty whenever an ending signal can end the process.
// Console input is read ahead in blocks into ConsoleInput.
#include "services/Console.h"

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <string>
#include <vector>

#include "services/Files.h"

int ConsoleInputDescriptor = 0;
int ConsoleOutputDescriptor = 1;

namespace {

constexpr std::size_t ConsoleBufferSize = 64 * 1024;

ByteBuffer ConsoleOutput;
ByteBuffer ConsoleInput;
std::size_t ConsoleInputStart = 0;

// Waits until a descriptor in non-blocking mode is ready again.
void WaitForDescriptor(int descriptor, short events) {
  pollfd entry{descriptor, events, 0};
  ::poll(&entry, 1, -1);
}

// Writes the collected bytes to standard output. False when standard output
// takes no byte; the bytes are dropped either way.
bool FlushConsoleOutput() {
  const unsigned char* data = ConsoleOutput.data();
  std::size_t left = ConsoleOutput.size();
  bool written = true;
  while (left > 0) {
    ssize_t count = ::write(ConsoleOutputDescriptor, data, left);
    if (count < 0 && errno == EINTR) continue;
    if (count < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      WaitForDescriptor(ConsoleOutputDescriptor, POLLOUT);
      continue;
    }
    if (count <= 0) {
      written = false;
      break;
    }
    data += count;
    left -= static_cast<std::size_t>(count);
  }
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

// The next byte of console input; the end of the input is a read failure.
unsigned char ReadConsoleByte() {
  while (ConsoleInputStart == ConsoleInput.size()) {
    ConsoleInput.resize(ConsoleBufferSize);
    ConsoleInputStart = 0;
    ssize_t got = ::read(ConsoleInputDescriptor, ConsoleInput.data(), ConsoleInput.size());
    if (got > 0) {
      ConsoleInput.resize(static_cast<std::size_t>(got));
      break;
    }
    ConsoleInput.clear();
    if (got < 0 && errno == EINTR) continue;
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      WaitForDescriptor(ConsoleInputDescriptor, POLLIN);
      continue;
    }
    RaiseReadFailure();
  }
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

// A standard descriptor that the process was started without keeps its
// number taken: a file opened later would otherwise get it, and console
// input would read that file, or a failure message be written into it.
// The stand-in refuses what the stream is for (standard input is open for
// writing only, the two outputs for reading only), so using it fails as
// using the closed descriptor would.
void ReserveClosedStandardDescriptors() {
  static const int standInModes[3] = {O_WRONLY, O_RDONLY, O_RDONLY};
  for (int descriptor = 0; descriptor <= 2; ++descriptor) {
    if (::fcntl(descriptor, F_GETFD) != -1 || errno != EBADF) continue;
    const int standIn = ::open("/dev/null", standInModes[descriptor]);
    if (standIn < 0) return;
    if (standIn != descriptor) {
      ::dup2(standIn, descriptor);
      ::close(standIn);
    }
  }
}

}  // namespace

void OpenConsole() {
  ReserveClosedStandardDescriptors();
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  ::sigaction(SIGPIPE, &ignore, nullptr);
  BufferUpdate update;
  ConsoleOutput.clear();
  ConsoleOutput.reserve(ConsoleBufferSize);
  ConsoleInput.clear();
  ConsoleInputStart = 0;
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
    if (ConsoleOutput.size() >= ConsoleBufferSize && !FlushConsoleOutput()) return;
  }
  FlushConsoleOutput();
}

Text InputLine(TextView prompt) {
  {
    BufferUpdate update;
    WriteConsoleText(prompt);
    if (!FlushConsoleOutput()) RaiseWriteFailure();
  }
  // Waiting for the line is outside any BufferUpdate, so an ending signal
  // ends the process at once.
  Text line;
  for (;;) {
    std::int32_t code = ReadChar();
    if (code == 0 || code == 10) return line;
    if (code != 13) line.push_back(static_cast<char16_t>(static_cast<std::uint32_t>(code) & 0xFFFF));
  }
}

void Delay(std::int32_t ms) {
  if (ms < 0) return;
  if (ms == 0) {
    ::sched_yield();
    return;
  }
  timespec left{ms / 1000, static_cast<long>(ms % 1000) * 1000000L};
  while (::nanosleep(&left, &left) != 0 && errno == EINTR) {
  }
}

void EndProcess() {
  // Never closed: an ending signal from here on leaves the exit as it is.
  BufferUpdate ending;
  FlushOpenFiles();
  if (!FlushConsoleOutput()) RaiseWriteFailure();
  ::_exit(0);
}

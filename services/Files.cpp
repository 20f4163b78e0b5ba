// Files: buffered read-only and write-only handles over the platform's
// files (services/Platform.h).
//
// A read handle keeps a window of the file in Buffer: Buffer[0] is the byte
// at BufferFilePos, BufferStart the next unread one, so Pos is always
// BufferFilePos + BufferStart and the descriptor's own offset stands at the
// end of the window. A write handle keeps its pending bytes in Buffer: they
// belong at BufferFilePos, where the descriptor's offset stands, so Pos is
// always BufferFilePos + Buffer.size().
#include "services/Files.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <csignal>
#include <limits>
#include <string>

#include "services/Platform.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

// How deep the process is in BufferUpdate regions, and an ending signal
// that arrived inside one (0 for none). Changed only by the main thread;
// the signal handler reads the depth and sets the signal.
volatile std::sig_atomic_t BufferUpdateDepth = 0;
volatile std::sig_atomic_t NotedEndSignal = 0;
volatile std::sig_atomic_t InterruptRequested = 0;

namespace {

constexpr std::size_t FileBufferSize = 64 * 1024;

// Every open handle, for FlushOpenFiles. Never destroyed, so handles that
// are destroyed late in the process's end can still leave it.
std::vector<FileHandle*>& OpenHandles() {
  static auto* handles = new std::vector<FileHandle*>();
  return *handles;
}

void RegisterHandle(FileHandle* handle) { OpenHandles().push_back(handle); }

void UnregisterHandle(FileHandle* handle) {
  auto& handles = OpenHandles();
  auto found = std::find(handles.begin(), handles.end(), handle);
  if (found != handles.end()) {
    *found = handles.back();
    handles.pop_back();
  }
}

// The path as the file system takes it: "\" becomes "/", each code its low
// 8 bits. Empty when the path cannot be handed over (empty, or holding a
// zero byte, which would cut it short).
std::string SystemPath(TextView path) {
  Text slashed(path);
  std::replace(slashed.begin(), slashed.end(), u'\\', u'/');
  std::string bytes = TextToBytes(slashed);
  if (bytes.find('\0') != std::string::npos) return std::string();
  return bytes;
}

// Writes all n bytes at the file's offset. False when a write takes no
// byte.
bool WriteAll(SystemFile file, const unsigned char* data, std::size_t n) { return SystemWrite(file, data, n); }

// Set while a stream failure is on its way out; its message.
const char* FailureMessage = nullptr;

[[noreturn]] void RaiseFailure(const char* message) {
  // Never closed: an ending signal from here on leaves the exit as it is.
  BufferUpdate ending;
  // A file that cannot be written out while a failure is being raised
  // raises a failure of its own; that one only finishes the exit.
  if (FailureMessage == nullptr) {
    FailureMessage = message;
    FlushOpenFiles();
  }
  WriteToStandardError(FailureMessage);
  HoldConsoleBeforeEarlyEnd();
  SystemExit(255);
}

// Writes out the pending bytes of a write handle. False when they cannot be
// written; they are dropped then, so that no later flush tries them again.
bool FlushWriteBuffer(FileHandle& handle) {
  if (!handle.ForWriting || handle.Descriptor < 0 || handle.Buffer.empty()) return true;
  bool written = WriteAll(handle.Descriptor, handle.Buffer.data(), handle.Buffer.size());
  handle.BufferFilePos += static_cast<std::int64_t>(handle.Buffer.size());
  handle.Buffer.clear();
  return written;
}

// Refills the window of a read handle whose window is used up. False at
// the end of the file (or when the file cannot be read).
bool FillReadBuffer(FileHandle& handle) {
  if (handle.InMemory) return false;  // the window holds every byte
  handle.BufferFilePos += static_cast<std::int64_t>(handle.Buffer.size());
  handle.BufferStart = 0;
  handle.Buffer.resize(FileBufferSize);
  const std::ptrdiff_t got = SystemRead(handle.Descriptor, handle.Buffer.data(), handle.Buffer.size());
  if (got <= 0) {
    handle.Buffer.clear();
    return false;
  }
  handle.Buffer.resize(static_cast<std::size_t>(got));
  return true;
}

bool CanRead(const FileHandle& handle) { return handle.Descriptor >= 0 && !handle.ForWriting; }

// Reads up to n bytes; how many came. 0 at the end of the file and on a
// handle that cannot be read.
std::size_t ReadSome(FileHandle& handle, unsigned char* out, std::size_t n) {
  if (!CanRead(handle) || n == 0) return 0;
  if (handle.BufferStart == handle.Buffer.size() && !FillReadBuffer(handle)) return 0;
  std::size_t count = std::min(n, handle.Buffer.size() - handle.BufferStart);
  std::copy_n(handle.Buffer.data() + handle.BufferStart, count, out);
  handle.BufferStart += count;
  handle.Pos += static_cast<std::int64_t>(count);
  return count;
}

// Reads exactly n bytes, or raises the read failure.
void ReadBytes(FileHandle& handle, unsigned char* out, std::size_t n) {
  while (n > 0) {
    std::size_t got = ReadSome(handle, out, n);
    if (got == 0) RaiseReadFailure();
    out += got;
    n -= got;
  }
}

// Takes n bytes for writing; false when the handle cannot be written
// (nothing is taken then). A pending buffer that cannot be written out is
// a write failure.
bool WriteSome(FileHandle& handle, const unsigned char* data, std::size_t n) {
  if (handle.Descriptor < 0 || !handle.ForWriting) return false;
  if (n == 0) return true;
  BufferUpdate update;
  if (handle.Buffer.size() + n > FileBufferSize) {
    if (!FlushWriteBuffer(handle)) RaiseWriteFailure();
  }
  if (n >= FileBufferSize) {
    if (!WriteAll(handle.Descriptor, data, n)) RaiseWriteFailure();
    handle.BufferFilePos += static_cast<std::int64_t>(n);
  } else {
    handle.Buffer.insert(handle.Buffer.end(), data, data + n);
  }
  handle.Pos += static_cast<std::int64_t>(n);
  handle.Size = std::max(handle.Size, handle.Pos);
  return true;
}

// Writes all n bytes, or raises the write failure.
void WriteBytes(FileHandle& handle, const unsigned char* data, std::size_t n) {
  if (n > 0 && !WriteSome(handle, data, n)) RaiseWriteFailure();
}

void WriteLittleEndian(FileHandle& handle, std::int32_t value, std::size_t width) {
  auto bits = static_cast<std::uint32_t>(value);
  unsigned char bytes[4];
  for (std::size_t i = 0; i < width; ++i) bytes[i] = static_cast<unsigned char>(bits >> (8 * i));
  WriteBytes(handle, bytes, width);
}

std::uint32_t ReadLittleEndian(FileHandle& handle, std::size_t width) {
  unsigned char bytes[4];
  ReadBytes(handle, bytes, width);
  std::uint32_t bits = 0;
  for (std::size_t i = 0; i < width; ++i) bits |= static_cast<std::uint32_t>(bytes[i]) << (8 * i);
  return bits;
}

FileRef MakeHandle(SystemFile descriptor, bool forWriting, std::int64_t size) {
  auto handle = std::make_unique<FileHandle>();
  handle->Descriptor = descriptor;
  handle->ForWriting = forWriting;
  handle->Size = size;
  handle->Buffer.reserve(FileBufferSize);
  BufferUpdate update;
  RegisterHandle(handle.get());
  return handle;
}

// Opens path for writing: emptied, or with exclusive only created.
FileRef OpenForWriting(TextView path, bool exclusive) {
  std::string systemPath = SystemPath(path);
  if (systemPath.empty()) return nullptr;
  const SystemFile file = SystemOpenWrite(systemPath, exclusive);
  if (file == NoSystemFile) return nullptr;
  return MakeHandle(file, true, 0);
}

}  // namespace

// Writes the pending bytes of every open write handle, from the signal
// handler: only the platform's write, and only when no BufferUpdate is
// open, so every buffer and the list of handles are whole. Nothing is
// cleared, since the process ends right after.
void WriteOutOpenFilesAtSignal() {
  for (const FileHandle* handle : OpenHandles()) {
    if (handle->ForWriting && handle->Descriptor >= 0 && !handle->Buffer.empty()) {
      WriteAll(handle->Descriptor, handle->Buffer.data(), handle->Buffer.size());
    }
  }
}

FileHandle::~FileHandle() { CloseFile(*this); }

FileRef OpenRead(TextView path) {
  std::string systemPath = SystemPath(path);
  if (systemPath.empty()) return nullptr;
  std::int64_t size = 0;
  const SystemFile file = SystemOpenRead(systemPath, size);
  if (file == NoSystemFile) return nullptr;
  return MakeHandle(file, false, size);
}

FileRef OpenWrite(TextView path) { return OpenForWriting(path, false); }

// The descriptor of a handle over bytes in memory: not -1, so the handle
// counts as open, and never handed to the system.
constexpr SystemFile InMemoryDescriptor = std::numeric_limits<SystemFile>::max();

FileRef OpenReadBytes(std::string_view bytes) {
  FileRef handle = MakeHandle(InMemoryDescriptor, false, static_cast<std::int64_t>(bytes.size()));
  handle->InMemory = true;
  handle->Buffer.assign(bytes.begin(), bytes.end());
  return handle;
}

FileRef OpenWriteNew(TextView path) { return OpenForWriting(path, true); }

FileRef OpenWriteDescriptor(SystemFile descriptor) {
  if (descriptor < 0) return nullptr;
  const SystemFile copy = SystemDuplicate(descriptor);
  if (copy == NoSystemFile) return nullptr;
  return MakeHandle(copy, true, 0);
}

void FlushFile(FileHandle& handle) {
  BufferUpdate update;
  if (!FlushWriteBuffer(handle)) RaiseWriteFailure();
}

std::string OpenFailureReason(TextView path) {
  if (path.empty()) return "empty file name";
  std::string systemPath = SystemPath(path);
  if (systemPath.empty()) return "not a valid file name";
  switch (SystemPathKind(systemPath)) {
    case PathKind::Missing:
      return SystemFailureReason();
    case PathKind::Directory:
      return "is a directory";
    case PathKind::Other:
      return "not a regular file";
    case PathKind::Regular:
      break;
  }
  if (!SystemMayRead(systemPath)) return SystemFailureReason();
  return "cannot be opened";
}

FileKind KindOfFile(TextView path) {
  if (std::find_if(path.begin(), path.end(), [](char16_t code) { return code == u'<' || code == u'>'; }) !=
      path.end()) {
    return FileKind::Other;
  }
  std::string systemPath = SystemPath(path);
  if (systemPath.empty()) return FileKind::Other;
  switch (SystemPathKind(systemPath)) {
    case PathKind::Regular:
      return FileKind::Regular;
    case PathKind::Directory:
      return FileKind::Directory;
    default:
      return FileKind::Other;
  }
}

void CloseFile(FileHandle& handle) {
  if (handle.Descriptor < 0) return;
  BufferUpdate update;
  bool written = FlushWriteBuffer(handle);
  SystemFile descriptor = handle.Descriptor;
  bool forWriting = handle.ForWriting;
  const bool inMemory = handle.InMemory;
  UnregisterHandle(&handle);
  handle.Descriptor = -1;
  handle.InMemory = false;
  handle.Pos = 0;
  handle.Size = 0;
  handle.Buffer.clear();
  handle.Buffer.shrink_to_fit();
  handle.BufferStart = 0;
  handle.BufferFilePos = 0;
  // A failing close of a written file may be the first report of a lost
  // write.
  if (!inMemory && !SystemClose(descriptor) && forWriting) written = false;
  if (!written) RaiseWriteFailure();
}

int Eof(const FileHandle& handle) { return handle.Pos == handle.Size ? 1 : 0; }

std::int64_t Seek(FileHandle& handle, std::int64_t p) {
  if (handle.Descriptor < 0 || p < 0 || p == handle.Pos) return handle.Pos;
  BufferUpdate update;
  if (!handle.ForWriting) {
    // Inside the window: no need to ask the file system.
    std::int64_t windowEnd = handle.BufferFilePos + static_cast<std::int64_t>(handle.Buffer.size());
    if (p >= handle.BufferFilePos && p <= windowEnd) {
      handle.BufferStart = static_cast<std::size_t>(p - handle.BufferFilePos);
      handle.Pos = p;
      return p;
    }
    if (handle.InMemory) {
      // Past the bytes, as past a file's end: nothing more to read.
      handle.BufferStart = handle.Buffer.size();
      handle.Pos = p;
      return p;
    }
  } else if (!FlushWriteBuffer(handle)) {
    RaiseWriteFailure();
  }
  const std::int64_t reached = SystemSeek(handle.Descriptor, p);
  if (reached < 0) {
    // The descriptor stays where it was, at the end of the window or of
    // the written bytes, which the handle still describes.
    return handle.Pos;
  }
  handle.Buffer.clear();
  handle.BufferStart = 0;
  handle.BufferFilePos = reached;
  handle.Pos = reached;
  return handle.Pos;
}

Text ReadLine(FileHandle& handle) {
  Text line;
  ReadLineInto(handle, line);
  return line;
}

namespace {

// The end of the run of plain bytes from from on: the index of the first
// LF, CR or zero byte, or size. Sixteen bytes a step where the processor
// allows it: measured with callgrind, assembly takes 15% fewer host
// instructions on ordinary sources and on one long line, 10% fewer on
// sources of labels, than with the byte loop alone.
std::size_t PlainRunEnd(const unsigned char* bytes, std::size_t from, std::size_t size) {
  std::size_t i = from;
#if defined(__SSE2__)
  const __m128i lineFeed = _mm_set1_epi8(10);
  const __m128i carriageReturn = _mm_set1_epi8(13);
  const __m128i zero = _mm_setzero_si128();
  for (; i + 16 <= size; i += 16) {
    const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + i));
    const __m128i found = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(chunk, lineFeed), _mm_cmpeq_epi8(chunk, carriageReturn)),
                                       _mm_cmpeq_epi8(chunk, zero));
    const unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(found));
    if (mask != 0) return i + static_cast<std::size_t>(std::countr_zero(mask));
  }
#endif
  while (i < size && bytes[i] != 10 && bytes[i] != 0 && bytes[i] != 13) ++i;
  return i;
}

}  // namespace

void ReadLineInto(FileHandle& handle, Text& line) {
  line.clear();
  if (!CanRead(handle)) return;
  for (;;) {
    if (handle.BufferStart == handle.Buffer.size() && !FillReadBuffer(handle)) return;
    const unsigned char* bytes = handle.Buffer.data() + handle.BufferStart;
    std::size_t available = handle.Buffer.size() - handle.BufferStart;
    // Runs of plain bytes are appended whole; a CR is skipped, and LF or a
    // zero byte ends the line.
    std::size_t i = 0;
    bool ended = false;
    while (i < available) {
      const std::size_t run = PlainRunEnd(bytes, i, available);
      // Widened in place: appending the byte range directly would build a
      // temporary text first.
      const std::size_t length = line.size();
      line.resize(length + (run - i));
      std::copy(bytes + i, bytes + run, line.begin() + static_cast<std::ptrdiff_t>(length));
      i = run;
      if (i == available) break;
      if (bytes[i] != 13) {
        ended = true;
        break;
      }
      ++i;
    }
    std::size_t consumed = ended ? i + 1 : i;
    handle.BufferStart += consumed;
    handle.Pos += static_cast<std::int64_t>(consumed);
    if (ended) return;
  }
}

int WriteLine(FileHandle& handle, TextView text) {
  std::string bytes = TextToBytes(text);
  if (!WriteSome(handle, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size())) return 0;
  static const unsigned char lineEnd[2] = {13, 10};
  return WriteSome(handle, lineEnd, 2) ? 1 : 0;
}

void WriteString(FileHandle& handle, TextView text) { WriteByteString(handle, TextToBytes(text)); }

void WriteByteString(FileHandle& handle, std::string_view bytes) {
  WriteBytes(handle, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
}

std::int32_t ReadByte(FileHandle& handle) { return static_cast<std::int32_t>(ReadLittleEndian(handle, 1)); }

std::int32_t ReadShort(FileHandle& handle) { return static_cast<std::int32_t>(ReadLittleEndian(handle, 2)); }

std::int32_t ReadInt(FileHandle& handle) { return static_cast<std::int32_t>(ReadLittleEndian(handle, 4)); }

void WriteByte(FileHandle& handle, std::int32_t value) { WriteLittleEndian(handle, value, 1); }

void WriteShort(FileHandle& handle, std::int32_t value) { WriteLittleEndian(handle, value, 2); }

void WriteInt(FileHandle& handle, std::int32_t value) { WriteLittleEndian(handle, value, 4); }

void FlushOpenFiles() {
  BufferUpdate update;
  // Every handle gets its turn even when an earlier one fails.
  bool written = true;
  for (FileHandle* handle : OpenHandles()) {
    if (!FlushWriteBuffer(*handle)) written = false;
  }
  if (!written) RaiseWriteFailure();
}

BufferUpdate::BufferUpdate() noexcept {
  BufferUpdateDepth = BufferUpdateDepth + 1;
  // The compiler keeps the buffer changes after this point and before the
  // matching one below; the handler runs on this thread, so no more is
  // needed.
  std::atomic_signal_fence(std::memory_order_seq_cst);
}

BufferUpdate::~BufferUpdate() {
  std::atomic_signal_fence(std::memory_order_seq_cst);
  BufferUpdateDepth = BufferUpdateDepth - 1;
  // A signal that arrives between these two lines finds the depth 0 and
  // ends the process itself.
  if (BufferUpdateDepth == 0 && NotedEndSignal != 0) SystemEndBySignal(NotedEndSignal);
}

void CatchEndSignals() { SystemCatchEndSignals(); }

void CatchInterrupts() { SystemCatchInterrupts(); }

void ResetFileRunState() {
  FailureMessage = nullptr;
  NotedEndSignal = 0;
  InterruptRequested = 0;
  BufferUpdateDepth = 0;
}

bool TakeInterrupt() {
  if (InterruptRequested == 0) return false;
  InterruptRequested = 0;
  return true;
}

void WriteToStandardError(std::string_view bytes) { ::WriteStandardError(bytes.data(), bytes.size()); }

void RaiseReadFailure() { RaiseFailure("Error reading from stream"); }

void RaiseWriteFailure() { RaiseFailure("Error writing to stream"); }

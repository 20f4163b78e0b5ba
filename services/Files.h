// Files: open, close, lines, strings and little-endian binary values.
//
// A FileHandle is read-only (OpenRead) or write-only (OpenWrite), never
// both, and reads and writes through a buffer of its own. "None" is a null
// pointer: OpenRead and OpenWrite give it, and print nothing, when the
// operating system refuses. Every "\" in a path counts as "/".
//
// Pos and Size are byte counts: Size is the file's length when it was
// opened, raised by writes that end beyond it. Every open handle is known
// to the process, so a stream failure, the normal end or an ending signal
// writes out its buffered bytes first; a handle that is destroyed without
// CloseFile is closed as by CloseFile.
//
// Ending by a signal: after CatchEndSignals, SIGINT, SIGTERM and SIGHUP
// (or a console's own interrupt and close events, services/Platform.h)
// write out the buffered bytes of every open write handle and then end the
// process as the signal's default action does (a shell sees 130 after
// Ctrl-C). The handler never writes out a buffer that is half changed:
// every change to a write handle's buffer, to the list of open handles and
// to the console's output buffer happens inside a BufferUpdate, and a
// signal that arrives inside one is only noted; the process then ends as
// the outermost BufferUpdate closes. No BufferUpdate waits for anything
// but a write, so the process still ends at once while it sleeps or waits
// for console input.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <new>
#include <utility>
#include <vector>

#include "services/Platform.h"
#include "services/Text.h"

// A byte buffer whose resize does not zero the new bytes: buffers are
// grown to their full size right before read() fills them, and zeroing
// 64 KiB first would touch every page of it for nothing.
template <typename T>
struct UninitialisedAllocator : std::allocator<T> {
  template <typename U>
  struct rebind {
    using other = UninitialisedAllocator<U>;
  };
  UninitialisedAllocator() = default;
  template <typename U>
  UninitialisedAllocator(const UninitialisedAllocator<U>&) noexcept {}
  template <typename U>
  void construct(U* p) noexcept {
    ::new (static_cast<void*>(p)) U;
  }
  template <typename U, typename... Args>
  void construct(U* p, Args&&... args) {
    ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
  }
};
using ByteBuffer = std::vector<unsigned char, UninitialisedAllocator<unsigned char>>;

struct FileHandle {
  SystemFile Descriptor = -1;     // the platform's file; -1 once closed
  bool ForWriting = false;        // write-only, else read-only
  std::int64_t Pos = 0;           // byte offset of the next read or write
  std::int64_t Size = 0;          // length as the handle knows it
  ByteBuffer Buffer;              // read-ahead or pending writes
  std::size_t BufferStart = 0;    // read handles: next unread byte in Buffer
  std::int64_t BufferFilePos = 0; // file offset of Buffer[0]
  bool InMemory = false;          // read handles over bytes in memory (OpenReadBytes):
                                  // Buffer holds them all, no system file behind
  ~FileHandle();
};

using FileRef = std::unique_ptr<FileHandle>;

FileRef OpenRead(TextView path);
FileRef OpenWrite(TextView path);

// A read handle over a copy of bytes held in memory, read by the same rules
// as a file (lines, values, Seek, Eof); the process's ends write nothing of
// it. Never none.
FileRef OpenReadBytes(std::string_view bytes);

// Why OpenRead gives none for path, in words for a message: "empty file
// name", the system's reason ("No such file or directory"), "is a
// directory", "not a regular file", or "cannot be opened".
std::string OpenFailureReason(TextView path);

// What is at path: a regular file, a directory, or anything else (a
// missing path, a device, and any path holding "<" or ">"). "\" counts as
// "/".
enum class FileKind { Other, Regular, Directory };
FileKind KindOfFile(TextView path);

// As OpenWrite, but only when nothing exists at path yet (create-exclusive):
// none when a file, folder or link is there already, so of two processes
// that both try to create one file, exactly one gets it.
FileRef OpenWriteNew(TextView path);

// Writes out buffered bytes (a write failure if they cannot be written),
// closes the file and sets Pos and Size to 0. Does nothing when closed.
void CloseFile(FileHandle& handle);

// 1 when Pos equals Size, else 0.
int Eof(const FileHandle& handle);

// Moves to byte p from the start; a negative p is refused and the handle
// stays where it was. Returns the position reached.
std::int64_t Seek(FileHandle& handle, std::int64_t p);

// The next line: LF or a zero byte ends it (and is consumed), CR is dropped
// anywhere, each other byte is one character. Empty at the end of the file;
// never fails.
Text ReadLine(FileHandle& handle);

// ReadLine into line, replacing what it held but keeping its storage, so a
// reader of many lines (or of one long line twice) allocates only when a
// line is longer than any before it.
void ReadLineInto(FileHandle& handle, Text& line);

// The low 8 bits of each code, then CR LF (not after a short first write).
// 1 when both writes were complete, else 0.
int WriteLine(FileHandle& handle, TextView text);

// The low 8 bits of each code, no line end; a write failure when not written.
void WriteString(FileHandle& handle, TextView text);

// The bytes as they are, no line end; a write failure when not written.
void WriteByteString(FileHandle& handle, std::string_view bytes);

// Little-endian values; a read failure when fewer bytes are left than the
// value needs (or on a write-only handle), a write failure when a write
// cannot be done (or on a read-only handle). ReadByte and ReadShort give
// values without sign, ReadInt a signed 32-bit value.
std::int32_t ReadByte(FileHandle& handle);
std::int32_t ReadShort(FileHandle& handle);
std::int32_t ReadInt(FileHandle& handle);
void WriteByte(FileHandle& handle, std::int32_t value);
void WriteShort(FileHandle& handle, std::int32_t value);
void WriteInt(FileHandle& handle, std::int32_t value);

// A write handle over a copy of an open stream (a tool's standard output or
// standard error: StandardOutput, StandardError), buffered and written out
// at every end of the process like a file; none when the stream is not
// open. Closing the handle leaves the stream itself open.
FileRef OpenWriteDescriptor(SystemFile descriptor);

// Writes out the handle's buffered bytes; a write failure when they cannot
// be written.
void FlushFile(FileHandle& handle);

// Writes out the buffered bytes of every open write handle; a write failure
// when one cannot be written. Used by the normal end and the stream failures.
void FlushOpenFiles();

// The two stream failures: the message ("Error reading from stream" or
// "Error writing to stream") on standard error with no line end, after the
// buffered bytes of every open file have reached the disk; then the process
// ends with status -1 (255).
[[noreturn]] void RaiseReadFailure();
[[noreturn]] void RaiseWriteFailure();

// The bytes on standard error, unbuffered; nothing when it takes none.
void WriteToStandardError(std::string_view bytes);

// SIGINT, SIGTERM and SIGHUP (or their console counterparts) write out open
// files and end the process as their default action does. A signal that was ignored when the process
// started (nohup, a background job) stays ignored. Called once by a program
// that runs machine programs; SIGPIPE is the console's business.
void CatchEndSignals();

// For an interactive front end (a debugger), after CatchEndSignals: an
// interrupt (Ctrl-C) no longer ends the process but is noted, and
// TakeInterrupt answers whether one came since it last asked.
void CatchInterrupts();
bool TakeInterrupt();

// Puts the state of one run back to its start-up value: no stream failure
// on its way out, no signal or interrupt noted, no BufferUpdate open (a
// host whose exit unwinds without running destructors, such as a web page,
// leaves them open). Open handles stay open: their owners close them.
void ResetFileRunState();

// A region in which buffers that an ending signal writes out are changed.
// Regions nest; the process ends for a noted signal when the outermost one
// closes. A region that is never closed (the process ends inside it) keeps
// signals from changing how it ends.
struct BufferUpdate {
  BufferUpdate() noexcept;
  ~BufferUpdate();
  BufferUpdate(const BufferUpdate&) = delete;
  BufferUpdate& operator=(const BufferUpdate&) = delete;
};

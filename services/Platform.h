// Platform: the operating-system calls under the services, one backend per
// system (PlatformPosix.cpp, PlatformWindows.cpp), exactly one of which is
// compiled. Buffering, UTF-8, line scanning and stream failures are the
// shared services' business (Files, Console, LargeBlocks); a backend only
// moves bytes, answers questions about paths and ends the process.
//
// Files are SystemFile values, descriptors as the C library numbers them on
// every system: -1 (NoSystemFile) is none; 0, 1 and 2 are standard input,
// output and error, anything else is what an open call (or a test's own
// open) returned. A backend whose system has handles of another kind keeps
// one behind each descriptor. Paths are bytes with "/" between names, as the files
// service builds them: a backend whose file system takes other names (UTF-16)
// reads the bytes as UTF-8.
//
// A failing call keeps the reason; SystemFailureReason gives it in the
// same words on every system ("No such file or directory", "Permission
// denied"), for messages.
#pragma once

#include <csignal>
#include <cstddef>
#include <cstdint>
#include <string>

using SystemFile = std::intptr_t;
inline constexpr SystemFile NoSystemFile = -1;
inline constexpr SystemFile StandardInput = 0;
inline constexpr SystemFile StandardOutput = 1;
inline constexpr SystemFile StandardError = 2;

// The process's arguments as bytes: main's own where the system passes
// bytes, else the system's (UTF-16) arguments in UTF-8, in an array that
// lives as long as the process. argc becomes their count.
char** ProgramArguments(int& argc, char** argv);

// Opens a regular file for reading, never blocking on a FIFO or device in
// its place (refused). size gets its length. NoSystemFile when refused.
SystemFile SystemOpenRead(const std::string& path, std::int64_t& size);

// Opens for writing: created or emptied, or with exclusive true only
// created (refused when anything is there already). Never waits for a
// reader of a FIFO. NoSystemFile when refused.
SystemFile SystemOpenWrite(const std::string& path, bool exclusive);

// A file that takes every write and keeps nothing (the null device).
// NoSystemFile when there is none.
SystemFile SystemOpenNowhere();

// A second file for the same open stream (standard output or error), so
// that closing it leaves the stream open. NoSystemFile when the stream is
// not open.
SystemFile SystemDuplicate(SystemFile file);

// Reads up to n bytes: how many came, 0 at the end, -1 on failure.
std::ptrdiff_t SystemRead(SystemFile file, void* data, std::size_t n);

// Writes all n bytes (waiting while a non-blocking stream is full). False
// when the file takes no more.
bool SystemWrite(SystemFile file, const void* data, std::size_t n);

// Moves to byte p from the start: the position reached, or -1.
std::int64_t SystemSeek(SystemFile file, std::int64_t p);

// Closes the file; false when the system reports that written bytes may be
// lost.
bool SystemClose(SystemFile file);

enum class PathKind { Missing, Regular, Directory, Other };

// What is at path (a link counts as what it leads to).
PathKind SystemPathKind(const std::string& path);

// True when a regular file at path may be read by this process.
bool SystemMayRead(const std::string& path);

// The reason of the last failing call, in words.
std::string SystemFailureReason();

// Sets the standard streams up for the services: a standard stream that is
// closed gets a stand-in that fails every use (so no file opened later
// takes its place), a write to a closed pipe is a failed write and not the
// process's end, and every stream moves bytes unchanged (binary).
void PrepareStandardStreams();

// Console streams: standard input and output, or a file a test put in
// their place. When the stream is an interactive console whose characters
// are not bytes, the backend converts: ConsoleWrite takes UTF-8 (utf8 true)
// or one character per byte (utf8 false), ConsoleRead gives UTF-8.
// Elsewhere both move bytes as they are. ConsoleRead answers as SystemRead.
bool ConsoleWrite(SystemFile file, const unsigned char* data, std::size_t n, bool utf8);
std::ptrdiff_t ConsoleRead(SystemFile file, unsigned char* data, std::size_t n);

// True when the stream is an interactive console or terminal.
bool IsInteractive(SystemFile file);

// Standard error, unbuffered; nothing when it takes none.
void WriteStandardError(const void* data, std::size_t n);

// Sleeps ms milliseconds; 0 gives up the processor once. A backend whose
// host cannot block (a web page) only adds ms to a total that
// SystemTakeDeferredSleep hands over (and clears), for the host to wait;
// elsewhere that total is always 0.
void SystemSleep(std::int32_t ms);
std::int32_t SystemTakeDeferredSleep();

// Waits up to ms milliseconds (a negative ms: without end) until file has
// bytes to read or has ended: 1 then, 0 when the time ran out first, -1
// when an interrupt came first (InterruptRequested is set). With
// NoSystemFile it only waits for the time or an interrupt. A backend whose
// host cannot block answers 1 at once.
int SystemWaitReadable(SystemFile file, std::int32_t ms);

// Ends the process at once with status: no destructors, no buffers.
[[noreturn]] void SystemExit(int status);

// Before an early end (a source that cannot be opened, a stream failure):
// when the process is the only one of its console window, which closes with
// it (started by a double click), waits for Enter so that the user can read
// why. Elsewhere returns at once.
void HoldConsoleBeforeEarlyEnd();

// Large blocks: length bytes (a multiple of alignment, a power of two), at
// an address that is a multiple of alignment, zero on first use, backed by
// the largest pages the system gives without privileges. nullptr when
// refused. SystemUnmapBlock gives back a whole block.
void* SystemMapBlock(std::size_t length, std::size_t alignment);
void SystemUnmapBlock(void* block, std::size_t length);

// Asks for large pages under an existing static block (advice only).
void SystemAdviseLargePages(void* block, std::size_t length);

// The largest alignment a static object may ask for on this system.
#if defined(_WIN32) || defined(__EMSCRIPTEN__)
inline constexpr std::size_t LargestStaticAlignment = 4096;
#else
inline constexpr std::size_t LargestStaticAlignment = std::size_t{2} << 20;
#endif

// Ending signals (interrupt, terminate, hang-up; on a console without
// signals, Ctrl-C, Ctrl-Break and closing its window). After
// SystemCatchEndSignals, one arriving while BufferUpdateDepth is 0 calls
// WriteOutOpenFilesAtSignal and ends the process as the signal would have;
// inside a BufferUpdate it is only noted in NotedEndSignal, and the files
// service calls SystemEndBySignal when the outermost region closes. An
// ending signal that the process started with ignored stays ignored.
extern volatile std::sig_atomic_t BufferUpdateDepth;
extern volatile std::sig_atomic_t NotedEndSignal;

// Interrupts as requests, for an interactive front end: after
// SystemCatchInterrupts, an interrupt (SIGINT; on a console without
// signals, Ctrl-C) only sets InterruptRequested, and the front end stops
// what it runs when it finds it set. The other ending signals still end
// the process. An interrupt ignored at start stays ignored.
extern volatile std::sig_atomic_t InterruptRequested;
void SystemCatchInterrupts();
void WriteOutOpenFilesAtSignal();  // the files service's, in Files.cpp
void SystemCatchEndSignals();
[[noreturn]] void SystemEndBySignal(int signal);

// Memory for generated machine code, never writable and executable at
// once: SystemMapCode gives length bytes, readable and writable (nullptr
// when the system has none to give); SystemProtectCode makes such a block
// readable and executable, no longer writable (false when it cannot), and
// SystemUnprotectCode makes pages of such a block readable and writable
// again, no longer executable, so that more code can be written there;
// SystemUnmapCode gives a block back.
void* SystemMapCode(std::size_t length);
bool SystemProtectCode(void* block, std::size_t length);
bool SystemUnprotectCode(void* block, std::size_t length);
void SystemUnmapCode(void* block, std::size_t length);

#if defined(__EMSCRIPTEN__)
// Generated WebAssembly code, for a WebAssembly host: the module of length
// bytes (importing the module's memory as env.memory and its function
// table as env.table, exporting one function "f") compiled and
// instantiated, its function put in the
// module's function table, at index reuse when that is not 0 (an entry
// given out before and no longer called) or at a new index. Answers the
// index, which a function pointer of the function's type calls; 0 when the
// host cannot compile or place it.
int SystemInstallFunction(const unsigned char* module, std::size_t length, int reuse);
#endif

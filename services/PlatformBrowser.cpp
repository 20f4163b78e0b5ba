// Platform for a WebAssembly host: a web page, or node running the
// programs. Files go through the C library to the host's file system (kept
// in memory in a page, the real one under node: PlatformPosixFiles.cpp).
// Everything the host must do itself goes through the functions it puts on
// the module object (web/module-post.js):
//
//   hostWrite(stream, bytes)   console output and standard error (1, 2);
//                              false when the stream takes no more
//   hostRead(stream, n)        up to n bytes of console input, an empty
//                              array at its end (a page feeds its lines
//                              through FeedConsoleInput and never reads)
//   hostExit(status)           the end of the run: throws, so that the
//                              call into the module ends at once; the host
//                              catches it and reports the status
//
// Generated code (SystemInstallFunction) is compiled with the engine's own
// WebAssembly.Module, on the module's memory and function table.
//
// Nothing here waits: a pause is left to the host's timer
// (SystemTakeDeferredSleep), large blocks come from the ordinary allocator
// (the host's memory cannot give back part of a mapping), and there are no
// signals: a host stops a run between two slices.
#include <emscripten.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "services/Platform.h"

namespace {

std::int64_t DeferredSleep = 0;

}  // namespace

// clang-format off
EM_JS(int, HostWrite, (int stream, const unsigned char* data, std::size_t n), {
  return Module.hostWrite(stream, HEAPU8.slice(data, data + n)) ? 1 : 0;
});
EM_JS(int, HostRead, (int stream, unsigned char* data, std::size_t n), {
  const bytes = Module.hostRead(stream, n);
  HEAPU8.set(bytes.subarray(0, n), data);
  return Math.min(bytes.length, n);
});
EM_JS(void, HostExit, (int status), {
  Module.hostExit(status);
});
EM_JS(int, HostInstallFunction, (const unsigned char* bytes, std::size_t n, int reuse), {
  try {
    const module = new WebAssembly.Module(HEAPU8.slice(bytes, bytes + n));
    const instance = new WebAssembly.Instance(module, {env: {memory: wasmMemory, table: wasmTable}});
    let index = reuse;
    if (index === 0) {
      index = wasmTable.length;
      wasmTable.grow(1);
    }
    wasmTable.set(index, instance.exports.f);
    return index;
  } catch (error) {
    return 0;
  }
});
// clang-format on

void PrepareStandardStreams() {}

int SystemInstallFunction(const unsigned char* module, std::size_t length, int reuse) {
  return HostInstallFunction(module, length, reuse);
}

bool ConsoleWrite(SystemFile file, const unsigned char* data, std::size_t n, bool) {
  return n == 0 || HostWrite(static_cast<int>(file), data, n) != 0;
}

std::ptrdiff_t ConsoleRead(SystemFile file, unsigned char* data, std::size_t n) {
  return HostRead(static_cast<int>(file), data, n);
}

bool IsInteractive(SystemFile) { return false; }

void WriteStandardError(const void* data, std::size_t n) {
  if (n != 0) HostWrite(static_cast<int>(StandardError), static_cast<const unsigned char*>(data), n);
}

void SystemSleep(std::int32_t ms) {
  if (ms > 0) DeferredSleep = std::min<std::int64_t>(DeferredSleep + ms, INT32_MAX);
}

std::int32_t SystemTakeDeferredSleep() {
  const auto ms = static_cast<std::int32_t>(DeferredSleep);
  DeferredSleep = 0;
  return ms;
}

int SystemWaitReadable(SystemFile, std::int32_t) { return 1; }

void SystemExit(int status) {
  HostExit(status);
  std::abort();  // not reached: the host's exit throws
}

void HoldConsoleBeforeEarlyEnd() {}

void* SystemMapBlock(std::size_t length, std::size_t alignment) {
  void* block = std::aligned_alloc(alignment, length);
  if (block != nullptr) std::memset(block, 0, length);
  return block;
}

void SystemUnmapBlock(void* block, std::size_t) { std::free(block); }

void SystemAdviseLargePages(void*, std::size_t) {}

void SystemCatchEndSignals() {}

void SystemCatchInterrupts() {}

void SystemEndBySignal(int signal) {
  WriteOutOpenFilesAtSignal();
  SystemExit(128 + signal);
}

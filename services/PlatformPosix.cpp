// Platform over POSIX descriptors, signals and mmap (Linux and its kin).
// SystemFile values are descriptors, so 0, 1 and 2 are the standard streams
// as they are.
#include "services/Platform.h"

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>

namespace {

constexpr int EndSignals[] = {SIGINT, SIGTERM, SIGHUP};

void OnInterrupt(int) { InterruptRequested = 1; }

void OnEndSignal(int signal) {
  if (BufferUpdateDepth != 0) {
    NotedEndSignal = signal;
    return;
  }
  SystemEndBySignal(signal);
}

}  // namespace

void PrepareStandardStreams() {
  // A standard descriptor that the process was started without keeps its
  // number taken: a file opened later would otherwise get it, and console
  // input would read that file, or a failure message be written into it.
  // The stand-in refuses what the stream is for (standard input is open for
  // writing only, the two outputs for reading only), so using it fails as
  // using the closed descriptor would.
  static const int standInModes[3] = {O_WRONLY, O_RDONLY, O_RDONLY};
  for (int descriptor = 0; descriptor <= 2; ++descriptor) {
    if (::fcntl(descriptor, F_GETFD) != -1 || errno != EBADF) continue;
    const int standIn = ::open("/dev/null", standInModes[descriptor]);
    if (standIn < 0) break;
    if (standIn != descriptor) {
      ::dup2(standIn, descriptor);
      ::close(standIn);
    }
  }
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  ::sigaction(SIGPIPE, &ignore, nullptr);
}

bool ConsoleWrite(SystemFile file, const unsigned char* data, std::size_t n, bool) {
  return SystemWrite(file, data, n);
}

std::ptrdiff_t ConsoleRead(SystemFile file, unsigned char* data, std::size_t n) { return SystemRead(file, data, n); }

bool IsInteractive(SystemFile file) { return ::isatty(static_cast<int>(file)) == 1; }

void WriteStandardError(const void* data, std::size_t n) { SystemWrite(StandardError, data, n); }

void SystemSleep(std::int32_t ms) {
  if (ms <= 0) {
    ::sched_yield();
    return;
  }
  timespec left{ms / 1000, static_cast<long>(ms % 1000) * 1000000L};
  while (::nanosleep(&left, &left) != 0 && errno == EINTR) {
  }
}

std::int32_t SystemTakeDeferredSleep() { return 0; }

int SystemWaitReadable(SystemFile file, std::int32_t ms) {
  // poll is never restarted after a signal handler, whatever SA_RESTART
  // says, so an interrupt ends the wait.
  timespec start{};
  ::clock_gettime(CLOCK_MONOTONIC, &start);
  for (;;) {
    if (InterruptRequested != 0) return -1;
    int left = -1;
    if (ms >= 0) {
      timespec now{};
      ::clock_gettime(CLOCK_MONOTONIC, &now);
      const std::int64_t spent = (now.tv_sec - start.tv_sec) * 1000 + (now.tv_nsec - start.tv_nsec) / 1000000;
      left = spent >= ms ? 0 : static_cast<int>(ms - spent);  // 0: one look
    }
    pollfd entry{static_cast<int>(file), POLLIN, 0};
    const int ready = ::poll(&entry, file == NoSystemFile ? 0 : 1, left);
    if (ready > 0) return 1;
    if (ready == 0) return 0;
    // Any other failure is for the read that follows to report.
    if (errno != EINTR) return 1;
  }
}

void SystemExit(int status) { ::_exit(status); }

void HoldConsoleBeforeEarlyEnd() {
  // A terminal outlives the programs run in it.
}

void* SystemMapBlock(std::size_t length, std::size_t alignment) {
  // A larger mapping is asked for and its unaligned ends are given back.
  const std::size_t request = length + alignment;
  if (request < length) return nullptr;
  void* mapped = ::mmap(nullptr, request, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mapped == MAP_FAILED) return nullptr;
  const auto start = reinterpret_cast<std::uintptr_t>(mapped);
  const std::uintptr_t aligned = (start + (alignment - 1)) & ~(std::uintptr_t{alignment} - 1);
  const std::size_t head = aligned - start;
  const std::size_t tail = request - head - length;
  if (head != 0) ::munmap(mapped, head);
  if (tail != 0) ::munmap(reinterpret_cast<void*>(aligned + length), tail);
  void* block = reinterpret_cast<void*>(aligned);
  SystemAdviseLargePages(block, length);
  return block;
}

void SystemUnmapBlock(void* block, std::size_t length) { ::munmap(block, length); }

void SystemAdviseLargePages([[maybe_unused]] void* block, [[maybe_unused]] std::size_t length) {
#ifdef MADV_HUGEPAGE
  ::madvise(block, length, MADV_HUGEPAGE);
#endif
}

void SystemCatchEndSignals() {
  struct sigaction catching {};
  catching.sa_handler = OnEndSignal;
  sigemptyset(&catching.sa_mask);
  for (int s : EndSignals) sigaddset(&catching.sa_mask, s);
  catching.sa_flags = SA_RESTART;
  for (int s : EndSignals) {
    struct sigaction before {};
    if (::sigaction(s, nullptr, &before) == 0 && before.sa_handler == SIG_IGN) continue;
    ::sigaction(s, &catching, nullptr);
  }
}

void SystemCatchInterrupts() {
  struct sigaction before {};
  if (::sigaction(SIGINT, nullptr, &before) == 0 && before.sa_handler == SIG_IGN) return;
  struct sigaction noting {};
  noting.sa_handler = OnInterrupt;
  sigemptyset(&noting.sa_mask);
  noting.sa_flags = SA_RESTART;
  ::sigaction(SIGINT, &noting, nullptr);
}

// Writes out open files, then ends the process by the signal's default
// action, with every ending signal blocked until then so that no second
// one starts the write-out again.
void SystemEndBySignal(int signal) {
  sigset_t ending;
  sigemptyset(&ending);
  for (int s : EndSignals) sigaddset(&ending, s);
  ::sigprocmask(SIG_BLOCK, &ending, nullptr);
  WriteOutOpenFilesAtSignal();
  struct sigaction fallBack {};
  fallBack.sa_handler = SIG_DFL;
  sigemptyset(&fallBack.sa_mask);
  ::sigaction(signal, &fallBack, nullptr);
  ::raise(signal);  // pending until unblocked below
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, signal);
  ::sigprocmask(SIG_UNBLOCK, &only, nullptr);
  ::_exit(128 + signal);  // not reached: the default action ends the process
}

void* SystemMapCode(std::size_t length) {
  void* block = ::mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  return block == MAP_FAILED ? nullptr : block;
}
bool SystemProtectCode(void* block, std::size_t length) {
  return ::mprotect(block, length, PROT_READ | PROT_EXEC) == 0;
}
bool SystemUnprotectCode(void* block, std::size_t length) {
  return ::mprotect(block, length, PROT_READ | PROT_WRITE) == 0;
}
void SystemUnmapCode(void* block, std::size_t length) { ::munmap(block, length); }

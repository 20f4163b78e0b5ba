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

// The errno of the last failing call, for SystemFailureReason.
int LastError = 0;

int Fail() {
  LastError = errno;
  return -1;
}

constexpr int EndSignals[] = {SIGINT, SIGTERM, SIGHUP};

// Waits until a descriptor in non-blocking mode is ready again.
void WaitForDescriptor(int descriptor, short events) {
  pollfd entry{descriptor, events, 0};
  ::poll(&entry, 1, -1);
}

// Takes the non-blocking flag off a descriptor opened with it.
void MakeBlocking(int descriptor) {
  int flags = ::fcntl(descriptor, F_GETFL);
  if (flags >= 0) ::fcntl(descriptor, F_SETFL, flags & ~O_NONBLOCK);
}

void OnInterrupt(int) { InterruptRequested = 1; }

void OnEndSignal(int signal) {
  if (BufferUpdateDepth != 0) {
    NotedEndSignal = signal;
    return;
  }
  SystemEndBySignal(signal);
}

}  // namespace

char** ProgramArguments(int&, char** argv) { return argv; }

SystemFile SystemOpenRead(const std::string& path, std::int64_t& size) {
  // Not blocking, so that a FIFO in place of the file is refused at once.
  int descriptor = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (descriptor < 0) return Fail();
  struct stat status {};
  if (::fstat(descriptor, &status) != 0 || !S_ISREG(status.st_mode)) {
    ::close(descriptor);
    return NoSystemFile;
  }
  MakeBlocking(descriptor);
  size = static_cast<std::int64_t>(status.st_size);
  return descriptor;
}

SystemFile SystemOpenWrite(const std::string& path, bool exclusive) {
  // Not blocking, so that a FIFO in place of the file is refused at once
  // when nothing reads it, instead of waiting for a reader for ever.
  const int creation = exclusive ? O_CREAT | O_EXCL : O_CREAT | O_TRUNC;
  int descriptor = ::open(path.c_str(), O_WRONLY | creation | O_NONBLOCK | O_CLOEXEC, 0644);
  if (descriptor < 0) return Fail();
  MakeBlocking(descriptor);
  return descriptor;
}

SystemFile SystemOpenNowhere() {
  const int descriptor = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  return descriptor < 0 ? Fail() : descriptor;
}

SystemFile SystemDuplicate(SystemFile file) {
  const int copy = ::fcntl(static_cast<int>(file), F_DUPFD_CLOEXEC, 3);
  return copy < 0 ? Fail() : copy;
}

std::ptrdiff_t SystemRead(SystemFile file, void* data, std::size_t n) {
  for (;;) {
    ssize_t got = ::read(static_cast<int>(file), data, n);
    if (got >= 0) return got;
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      WaitForDescriptor(static_cast<int>(file), POLLIN);
      continue;
    }
    return Fail();
  }
}

bool SystemWrite(SystemFile file, const void* data, std::size_t n) {
  const auto* bytes = static_cast<const unsigned char*>(data);
  while (n > 0) {
    ssize_t written = ::write(static_cast<int>(file), bytes, n);
    if (written < 0 && errno == EINTR) continue;
    if (written < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      WaitForDescriptor(static_cast<int>(file), POLLOUT);
      continue;
    }
    if (written <= 0) {
      Fail();
      return false;
    }
    bytes += written;
    n -= static_cast<std::size_t>(written);
  }
  return true;
}

std::int64_t SystemSeek(SystemFile file, std::int64_t p) {
  off_t reached = ::lseek(static_cast<int>(file), static_cast<off_t>(p), SEEK_SET);
  return reached < 0 ? Fail() : static_cast<std::int64_t>(reached);
}

bool SystemClose(SystemFile file) {
  // EINTR still closes the descriptor and loses nothing.
  if (::close(static_cast<int>(file)) != 0 && errno != EINTR) {
    Fail();
    return false;
  }
  return true;
}

PathKind SystemPathKind(const std::string& path) {
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0) {
    Fail();
    return PathKind::Missing;
  }
  if (S_ISREG(status.st_mode)) return PathKind::Regular;
  if (S_ISDIR(status.st_mode)) return PathKind::Directory;
  return PathKind::Other;
}

bool SystemMayRead(const std::string& path) {
  if (::access(path.c_str(), R_OK) == 0) return true;
  Fail();
  return false;
}

std::string SystemFailureReason() { return std::strerror(LastError); }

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
void SystemUnmapCode(void* block, std::size_t length) { ::munmap(block, length); }

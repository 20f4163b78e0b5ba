// Platform files over POSIX descriptors: opening, reading, writing,
// seeking and closing files, the kinds of paths and the reasons of
// failures. Shared by the backends whose C library is POSIX's
// (PlatformPosix.cpp, and PlatformBrowser.cpp over the file system of a
// WebAssembly host).
#include "services/Platform.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

// The errno of the last failing call, for SystemFailureReason.
int LastError = 0;

int Fail() {
  LastError = errno;
  return -1;
}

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


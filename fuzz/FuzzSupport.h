// What the fuzz targets share: the check that reports a finding, a scratch
// folder of the process, whole-file reads and writes, and the way into and
// out of the scratch folder around one run.
//
// A target changes the working directory only while it runs one input (the
// machine finds its data files below the working directory), so that
// libFuzzer's own relative paths keep their meaning between inputs. A crash
// inside a run leaves libFuzzer in the scratch folder: give it an absolute
// -artifact_prefix (fuzz/run.sh does).
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

namespace fuzzing {

// Reports a broken property and ends the process, which libFuzzer records
// as a crash with the input that caused it.
[[noreturn]] inline void Finding(const char* file, int line, const char* condition, const char* what) {
  std::fprintf(stderr, "\n*** finding at %s:%d: %s\n    (%s)\n", file, line, what, condition);
  std::fflush(stderr);
  std::abort();
}

#define FUZZ_CHECK(condition, what) \
  ((condition) ? static_cast<void>(0) : ::fuzzing::Finding(__FILE__, __LINE__, #condition, what))

// Removes a file or a folder with everything in it.
inline void RemoveTree(const std::string& path) {
  struct stat status {};
  if (::lstat(path.c_str(), &status) != 0) return;
  if (S_ISDIR(status.st_mode)) {
    if (DIR* folder = ::opendir(path.c_str())) {
      while (const dirent* entry = ::readdir(folder)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..") RemoveTree(path + "/" + name);
      }
      ::closedir(folder);
    }
    ::rmdir(path.c_str());
  } else {
    ::unlink(path.c_str());
  }
}

inline std::string& WorkspacePath() {
  static std::string path;
  return path;
}

inline void RemoveWorkspace() {
  if (!WorkspacePath().empty()) RemoveTree(WorkspacePath());
}

// The scratch folder of this process, made on first use below $TMPDIR, or
// else /dev/shm (a file system in memory: a disk file system may wait for
// the disk when a file is cut and written again, which slows fuzzing down
// many times), or else /tmp; removed when the process ends normally.
// Absolute.
inline const std::string& Workspace() {
  std::string& path = WorkspacePath();
  if (path.empty()) {
    const char* variable = std::getenv("TMPDIR");
    struct stat status {};
    std::string base = variable && *variable ? variable
                       : ::stat("/dev/shm", &status) == 0 && S_ISDIR(status.st_mode) && ::access("/dev/shm", W_OK) == 0
                           ? "/dev/shm"
                           : "/tmp";
    std::string pattern = base + "/machine-fuzz-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) {
      std::perror("mkdtemp");
      std::abort();
    }
    path = pattern;
    std::atexit(RemoveWorkspace);
  }
  return path;
}

inline void WriteWholeFile(const std::string& path, std::string_view bytes) {
  const int descriptor = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  FUZZ_CHECK(descriptor >= 0, "a scratch file cannot be written");
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t written = ::write(descriptor, bytes.data() + done, bytes.size() - done);
    FUZZ_CHECK(written > 0, "a scratch file cannot be written");
    done += static_cast<std::size_t>(written);
  }
  ::close(descriptor);
}

inline std::string ReadWholeFile(const std::string& path) {
  std::string bytes;
  const int descriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (descriptor < 0) return bytes;
  char block[65536];
  for (;;) {
    const ssize_t got = ::read(descriptor, block, sizeof block);
    if (got <= 0) break;
    bytes.append(block, static_cast<std::size_t>(got));
  }
  ::close(descriptor);
  return bytes;
}

// A descriptor open on /dev/null for writing, for console output nobody reads.
inline int NullOutput() {
  static const int descriptor = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  return descriptor;
}

// The working directory of libFuzzer, kept while a run is in the workspace.
inline int& SavedDirectory() {
  static int descriptor = -1;
  return descriptor;
}

inline void EnterWorkspace() {
  if (SavedDirectory() < 0) SavedDirectory() = ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  FUZZ_CHECK(::chdir(Workspace().c_str()) == 0, "the workspace cannot be entered");
}

inline void LeaveWorkspace() {
  FUZZ_CHECK(::fchdir(SavedDirectory()) == 0, "the working directory cannot be restored");
}

}  // namespace fuzzing

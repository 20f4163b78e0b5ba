// Platform over the Windows API. SystemFile values are the C runtime's
// descriptors, each over a HANDLE of its own (_open_osfhandle), so that 0, 1
// and 2 are the standard streams and a descriptor that a test opened works
// too; the bytes move through the HANDLE, never through the runtime's text
// mode.
//
// What the user sees is the same as elsewhere:
//   - every file and stream moves bytes unchanged (no text mode: the files
//     are HANDLEs, never the C runtime's streams);
//   - paths and arguments are UTF-16 to the system and UTF-8 to the
//     services;
//   - a console is written in UTF-16 (WriteConsoleW), so a character shows
//     as itself whatever the console's code page, which is never changed
//     (it outlives the process); its input is read in UTF-16 (ReadConsoleW)
//     and handed on in UTF-8, so a typed "é" reads as 233. Pipes and files
//     get and give the bytes as they are;
//   - reasons in messages use the words of the C library elsewhere;
//   - Ctrl-C, Ctrl-Break and closing the console window end the process as
//     an ending signal does: open files are written out first.
#include "services/Platform.h"

#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include <atomic>
#include <cstdio>
#include <string>
#include <vector>

namespace {

// The reason of the last failing call, in the words used elsewhere.
const char* LastReason = "Success";

const char* ReasonOf(DWORD error) {
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_PATHNAME:
    case ERROR_INVALID_DRIVE:
      return "No such file or directory";
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
      return "Permission denied";
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
      return "File exists";
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      return "No space left on device";
    case ERROR_WRITE_PROTECT:
      return "Read-only file system";
    case ERROR_FILENAME_EXCED_RANGE:
      return "File name too long";
    case ERROR_DIRECTORY:
      return "Not a directory";
    case ERROR_INVALID_NAME:
    case ERROR_INVALID_PARAMETER:
      return "Invalid argument";
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
      return "Cannot allocate memory";
    case ERROR_TOO_MANY_OPEN_FILES:
      return "Too many open files";
    case ERROR_BROKEN_PIPE:
    case ERROR_NO_DATA:
      return "Broken pipe";
    default:
      return "Input/output error";
  }
}

SystemFile Fail() {
  LastReason = ReasonOf(::GetLastError());
  return NoSystemFile;
}

HANDLE ToHandle(SystemFile file) {
  if (file < 0) return INVALID_HANDLE_VALUE;
  return reinterpret_cast<HANDLE>(::_get_osfhandle(static_cast<int>(file)));
}

// A descriptor over handle, which it then owns; NoSystemFile (the handle
// closed) when the runtime has no room.
SystemFile Adopt(HANDLE handle, int access) {
  const int descriptor = ::_open_osfhandle(reinterpret_cast<std::intptr_t>(handle), access | _O_BINARY);
  if (descriptor < 0) {
    ::CloseHandle(handle);
    LastReason = "Too many open files";
    return NoSystemFile;
  }
  return descriptor;
}

bool IsConsole(HANDLE handle) {
  DWORD mode = 0;
  return handle != nullptr && handle != INVALID_HANDLE_VALUE && ::GetConsoleMode(handle, &mode) != 0;
}

std::wstring Wide(const std::string& bytes) {
  if (bytes.empty()) return std::wstring();
  const int size = static_cast<int>(bytes.size());
  const int count = ::MultiByteToWideChar(CP_UTF8, 0, bytes.data(), size, nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(count), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, bytes.data(), size, wide.data(), count);
  return wide;
}

std::string Utf8(const wchar_t* wide) {
  const int count = ::WideCharToMultiByte(CP_UTF8, 0, wide, -1, nullptr, 0, nullptr, nullptr);
  if (count <= 1) return std::string();
  std::string bytes(static_cast<std::size_t>(count), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, wide, -1, bytes.data(), count, nullptr, nullptr);
  bytes.pop_back();  // the terminating zero
  return bytes;
}

constexpr DWORD ShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

HANDLE OpenPath(const std::string& path, DWORD access, DWORD disposition) {
  return ::CreateFileW(Wide(path).c_str(), access, ShareAll, nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
}

bool WriteBytes(HANDLE handle, const unsigned char* data, std::size_t n) {
  while (n > 0) {
    const DWORD chunk = n > (1u << 30) ? (1u << 30) : static_cast<DWORD>(n);
    DWORD written = 0;
    if (!::WriteFile(handle, data, chunk, &written, nullptr) || written == 0) {
      Fail();
      return false;
    }
    data += written;
    n -= written;
  }
  return true;
}

// A UTF-8 sequence cut short at the end of one console write, completed by
// the next (a full output buffer is written out wherever it ends).
unsigned char PendingUtf8[3];
std::size_t PendingUtf8Size = 0;

// The bytes in UTF-16 on a console: UTF-8 decoded as the console input is
// elsewhere (without validation, each sequence one 16-bit code), or one
// character a byte.
bool WriteToConsole(HANDLE handle, const unsigned char* data, std::size_t n, bool utf8) {
  wchar_t units[4096];
  std::size_t count = 0;
  auto flush = [&]() {
    const wchar_t* next = units;
    while (count > 0) {
      DWORD written = 0;
      if (!::WriteConsoleW(handle, next, static_cast<DWORD>(count), &written, nullptr) || written == 0) {
        Fail();
        return false;
      }
      next += written;
      count -= written;
    }
    return true;
  };
  std::size_t i = 0;
  while (i < n) {
    if (count + 1 >= sizeof units / sizeof units[0] && !flush()) return false;
    if (!utf8) {
      units[count++] = static_cast<wchar_t>(data[i++]);
      continue;
    }
    PendingUtf8[PendingUtf8Size++] = data[i++];
    const unsigned b = PendingUtf8[0];
    const std::size_t length = b < 128 || b >= 240 ? 1 : b < 224 ? 2 : 3;
    if (PendingUtf8Size < length) continue;  // perhaps completed by the next write
    unsigned code = b < 240 ? b : 0xFFFD;
    if (length == 2) code = (b - 192) * 64 + (PendingUtf8[1] - 128u);
    if (length == 3) code = (b - 224) * 4096 + (PendingUtf8[1] - 128u) * 64 + (PendingUtf8[2] - 128u);
    PendingUtf8Size = 0;
    units[count++] = static_cast<wchar_t>(code & 0xFFFF);
  }
  return flush();
}

// The thread that runs the program, stopped while a console event's thread
// writes out open files; and who ends the process first.
HANDLE MainThread = nullptr;
std::atomic<bool> Ending{false};
bool CatchingInterrupts = false;  // Ctrl-C only sets InterruptRequested

constexpr DWORD EndedByConsoleEvent = 0xC000013A;  // STATUS_CONTROL_C_EXIT

BOOL WINAPI OnConsoleEvent(DWORD event) {
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT && event != CTRL_CLOSE_EVENT) return FALSE;
  if (event == CTRL_C_EVENT && CatchingInterrupts) {
    InterruptRequested = 1;
    return TRUE;
  }
  // The event comes on a thread of its own: the program's thread is stopped
  // before its buffers are looked at, as a signal would stop it.
  ::SuspendThread(MainThread);
  CONTEXT context{};
  context.ContextFlags = CONTEXT_CONTROL;
  ::GetThreadContext(MainThread, &context);  // returns once it has stopped
  if (Ending.load() || BufferUpdateDepth != 0) {
    if (!Ending.load()) NotedEndSignal = event == CTRL_C_EVENT ? SIGINT : SIGTERM;
    ::ResumeThread(MainThread);
    // The program's thread ends the process as its BufferUpdate closes.
    ::Sleep(INFINITE);
  }
  SystemEndBySignal(SIGINT);
}

}  // namespace

char** ProgramArguments(int& argc, char** argv) {
  int count = 0;
  wchar_t** wide = ::CommandLineToArgvW(::GetCommandLineW(), &count);
  if (wide == nullptr) return argv;
  static std::vector<std::string> arguments;
  static std::vector<char*> pointers;
  arguments.clear();
  for (int i = 0; i < count; ++i) arguments.push_back(Utf8(wide[i]));
  ::LocalFree(wide);
  pointers.clear();
  for (std::string& argument : arguments) pointers.push_back(argument.data());
  pointers.push_back(nullptr);
  argc = count;
  return pointers.data();
}

SystemFile SystemOpenRead(const std::string& path, std::int64_t& size) {
  HANDLE handle = OpenPath(path, GENERIC_READ, OPEN_EXISTING);
  if (handle == INVALID_HANDLE_VALUE) return Fail();
  BY_HANDLE_FILE_INFORMATION information{};
  LARGE_INTEGER length{};
  if (::GetFileType(handle) != FILE_TYPE_DISK || !::GetFileInformationByHandle(handle, &information) ||
      (information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 || !::GetFileSizeEx(handle, &length)) {
    ::CloseHandle(handle);
    return NoSystemFile;
  }
  size = static_cast<std::int64_t>(length.QuadPart);
  return Adopt(handle, _O_RDONLY);
}

SystemFile SystemOpenWrite(const std::string& path, bool exclusive) {
  HANDLE handle = OpenPath(path, GENERIC_WRITE, exclusive ? CREATE_NEW : CREATE_ALWAYS);
  if (handle == INVALID_HANDLE_VALUE) {
    const DWORD error = ::GetLastError();
    // A folder in the file's place is refused as "access denied" here.
    if (error == ERROR_ACCESS_DENIED && SystemPathKind(path) == PathKind::Directory) {
      LastReason = "Is a directory";
      return NoSystemFile;
    }
    ::SetLastError(error);
    return Fail();
  }
  return Adopt(handle, _O_WRONLY);
}

SystemFile SystemOpenNowhere() {
  HANDLE handle = ::CreateFileW(L"NUL", GENERIC_WRITE, ShareAll, nullptr, OPEN_EXISTING, 0, nullptr);
  return handle == INVALID_HANDLE_VALUE ? Fail() : Adopt(handle, _O_WRONLY);
}

SystemFile SystemDuplicate(SystemFile file) {
  HANDLE source = ToHandle(file);
  HANDLE copy = nullptr;
  if (source == nullptr || source == INVALID_HANDLE_VALUE ||
      !::DuplicateHandle(::GetCurrentProcess(), source, ::GetCurrentProcess(), &copy, 0, FALSE,
                         DUPLICATE_SAME_ACCESS)) {
    return Fail();
  }
  return Adopt(copy, _O_WRONLY);
}

std::ptrdiff_t SystemRead(SystemFile file, void* data, std::size_t n) {
  const DWORD chunk = n > (1u << 30) ? (1u << 30) : static_cast<DWORD>(n);
  DWORD got = 0;
  if (::ReadFile(ToHandle(file), data, chunk, &got, nullptr)) return static_cast<std::ptrdiff_t>(got);
  // The writing end of a pipe has closed: the end of the input.
  if (::GetLastError() == ERROR_BROKEN_PIPE) return 0;
  Fail();
  return -1;
}

bool SystemWrite(SystemFile file, const void* data, std::size_t n) {
  HANDLE handle = ToHandle(file);
  const auto* bytes = static_cast<const unsigned char*>(data);
  // A tool's report on a console is UTF-8, as the console's own text.
  if (IsConsole(handle)) return WriteToConsole(handle, bytes, n, true);
  return WriteBytes(handle, bytes, n);
}

std::int64_t SystemSeek(SystemFile file, std::int64_t p) {
  LARGE_INTEGER to{};
  LARGE_INTEGER reached{};
  to.QuadPart = p;
  if (!::SetFilePointerEx(ToHandle(file), to, &reached, FILE_BEGIN)) {
    Fail();
    return -1;
  }
  return static_cast<std::int64_t>(reached.QuadPart);
}

bool SystemClose(SystemFile file) {
  // Closing the descriptor closes its handle.
  if (::_close(static_cast<int>(file)) == 0) return true;
  LastReason = "Input/output error";
  return false;
}

PathKind SystemPathKind(const std::string& path) {
  const DWORD attributes = ::GetFileAttributesW(Wide(path).c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    Fail();
    return PathKind::Missing;
  }
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return PathKind::Directory;
  if ((attributes & FILE_ATTRIBUTE_DEVICE) != 0) return PathKind::Other;
  return PathKind::Regular;
}

bool SystemMayRead(const std::string& path) {
  HANDLE handle = OpenPath(path, GENERIC_READ, OPEN_EXISTING);
  if (handle == INVALID_HANDLE_VALUE) {
    Fail();
    return false;
  }
  ::CloseHandle(handle);
  return true;
}

std::string SystemFailureReason() { return LastReason; }

void PrepareStandardStreams() {
  // A missing standard handle gets a stand-in that refuses what the stream
  // is for: standard input is open for writing only, the outputs for
  // reading only.
  static const DWORD standard[3] = {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE};
  static const DWORD standInAccess[3] = {GENERIC_WRITE, GENERIC_READ, GENERIC_READ};
  static const int standInMode[3] = {_O_WRONLY, _O_RDONLY, _O_RDONLY};
  for (int i = 0; i < 3; ++i) {
    HANDLE handle = ToHandle(i);
    if (handle != nullptr && handle != INVALID_HANDLE_VALUE) continue;
    HANDLE standIn = ::CreateFileW(L"NUL", standInAccess[i], ShareAll, nullptr, OPEN_EXISTING, 0, nullptr);
    if (standIn == INVALID_HANDLE_VALUE) break;
    const SystemFile descriptor = Adopt(standIn, standInMode[i]);
    if (descriptor != NoSystemFile && descriptor != i) {
      ::_dup2(static_cast<int>(descriptor), i);
      ::_close(static_cast<int>(descriptor));
    }
    ::SetStdHandle(standard[i], ToHandle(i));
  }
  // Anything else in the process that writes through the C runtime writes
  // bytes unchanged too.
  _setmode(0, _O_BINARY);
  _setmode(1, _O_BINARY);
  _setmode(2, _O_BINARY);
}

bool ConsoleWrite(SystemFile file, const unsigned char* data, std::size_t n, bool utf8) {
  HANDLE handle = ToHandle(file);
  if (IsConsole(handle)) return WriteToConsole(handle, data, n, utf8);
  return WriteBytes(handle, data, n);
}

std::ptrdiff_t ConsoleRead(SystemFile file, unsigned char* data, std::size_t n) {
  HANDLE handle = ToHandle(file);
  if (!IsConsole(handle)) return SystemRead(file, data, n);
  // Each UTF-16 code gives up to 3 bytes of UTF-8 (a pair of them 4).
  wchar_t units[1024];
  DWORD room = static_cast<DWORD>(n / 3 < 1024 ? n / 3 : 1024);
  if (room == 0) room = 1;
  DWORD got = 0;
  if (!::ReadConsoleW(handle, units, room, &got, nullptr)) {
    Fail();
    return -1;
  }
  // Ctrl-Z at the start of a line ends the input, as Ctrl-D does on a
  // terminal.
  if (got > 0 && units[0] == 0x1A) return 0;
  std::size_t size = 0;
  for (DWORD i = 0; i < got; ++i) {
    const unsigned code = units[i];
    if (code >= 0xD800 && code < 0xDC00 && i + 1 < got && units[i + 1] >= 0xDC00 && units[i + 1] < 0xE000) {
      // A character beyond 16 bits in four bytes, as a terminal sends it.
      const unsigned full = 0x10000 + ((code - 0xD800) << 10) + (units[++i] - 0xDC00u);
      data[size++] = static_cast<unsigned char>(240 + full / 262144);
      data[size++] = static_cast<unsigned char>(128 + (full / 4096) % 64);
      data[size++] = static_cast<unsigned char>(128 + (full / 64) % 64);
      data[size++] = static_cast<unsigned char>(128 + full % 64);
    } else if (code < 128) {
      data[size++] = static_cast<unsigned char>(code);
    } else if (code < 2048) {
      data[size++] = static_cast<unsigned char>(192 + code / 64);
      data[size++] = static_cast<unsigned char>(128 + code % 64);
    } else {
      data[size++] = static_cast<unsigned char>(224 + code / 4096);
      data[size++] = static_cast<unsigned char>(128 + (code / 64) % 64);
      data[size++] = static_cast<unsigned char>(128 + code % 64);
    }
  }
  return static_cast<std::ptrdiff_t>(size);
}

bool IsInteractive(SystemFile file) { return IsConsole(ToHandle(file)); }

void WriteStandardError(const void* data, std::size_t n) {
  ConsoleWrite(StandardError, static_cast<const unsigned char*>(data), n, true);
}

void SystemSleep(std::int32_t ms) { ::Sleep(ms <= 0 ? 0 : static_cast<DWORD>(ms)); }

int SystemWaitReadable(SystemFile file, std::int32_t ms) {
  // Consoles and pipes have no wait that an interrupt ends: they are looked
  // at every few milliseconds instead.
  const ULONGLONG start = ::GetTickCount64();
  HANDLE handle = file == NoSystemFile ? nullptr : ToHandle(file);
  for (;;) {
    if (InterruptRequested != 0) return -1;
    if (handle != nullptr) {
      if (IsConsole(handle)) {
        if (::WaitForSingleObject(handle, 0) == WAIT_OBJECT_0) return 1;
      } else if (::GetFileType(handle) == FILE_TYPE_PIPE) {
        DWORD waiting = 0;
        if (::PeekNamedPipe(handle, nullptr, 0, nullptr, &waiting, nullptr)) {
          if (waiting > 0) return 1;
        } else if (::GetLastError() == ERROR_BROKEN_PIPE || ms < 0) {
          // Ended (the read gives 0), or a pipe that cannot be looked into
          // (wine's over a POSIX pipe): a wait without end reads it.
          return 1;
        } else {
          // A pipe that cannot be looked into, waited for a while: nothing
          // can be told to have come.
          handle = nullptr;
        }
      } else {
        return 1;
      }
    }
    const ULONGLONG spent = ::GetTickCount64() - start;
    if (ms >= 0 && spent >= static_cast<ULONGLONG>(ms)) return 0;
    const ULONGLONG left = ms >= 0 ? static_cast<ULONGLONG>(ms) - spent : 10;
    ::Sleep(static_cast<DWORD>(left < 10 ? left : 10));
  }
}

std::int32_t SystemTakeDeferredSleep() { return 0; }

void SystemExit(int status) { ::ExitProcess(static_cast<UINT>(status)); }

void HoldConsoleBeforeEarlyEnd() {
  // Only when the console would close with the process (it is the only
  // one attached) and someone can answer at it.
  DWORD processes[2];
  if (::GetConsoleProcessList(processes, 2) != 1) return;
  HANDLE input = ::GetStdHandle(STD_INPUT_HANDLE);
  HANDLE output = ::GetStdHandle(STD_ERROR_HANDLE);
  if (!IsConsole(input) || !IsConsole(output)) return;
  static const wchar_t prompt[] = L"\r\nPress enter to exit..";
  DWORD written = 0;
  ::WriteConsoleW(output, prompt, static_cast<DWORD>(sizeof prompt / sizeof prompt[0] - 1), &written, nullptr);
  wchar_t unit = 0;
  DWORD got = 0;
  while (::ReadConsoleW(input, &unit, 1, &got, nullptr) && got == 1 && unit != L'\n') {
  }
}

void* SystemMapBlock(std::size_t length, std::size_t alignment) {
  // An aligned range is found by reserving a larger one and giving it back;
  // the aligned part is then taken, which another thread could take first,
  // so this is tried a few times.
  for (int attempt = 0; attempt < 8; ++attempt) {
    const std::size_t request = length + alignment;
    if (request < length) return nullptr;
    void* reserved = ::VirtualAlloc(nullptr, request, MEM_RESERVE, PAGE_NOACCESS);
    if (reserved == nullptr) return nullptr;
    const auto start = reinterpret_cast<std::uintptr_t>(reserved);
    const std::uintptr_t aligned = (start + (alignment - 1)) & ~(std::uintptr_t{alignment} - 1);
    ::VirtualFree(reserved, 0, MEM_RELEASE);
    void* block = ::VirtualAlloc(reinterpret_cast<void*>(aligned), length, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
    if (block == reinterpret_cast<void*>(aligned)) return block;
    if (block != nullptr) ::VirtualFree(block, 0, MEM_RELEASE);
  }
  return nullptr;
}

void SystemUnmapBlock(void* block, std::size_t) { ::VirtualFree(block, 0, MEM_RELEASE); }

void SystemAdviseLargePages(void*, std::size_t) {
  // Large pages need a privilege that ordinary users lack.
}

void SystemCatchEndSignals() {
  if (MainThread == nullptr) {
    ::DuplicateHandle(::GetCurrentProcess(), ::GetCurrentThread(), ::GetCurrentProcess(), &MainThread, 0, FALSE,
                      DUPLICATE_SAME_ACCESS);
  }
  ::SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
}

void SystemCatchInterrupts() { CatchingInterrupts = true; }

void SystemEndBySignal(int) {
  if (Ending.exchange(true)) ::Sleep(INFINITE);  // the other thread ends it
  WriteOutOpenFilesAtSignal();
  ::ExitProcess(EndedByConsoleEvent);
}

void* SystemMapCode(std::size_t length) {
  return ::VirtualAlloc(nullptr, length, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
}
bool SystemProtectCode(void* block, std::size_t length) {
  DWORD before = 0;
  if (!::VirtualProtect(block, length, PAGE_EXECUTE_READ, &before)) return false;
  return ::FlushInstructionCache(::GetCurrentProcess(), block, length) != 0;
}
bool SystemUnprotectCode(void* block, std::size_t length) {
  DWORD before = 0;
  return ::VirtualProtect(block, length, PAGE_READWRITE, &before) != 0;
}
void SystemUnmapCode(void* block, std::size_t) { ::VirtualFree(block, 0, MEM_RELEASE); }

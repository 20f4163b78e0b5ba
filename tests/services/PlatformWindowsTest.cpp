// The Windows backend where it differs from the POSIX one: names beyond
// ASCII through the wide functions, the reasons in the POSIX words, bytes
// unchanged (no text mode), the standard streams as descriptors 0 to 2,
// a console written and read in UTF-16, and aligned large blocks. Built in the Windows build only.
#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "services/Files.h"
#include "services/Platform.h"

namespace {

namespace fs = std::filesystem;

class PlatformWindows : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = fs::temp_directory_path() / ("machine-platform-" + std::to_string(::GetCurrentProcessId()));
    fs::remove_all(folder_);
    fs::create_directories(folder_);
    fs::current_path(folder_);
  }
  void TearDown() override {
    fs::current_path(folder_.parent_path());
    fs::remove_all(folder_);
  }

  // The bytes of a file named in UTF-16.
  static std::string Contents(const fs::path& name) {
    std::ifstream in(name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

  fs::path folder_;
};

// A text whose codes are the UTF-8 bytes of s, as a program's arguments
// reach the services.
Text Utf8Text(const char8_t* s) { return BytesToText(reinterpret_cast<const char*>(s)); }

TEST_F(PlatformWindows, NamesBeyondAsciiAreTheSameNamesInUtf16) {
  struct Case {
    const char8_t* utf8;
    const wchar_t* wide;
  };
  for (const Case& c : {Case{u8"ж.txt", L"\u0436.txt"}, Case{u8"€.txt", L"\u20ac.txt"},
                        Case{u8"dir é/x.dat", L"dir \u00e9/x.dat"}}) {
    SCOPED_TRACE(reinterpret_cast<const char*>(c.utf8));
    const fs::path wide(c.wide);
    if (wide.has_parent_path()) fs::create_directories(wide.parent_path());
    FileRef out = OpenWrite(Utf8Text(c.utf8));
    ASSERT_NE(out, nullptr);
    WriteByteString(*out, "bytes");
    CloseFile(*out);
    EXPECT_EQ(Contents(wide), "bytes");
    EXPECT_EQ(KindOfFile(Utf8Text(c.utf8)), FileKind::Regular);
    FileRef in = OpenRead(Utf8Text(c.utf8));
    ASSERT_NE(in, nullptr);
    EXPECT_EQ(in->Size, 5);
  }
}

TEST_F(PlatformWindows, ReasonsAreInTheWordsOfOtherSystems) {
  fs::create_directories(L"folder");
  EXPECT_EQ(OpenFailureReason(u"missing.txt"), "No such file or directory");
  EXPECT_EQ(OpenFailureReason(u"no/such/folder.txt"), "No such file or directory");
  EXPECT_EQ(OpenFailureReason(u"folder"), "is a directory");
  EXPECT_EQ(OpenRead(u"folder"), nullptr);

  EXPECT_EQ(OpenWrite(u"folder"), nullptr);
  EXPECT_EQ(SystemFailureReason(), "Is a directory");
  {
    FileRef first = OpenWriteNew(u"once.dat");
    ASSERT_NE(first, nullptr);
  }
  EXPECT_EQ(OpenWriteNew(u"once.dat"), nullptr);
  EXPECT_EQ(SystemFailureReason(), "File exists");
}

TEST_F(PlatformWindows, LineEndsAndEveryByteAreWrittenAndReadUnchanged) {
  std::string all;
  for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
  {
    FileRef out = OpenWrite(u"bytes.dat");
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(WriteLine(*out, u"line"), 1);
    WriteByteString(*out, all);
  }
  EXPECT_EQ(Contents(L"bytes.dat"), "line\r\n" + all);
  FileRef in = OpenRead(u"bytes.dat");
  ASSERT_NE(in, nullptr);
  EXPECT_EQ(ReadLine(*in), u"line");
  EXPECT_EQ(Seek(*in, 6 + 26), 6 + 26);  // Ctrl-Z is no end of file
  EXPECT_EQ(ReadByte(*in), 26);
  EXPECT_EQ(Seek(*in, 6 + 255), 6 + 255);
  EXPECT_EQ(ReadByte(*in), 255);
  EXPECT_EQ(Eof(*in), 1);
}

TEST_F(PlatformWindows, StreamsThatAreNoConsoleMoveBytesUnchanged) {
  const SystemFile file = SystemOpenWrite("stream.dat", false);
  ASSERT_NE(file, NoSystemFile);
  EXPECT_FALSE(IsInteractive(file));
  const unsigned char utf8[] = {0xC3, 0xA9, '\r', '\n'};
  const unsigned char latin1[] = {0xE9, '\n'};
  EXPECT_TRUE(ConsoleWrite(file, utf8, sizeof utf8, true));
  EXPECT_TRUE(ConsoleWrite(file, latin1, sizeof latin1, false));
  EXPECT_TRUE(SystemClose(file));
  EXPECT_EQ(Contents(L"stream.dat"), "\xC3\xA9\r\n\xE9\n");

  // A handle over standard output writes into the stream, and closing it
  // leaves the stream open.
  FileRef stream = OpenWriteDescriptor(StandardOutput);
  ASSERT_NE(stream, nullptr);
  EXPECT_NE(stream->Descriptor, StandardOutput);
  CloseFile(*stream);
  EXPECT_NE(reinterpret_cast<HANDLE>(::_get_osfhandle(1)), INVALID_HANDLE_VALUE);
}

// A console of the test's own: what is written shows as characters in its
// screen buffer, and typed characters read as UTF-8.
class PlatformWindowsConsole : public ::testing::Test {
 protected:
  void SetUp() override {
    ::FreeConsole();
    if (!::AllocConsole()) GTEST_SKIP() << "no console can be made here";
    output_ = ::CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                            OPEN_EXISTING, 0, nullptr);
    input_ = ::CreateFileW(L"CONIN$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_EXISTING, 0, nullptr);
    // Wine without a terminal makes a console that has no screen buffer.
    CONSOLE_SCREEN_BUFFER_INFO info{};
    if (!::GetConsoleScreenBufferInfo(output_, &info)) GTEST_SKIP() << "the console made here has no screen";
  }
  void TearDown() override { ::FreeConsole(); }

  // The characters of the screen buffer's row, up to its first space.
  std::wstring Row(short row) {
    wchar_t cells[16] = {};
    DWORD got = 0;
    ::ReadConsoleOutputCharacterW(output_, cells, 16, COORD{0, row}, &got);
    std::wstring text(cells, got);
    return text.substr(0, text.find(L' '));
  }

  HANDLE output_ = INVALID_HANDLE_VALUE;
  HANDLE input_ = INVALID_HANDLE_VALUE;
};

TEST_F(PlatformWindowsConsole, OutputShowsEachCharacterAsItself) {
  const int descriptor = ::_open_osfhandle(reinterpret_cast<std::intptr_t>(output_), _O_WRONLY | _O_BINARY);
  ASSERT_GE(descriptor, 0);
  EXPECT_TRUE(IsInteractive(descriptor));
  CONSOLE_SCREEN_BUFFER_INFO info{};
  ::GetConsoleScreenBufferInfo(output_, &info);
  const short row = info.dwCursorPosition.Y;
  const UINT codePage = ::GetConsoleOutputCP();
  // UTF-8 (a console line), then one character a byte (the "H"
  // instruction's bytes 233 and 172), then a sequence cut in two writes.
  const unsigned char utf8[] = {'a', 0xC3, 0xA9, 0xE2, 0x82, 0xAC, '\r', '\n'};
  const unsigned char bytes[] = {0xE9, 0xAC, '\r', '\n'};
  const unsigned char first[] = {'b', 0xE2, 0x82};
  const unsigned char second[] = {0xAC, '\r', '\n'};
  EXPECT_TRUE(ConsoleWrite(descriptor, utf8, sizeof utf8, true));
  EXPECT_TRUE(ConsoleWrite(descriptor, bytes, sizeof bytes, false));
  EXPECT_TRUE(ConsoleWrite(descriptor, first, sizeof first, true));
  EXPECT_TRUE(ConsoleWrite(descriptor, second, sizeof second, true));
  EXPECT_EQ(Row(row), L"a\u00e9\u20ac");
  EXPECT_EQ(Row(static_cast<short>(row + 1)), L"\u00e9\u00ac");
  EXPECT_EQ(Row(static_cast<short>(row + 2)), L"b\u20ac");
  EXPECT_EQ(::GetConsoleOutputCP(), codePage);  // never changed
}

TEST_F(PlatformWindowsConsole, TypedCharactersReadAsUtf8) {
  const int descriptor = ::_open_osfhandle(reinterpret_cast<std::intptr_t>(input_), _O_RDONLY | _O_BINARY);
  ASSERT_GE(descriptor, 0);
  EXPECT_TRUE(IsInteractive(descriptor));
  std::vector<INPUT_RECORD> keys;
  for (const wchar_t typed : std::wstring(L"a\u00e9\u20ac\r")) {
    INPUT_RECORD key{};
    key.EventType = KEY_EVENT;
    key.Event.KeyEvent.bKeyDown = TRUE;
    key.Event.KeyEvent.wRepeatCount = 1;
    key.Event.KeyEvent.wVirtualKeyCode = typed == L'\r' ? VK_RETURN : 0;
    key.Event.KeyEvent.uChar.UnicodeChar = typed;
    keys.push_back(key);
  }
  DWORD written = 0;
  ASSERT_TRUE(::WriteConsoleInputW(input_, keys.data(), static_cast<DWORD>(keys.size()), &written));
  unsigned char line[64];
  const std::ptrdiff_t got = ConsoleRead(descriptor, line, sizeof line);
  ASSERT_GT(got, 0);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(line), static_cast<std::size_t>(got)),
            "a\xC3\xA9\xE2\x82\xAC\r\n");
}

TEST(PlatformWindowsBlocks, LargeBlocksAreAlignedWritableAndZero) {
  constexpr std::size_t Alignment = std::size_t{2} << 20;
  for (std::size_t length : {Alignment, 3 * Alignment}) {
    auto* block = static_cast<unsigned char*>(SystemMapBlock(length, Alignment));
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(block) % Alignment, 0u);
    EXPECT_EQ(block[0], 0);
    EXPECT_EQ(block[length - 1], 0);
    block[0] = 1;
    block[length - 1] = 2;
    EXPECT_EQ(block[0] + block[length - 1], 3);
    SystemUnmapBlock(block, length);
  }
}

}  // namespace

// Tests of the file services: opening, lines, binary values, seeking,
// buffering, and the stream failures that files raise.
#include "services/Files.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "services/Console.h"
#include "tests/services/FilesFixture.h"

namespace {

// ---------------------------------------------------------------- ReadLine

struct LineCase {
  // May hold zero bytes. Cases with a \0 in them use the s suffix, because a plain literal would
  // be cut at its first zero when converted to std::string.
  std::string Bytes;
  std::vector<Text> Lines;  // every line of the file, in order
};

TEST_F(FilesTest, ReadLineCutsAtLineFeedAndZeroAndDropsEveryCarriageReturn) {
  using namespace std::string_literals;
  // The line ends are LF and zero, while a CR vanishes wherever it stands. In "\r\r\n\r" the LF
  // ends a first line that is empty once its two CRs are dropped, and the last CR alone makes a
  // second empty line. An empty file has no lines at all, unlike "\n\n", which has two.
  const LineCase cases[] = {
      {"a\r\nb\r\n", {u"a", u"b"}},
      {"a\rb\n", {u"ab"}},
      {"ab\0cd\n"s, {u"ab", u"cd"}},
      {"x\ny", {u"x", u"y"}},
      {"", {}},
      {"\n\n", {u"", u""}},
      {"\0"s, {u""}},
      {"\r\r\n\r", {u"", u""}},
      {"\x80\xC3\xA9\xFF\n", {Text{128, 195, 169, 255}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.Bytes));
    // A file, and the same bytes held in memory, read by the same rules.
    for (const bool inMemory : {false, true}) {
      FileRef file = inMemory ? OpenReadBytes(c.Bytes) : OpenWith(c.Bytes);
      ASSERT_NE(file, nullptr);
      EXPECT_EQ(file->Size, static_cast<std::int64_t>(c.Bytes.size()));
      for (const Text& line : c.Lines) {
        // Eof looks at the position, not at what is left to return: before a lone final CR it is
        // still 0, although the line read from there is empty.
        EXPECT_EQ(Eof(*file), 0);
        EXPECT_EQ(ReadLine(*file), line);
      }
      EXPECT_EQ(Eof(*file), 1);
      // Reading at the end is no failure. It gives the empty text and leaves Eof at 1, so a caller
      // needs Eof to tell the end from an empty line.
      EXPECT_EQ(ReadLine(*file), u"");
      EXPECT_EQ(Eof(*file), 1);
    }
  }
}

TEST_F(FilesTest, ReadLineReadsShortAndVeryLongLinesAcrossBufferRefills) {
  // Lines of every length from 0 to 700 put the line ends at every offset
  // of the read buffer, then one line of several megabytes follows.
  std::string bytes;
  std::vector<Text> expected;
  for (int length = 0; length <= 700; ++length) {
    std::string line;
    // The starting letter shifts with the length, so neighbouring lines differ in content as well
    // as in size.
    for (int i = 0; i < length; ++i) line.push_back(static_cast<char>('a' + (length + i) % 26));
    bytes += line + "\r\n";
    expected.push_back(T(line));
  }
  Text longLine;
  for (int i = 0; i < 3'000'000; ++i) {
    // Every thousandth byte is a CR that must vanish from inside the line: 3,000 of the 3,000,000
    // bytes are dropped, which leaves 2,997,000 codes.
    if (i % 1000 == 999) {
      bytes.push_back('\r');
    } else {
      // The values run from 128 to 255, so none is a line end or a CR, and a byte that was
      // sign-extended on its way to a 16-bit code would show up as a mismatch.
      bytes.push_back(static_cast<char>(128 + i % 128));
      longLine.push_back(static_cast<char16_t>(128 + i % 128));
    }
  }
  // The LF ends the long line, and "tail" ends with the file instead of a line end.
  bytes += "\ntail";
  expected.push_back(longLine);
  expected.push_back(u"tail");

  FileRef file = OpenWith(bytes);
  ASSERT_NE(file, nullptr);
  for (std::size_t i = 0; i < expected.size(); ++i) {
    Text line = ReadLine(*file);
    // Stops at the first wrong line, since the ones after it would be out of step too. Comparing
    // the size first and then a plain truth value keeps a failure from printing megabytes of text.
    ASSERT_EQ(line.size(), expected[i].size()) << "line " << i;
    ASSERT_TRUE(line == expected[i]) << "line " << i;
  }
  // The position counts bytes consumed, including the CRs and line ends that were not returned.
  EXPECT_EQ(file->Pos, static_cast<std::int64_t>(bytes.size()));
  EXPECT_EQ(Eof(*file), 1);
}

TEST_F(FilesTest, ReadLineOnAWriteHandleGivesTheEmptyText) {
  FileRef file = OpenWrite(T(PathOf("out.txt")));
  ASSERT_NE(file, nullptr);
  WriteString(*file, u"abc\n");
  EXPECT_EQ(ReadLine(*file), u"");
  // The refused read leaves the position after the four bytes written.
  EXPECT_EQ(file->Pos, 4);
}

// ---------------------------------------------------------------- Opening

TEST_F(FilesTest, OpenGivesNoneWhenTheFileCannotBeOpened) {
  std::filesystem::create_directory(PathOf("dir"));
  WriteFileBytes(PathOf("file"), "x");
  EXPECT_EQ(OpenRead(T(PathOf("missing"))), nullptr);
  EXPECT_EQ(OpenRead(T(PathOf("dir"))), nullptr);
  EXPECT_EQ(OpenRead(T(PathOf("nodir/file"))), nullptr);
  EXPECT_EQ(OpenRead(T(PathOf("file/below"))), nullptr);
  EXPECT_EQ(OpenRead(u""), nullptr);
  // The path has a zero code after the name of a file that exists. Cut at the zero it would open
  // that file, so the path must be refused as a whole.
  EXPECT_EQ(OpenRead(T(PathOf("file")) + Text(1, 0) + u"x"), nullptr);

  EXPECT_EQ(OpenWrite(T(PathOf("dir"))), nullptr);
  EXPECT_EQ(OpenWrite(T(PathOf("nodir/file"))), nullptr);
  EXPECT_EQ(OpenWrite(u""), nullptr);
  // A failed open must not leave the missing folder behind.
  EXPECT_FALSE(std::filesystem::exists(PathOf("nodir")));
}

TEST_F(FilesTest, OpenWriteCreatesOrEmptiesTheFile) {
  WriteFileBytes(PathOf("old.txt"), "previous contents");
  FileRef old = OpenWrite(T(PathOf("old.txt")));
  ASSERT_NE(old, nullptr);
  EXPECT_EQ(old->Size, 0);
  EXPECT_EQ(Eof(*old), 1);
  // The old contents are gone as soon as the file is opened, before a write or a close.
  EXPECT_EQ(ReadFileBytes(PathOf("old.txt")), "");

  FileRef created = OpenWrite(T(PathOf("new.txt")));
  ASSERT_NE(created, nullptr);
  CloseFile(*created);
  EXPECT_TRUE(std::filesystem::is_regular_file(PathOf("new.txt")));
}

TEST_F(FilesTest, OpenWriteNewCreatesOnlyWhereNothingIsYet) {
  WriteFileBytes(PathOf("old.dat"), "kept");
  std::filesystem::create_directory(PathOf("dir"));
  for (const char* taken : {"old.dat", "dir"}) {
    EXPECT_EQ(OpenWriteNew(T(PathOf(taken))), nullptr) << taken;
  }
  EXPECT_EQ(ReadFileBytes(PathOf("old.dat")), "kept");
  EXPECT_EQ(OpenWriteNew(T(PathOf("nodir/new.dat"))), nullptr);

  FileRef created = OpenWriteNew(T(PathOf("new.dat")));
  ASSERT_NE(created, nullptr);
  WriteString(*created, u"new");
  CloseFile(*created);
  EXPECT_EQ(ReadFileBytes(PathOf("new.dat")), "new");
  // The file made by the first call now counts as taken.
  EXPECT_EQ(OpenWriteNew(T(PathOf("new.dat"))), nullptr);
}

TEST_F(FilesTest, BackslashesInAPathAreSlashes) {
  std::filesystem::create_directory(PathOf("Data"));
  Text path = T(PathOf("Data\\7.dat"));
  // Turns the slashes of the folder part into backslashes too, so the whole path depends on the
  // conversion.
  for (char16_t& code : path) {
    if (code == u'/') code = u'\\';
  }
  FileRef out = OpenWrite(path);
  ASSERT_NE(out, nullptr);
  WriteString(*out, u"cells");
  CloseFile(*out);
  // Reading through the slash form shows that the file landed inside Data. On POSIX a backslash is
  // an ordinary name character, so an unconverted path would name something else.
  EXPECT_EQ(ReadFileBytes(PathOf("Data/7.dat")), "cells");

  FileRef in = OpenRead(path);
  ASSERT_NE(in, nullptr);
  EXPECT_EQ(ReadLine(*in), u"cells");
}

// ---------------------------------------------------------------- Writing

TEST_F(FilesTest, WriteLineAndWriteStringKeepTheLowByteOfEveryCode) {
  FileRef out = OpenWrite(T(PathOf("out.txt")));
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(WriteLine(*out, u""), 1);
  // 321 is 0x141 and keeps 0x41, "A"; 0x1FF keeps 0xFF; the zero code is written like the others
  // and does not end the line.
  EXPECT_EQ(WriteLine(*out, Text{321, 233, 0, 0x1FF}), 1);
  WriteString(*out, u"xy");
  WriteString(*out, u"");
  WriteString(*out, Text{0x100, 0x7A});
  // The two lines take 2 and 6 bytes with their CR LF, "xy" takes 2, the empty text none and the
  // last text 2, which makes 12.
  EXPECT_EQ(out->Pos, 12);
  EXPECT_EQ(out->Size, 12);
  EXPECT_EQ(Eof(*out), 1);
  CloseFile(*out);
  using namespace std::string_literals;
  EXPECT_EQ(ReadFileBytes(PathOf("out.txt")), "\r\nA\xE9\0\xFF\r\nxy\0z"s);
}

TEST_F(FilesTest, WriteLineOnAReadHandleWritesNothingAndGivesZero) {
  FileRef in = OpenWith("abc");
  ASSERT_NE(in, nullptr);
  // WriteLine reports a handle of the wrong direction by giving 0, whereas WriteString on such a
  // handle ends the process.
  EXPECT_EQ(WriteLine(*in, u"xyz"), 0);
  EXPECT_EQ(WriteLine(*in, u""), 0);
  EXPECT_EQ(in->Pos, 0);
  EXPECT_EQ(ReadLine(*in), u"abc");
  CloseFile(*in);
  EXPECT_EQ(ReadFileBytes(PathOf("in.bin")), "abc");
}

TEST_F(FilesTest, WritesLargerThanTheBufferLandInOrder) {
  FileRef out = OpenWrite(T(PathOf("big.bin")));
  ASSERT_NE(out, nullptr);
  std::string expected;
  const std::pair<char, std::size_t> pieces[] = {{'a', 1000}, {'b', 150'000}, {'c', 70'000}, {'d', 3}, {'e', 65'536}};
  for (const auto& [byte, count] : pieces) {
    WriteString(*out, T(std::string(count, byte)));
    expected += std::string(count, byte);
  }
  // Goes back into the run of "a" after much later bytes were written. The two bytes written there
  // must replace old ones without moving the rest or changing the size.
  EXPECT_EQ(Seek(*out, 500), 500);
  WriteString(*out, u"XY");
  expected.replace(500, 2, "XY");
  EXPECT_EQ(out->Size, static_cast<std::int64_t>(expected.size()));
  CloseFile(*out);
  std::string written = ReadFileBytes(PathOf("big.bin"));
  EXPECT_EQ(written.size(), expected.size());
  EXPECT_TRUE(written == expected);
}

// ---------------------------------------------------------------- Binary values

TEST_F(FilesTest, BinaryReadsAreLittleEndianWithTheirSign) {
  using namespace std::string_view_literals;
  // The sv suffix keeps the zero bytes inside the literal. Shorts and bytes come back unsigned, so
  // FF FF is 65535 and C8 is 200, while ints are signed, so four FF bytes are -1.
  FileRef in = OpenWith("\x34\x12\xFF\xFF\xFF\xFF\xFF\xFF\xC8\x00\x00\x00\x80\x04\x03\x02\x01"sv);
  ASSERT_NE(in, nullptr);
  EXPECT_EQ(ReadShort(*in), 4660);
  EXPECT_EQ(ReadShort(*in), 65535);
  EXPECT_EQ(ReadInt(*in), -1);
  EXPECT_EQ(ReadByte(*in), 200);
  EXPECT_EQ(ReadInt(*in), INT_MIN);
  EXPECT_EQ(ReadInt(*in), 0x01020304);
  EXPECT_EQ(in->Pos, 17);
  EXPECT_EQ(Eof(*in), 1);
}

TEST_F(FilesTest, BinaryWritesKeepTheLowBitsLeastSignificantFirst) {
  FileRef out = OpenWrite(T(PathOf("cells.dat")));
  ASSERT_NE(out, nullptr);
  // 300 is 0x12C, so only 2C is stored. In the same way 0x12345 written as a short keeps 0x2345,
  // stored as 45 23.
  WriteByte(*out, 300);
  WriteByte(*out, -1);
  WriteShort(*out, 258);
  WriteShort(*out, -2);
  WriteShort(*out, 0x12345);
  WriteInt(*out, INT_MIN);
  WriteInt(*out, 0x01020304);
  EXPECT_EQ(out->Pos, 16);
  CloseFile(*out);
  EXPECT_EQ(ReadFileBytes(PathOf("cells.dat")),
            std::string("\x2C\xFF\x02\x01\xFE\xFF\x45\x23\x00\x00\x00\x80\x04\x03\x02\x01", 16));
}

// ---------------------------------------------------------------- Seek

TEST_F(FilesTest, SeekOnAReadHandleRereadsAndRefusesNegativePositions) {
  for (const bool inMemory : {false, true}) {
    SCOPED_TRACE(inMemory ? "bytes in memory" : "a file");
    FileRef in = inMemory ? OpenReadBytes("first\nsecond\nthird\n") : OpenWith("first\nsecond\nthird\n");
    ASSERT_NE(in, nullptr);
    EXPECT_EQ(ReadLine(*in), u"first");
    EXPECT_EQ(Seek(*in, 0), 0);
    EXPECT_EQ(ReadLine(*in), u"first");
    // "second" starts at 6, so 9 is its "o". Reading "ond" and the LF then leaves the position at
    // 13, which the refused seek below returns unchanged.
    EXPECT_EQ(Seek(*in, 9), 9);
    EXPECT_EQ(ReadLine(*in), u"ond");
    EXPECT_EQ(Seek(*in, -1), 13);
    EXPECT_EQ(in->Pos, 13);
    EXPECT_EQ(ReadLine(*in), u"third");
    // A read handle may be placed past its end. Eof is 0 there, so a loop that waits for Eof would
    // not stop, yet ReadLine gives the empty text and a later seek back works normally.
    EXPECT_EQ(Seek(*in, 100), 100);
    EXPECT_EQ(Eof(*in), 0);
    EXPECT_EQ(ReadLine(*in), u"");
    EXPECT_EQ(Seek(*in, 6), 6);
    EXPECT_EQ(ReadLine(*in), u"second");
    CloseFile(*in);
    EXPECT_EQ(ReadLine(*in), u"");
  }
}

TEST_F(FilesTest, SeekOnAReadHandleLargerThanItsBuffer) {
  std::string bytes;
  // The byte at p is p % 251. As 251 does not divide a power of two, a read from the wrong
  // buffer-sized block shows: position 0 holds 0, but 65,536 holds 25.
  for (int i = 0; i < 300'000; ++i) bytes.push_back(static_cast<char>(i % 251));
  FileRef in = OpenWith(bytes);
  ASSERT_NE(in, nullptr);
  // Mixes a seek to where the last read ended (150,001), short and long steps back, both sides of
  // 65,536, and the last byte of the file.
  const std::int64_t positions[] = {150'000, 150'001, 149'000, 10, 65'535, 65'536, 0, 299'999, 131'072, 200'000};
  for (std::int64_t p : positions) {
    EXPECT_EQ(Seek(*in, p), p);
    EXPECT_EQ(ReadByte(*in), p % 251) << "at " << p;
    EXPECT_EQ(in->Pos, p + 1);
  }
  EXPECT_EQ(Seek(*in, 299'999), 299'999);
  EXPECT_EQ(ReadByte(*in), 299'999 % 251);
  EXPECT_EQ(Eof(*in), 1);
}

TEST_F(FilesTest, SeekBeyondTheEndThenWriteFillsTheGapWithZeros) {
  FileRef out = OpenWrite(T(PathOf("gap.dat")));
  ASSERT_NE(out, nullptr);
  WriteString(*out, T(std::string(512, '\xAB')));
  EXPECT_EQ(Seek(*out, 1000), 1000);
  // Seeking alone does not grow the file. The write that follows does, to 1000 + 2 bytes.
  EXPECT_EQ(out->Size, 512);
  EXPECT_EQ(Eof(*out), 0);
  WriteShort(*out, 7);
  EXPECT_EQ(out->Pos, 1002);
  EXPECT_EQ(out->Size, 1002);
  EXPECT_EQ(Seek(*out, 1), 1);
  WriteByte(*out, 1);
  EXPECT_EQ(out->Size, 1002);
  CloseFile(*out);

  std::string written = ReadFileBytes(PathOf("gap.dat"));
  ASSERT_EQ(written.size(), 1002u);
  EXPECT_EQ(written.substr(0, 3), "\xAB\x01\xAB");
  EXPECT_EQ(written.substr(3, 509), std::string(509, '\xAB'));
  // The gap runs from the old end at 512 up to 1000, which is 488 zero bytes.
  EXPECT_EQ(written.substr(512, 488), std::string(488, '\0'));
  EXPECT_EQ(written.substr(1000), std::string("\x07\x00", 2));
}

TEST_F(FilesTest, NegativeSeekOnAWriteHandleKeepsItsPlace) {
  FileRef out = OpenWrite(T(PathOf("out.txt")));
  ASSERT_NE(out, nullptr);
  WriteString(*out, u"abc");
  // The refused seek returns the current position, 3, so the next write still appends.
  EXPECT_EQ(Seek(*out, -5), 3);
  WriteString(*out, u"d");
  CloseFile(*out);
  EXPECT_EQ(ReadFileBytes(PathOf("out.txt")), "abcd");
}

// ---------------------------------------------------------------- Closing

TEST_F(FilesTest, CloseFileWritesOutAndClosesOnce) {
  FileRef out = OpenWrite(T(PathOf("out.txt")));
  ASSERT_NE(out, nullptr);
  WriteString(*out, u"abc");
  CloseFile(*out);
  EXPECT_EQ(out->Descriptor, -1);
  EXPECT_EQ(out->Pos, 0);
  EXPECT_EQ(out->Size, 0);
  // A second close must be harmless: the handle already has descriptor -1, and the file keeps its
  // bytes.
  CloseFile(*out);
  EXPECT_EQ(ReadFileBytes(PathOf("out.txt")), "abc");
}

TEST_F(FilesTest, ADroppedHandleIsClosedWithItsBytesWritten) {
  FileRef out = OpenWrite(T(PathOf("out.txt")));
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(WriteLine(*out, u"kept"), 1);
  // The assignment releases the first handle without a CloseFile call, and that alone must write
  // out its buffered line.
  out = OpenWrite(T(PathOf("other.txt")));
  EXPECT_EQ(ReadFileBytes(PathOf("out.txt")), "kept\r\n");
}

// ---------------------------------------------------------------- Failures

TEST_F(FilesDeathTest, ReadsThatGetTooFewBytesRaiseTheReadFailure) {
  using Action = std::function<void(FileHandle&)>;
  // In turn: one byte of two, three of four, none of one, and a read after a seek past the end,
  // where the seek itself succeeds and only the read fails.
  const std::pair<std::string, Action> cases[] = {
      {"\x01", [](FileHandle& f) { ReadShort(f); }},
      {"\x01\x02\x03", [](FileHandle& f) { ReadInt(f); }},
      {"", [](FileHandle& f) { ReadByte(f); }},
      {"\x01\x02", [](FileHandle& f) { Seek(f, 5); ReadByte(f); }},
  };
  for (const auto& [bytes, action] : cases) {
    FileRef in = OpenWith(bytes);
    ASSERT_NE(in, nullptr);
    // The action runs in a child process, which must exit with code 255 and this message, so the
    // failure does not end the test program.
    EXPECT_EXIT(action(*in), ::testing::ExitedWithCode(255), "^Error reading from stream$");
  }
}

TEST_F(FilesDeathTest, AHandleRefusesTheOtherDirection) {
  FileRef out = OpenWrite(T(PathOf("out.bin")));
  ASSERT_NE(out, nullptr);
  EXPECT_EXIT(ReadByte(*out), ::testing::ExitedWithCode(255), "^Error reading from stream$");

  FileRef in = OpenWith("abcd");
  ASSERT_NE(in, nullptr);
  // Each expectation has its own child process, so one handle can serve all four failing writes.
  EXPECT_EXIT(WriteByte(*in, 1), ::testing::ExitedWithCode(255), "^Error writing to stream$");
  EXPECT_EXIT(WriteShort(*in, 1), ::testing::ExitedWithCode(255), "^Error writing to stream$");
  EXPECT_EXIT(WriteInt(*in, 1), ::testing::ExitedWithCode(255), "^Error writing to stream$");
  EXPECT_EXIT(WriteString(*in, u"x"), ::testing::ExitedWithCode(255), "^Error writing to stream$");
}

TEST_F(FilesDeathTest, BufferedBytesReachTheDiskBeforeAFailureExit) {
  FileRef out = OpenWrite(T(PathOf("out.txt")));
  ASSERT_NE(out, nullptr);
  WriteString(*out, u"kept");
  WriteLine(*out, u" line");
  // An empty file makes the very first ReadByte fail. The failure concerns this handle, yet the
  // bytes waiting in the other one must be written as well.
  FileRef in = OpenWith("");
  ASSERT_NE(in, nullptr);
  EXPECT_EXIT(ReadByte(*in), ::testing::ExitedWithCode(255), "^Error reading from stream$");
  // This process still holds the bytes in its buffer; the file has them
  // from the process that failed.
  EXPECT_EQ(ReadFileBytes(PathOf("out.txt")), "kept line\r\n");
}

TEST_F(FilesDeathTest, EndProcessWritesOutOpenFiles) {
  // The file is opened inside the child and never closed there, so its text reaches the disk only
  // if EndProcess writes it out. The exit code must be 0, with nothing on standard error.
  EXPECT_EXIT(
      {
        FileRef out = OpenWrite(T(PathOf("end.txt")));
        WriteString(*out, u"at the end");
        EndProcess();
      },
      ::testing::ExitedWithCode(0), "^$");
  EXPECT_EQ(ReadFileBytes(PathOf("end.txt")), "at the end");
}

}  // namespace

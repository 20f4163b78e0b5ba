// The data-file instructions "F", "w", "p", "P", each test in a fresh
// working directory of its own. A "later run" is a reset machine: the data
// file is closed and memory cleared, the files stay.

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "tests/machine/MachineTestSupport.h"

namespace MACHINE_BUILD::machine_tests {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<unsigned char>;

constexpr std::int64_t FileCells = 256;
constexpr std::int64_t FileBytes = FileCells * CellBytes;

// The bytes of one cell in a data file: low byte first.
Bytes LittleEndian(std::int64_t value) {
  Bytes bytes;
  auto bits = static_cast<std::uint32_t>(value);
  for (int k = 0; k < CellBytes; ++k) bytes.push_back(static_cast<unsigned char>(bits >> (8 * k)));
  return bytes;
}

// The cell that begins at byte position at, as memory keeps it.
std::int64_t CellFrom(const Bytes& bytes, std::size_t at) {
  std::uint32_t bits = 0;
  for (int k = 0; k < CellBytes; ++k) bits |= static_cast<std::uint32_t>(bytes.at(at + k)) << (8 * k);
  return Stored(static_cast<std::int32_t>(bits));
}

// 256 cells whose bytes all differ from their neighbours' and whose high
// bits are set in half of them: cell i holds (i + 1) * 0x01010101.
Bytes PatternBytes() {
  Bytes bytes;
  for (std::uint32_t i = 0; i < FileCells; ++i) {
    Bytes cell = LittleEndian(static_cast<std::int32_t>((i + 1) * 0x01010101u));
    bytes.insert(bytes.end(), cell.begin(), cell.end());
  }
  return bytes;
}

Bytes ReadWholeFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteWholeFile(const fs::path& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

class DataFileInstructions : public MachineFixture {
 protected:
  void SetUp() override {
    MachineFixture::SetUp();
    OldDirectory = fs::current_path();
    std::string pattern = (fs::temp_directory_path() / "machine-data-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    WorkDirectory = pattern;
    fs::current_path(WorkDirectory);
    fs::create_directory("Data");
  }

  void TearDown() override {
    MachineFixture::TearDown();
    fs::current_path(OldDirectory);
    if (!WorkDirectory.empty()) fs::remove_all(WorkDirectory);
  }

  // One step of the run loop that moves PC by advance (then reduced).
  void Step(std::int64_t advance) {
    std::int64_t pc = PC;
    EXPECT_NE(RunStep(), StepResult::Stop);
    EXPECT_EQ(PC, static_cast<std::int64_t>(Wrapped(pc + advance))) << "step from " << pc;
  }

  // Steps of the run loop, for statements that must end the process.
  static void RunSteps(int steps) {
    for (int i = 0; i < steps; ++i) RunStep();
  }

  // Closes the data file and clears the machine, as the end of a run and
  // the start of the next do.
  void LaterRun() { ResetMachineState(); }

  static bool DataFileIsOpen(bool forWriting) {
    return DataFile != nullptr && DataFile->Descriptor >= 0 && DataFile->ForWriting == forWriting;
  }

  fs::path OldDirectory;
  fs::path WorkDirectory;
};

TEST_F(DataFileInstructions, OpenCreatesAFileOf256ZeroCells) {
  Place(0, {'F', 7, '_'});
  RunUntilStop();
  EXPECT_EQ(PC, 2);
  EXPECT_TRUE(DataFileIsOpen(true));
  LaterRun();
  ASSERT_TRUE(fs::is_regular_file("Data/7.dat"));
  EXPECT_EQ(ReadWholeFile("Data/7.dat"), Bytes(FileBytes, 0));
}

// The file name is the decimal text of the operand as read.
TEST_F(DataFileInstructions, FileNumberIsTheOperandAsRead) {
  Place(0, {'F', -5, 'F', 0, '_'});
  RunUntilStop();
  LaterRun();
  const fs::path negative = fs::path("Data") / (ForThisBuild<std::string>("251", "65531", "-5") + ".dat");
  EXPECT_EQ(ReadWholeFile(negative), Bytes(FileBytes, 0));
  EXPECT_EQ(ReadWholeFile("Data/0.dat"), Bytes(FileBytes, 0));
}

// Run 1 creates the file and writes two cells at byte positions 4 and 8;
// run 2 finds the file, opens it for reading and reads them back.
TEST_F(DataFileInstructions, WriteInOneRunReadInTheNext) {
  Place(0, {'F', 7, 'w', 100, 4, 'w', 101, 8, '_'});
  Place(100, {258, -2});
  RunUntilStop();
  EXPECT_EQ(PC, 8);
  LaterRun();

  Bytes expected(FileBytes, 0);
  Bytes cell258 = LittleEndian(258);
  Bytes cellMinus2 = LittleEndian(-2);
  std::copy(cell258.begin(), cell258.end(), expected.begin() + 4);
  std::copy(cellMinus2.begin(), cellMinus2.end(), expected.begin() + 8);
  const Bytes written = ReadWholeFile("Data/7.dat");
  EXPECT_EQ(written, expected);
  // machine16 stores 258 as the bytes 2 and 1.
  EXPECT_EQ(cell258, ForThisBuild(Bytes{2}, Bytes{2, 1}, Bytes{2, 1, 0, 0}));

  Place(0, {'F', 7, 'p', 50, 4, 'p', -1, 8, 'P', 100});
  Step(2);
  EXPECT_TRUE(DataFileIsOpen(false));
  Step(3);
  EXPECT_EQ(CellAt(50), Stored(258));
  Step(3);
  EXPECT_EQ(CellAt(MemorySize - 1), Stored(-2));
  Step(2);
  // The block starts at cell 100 and wraps past the end of memory in machine8.
  for (std::int64_t i = 0; i < FileCells; ++i) {
    ASSERT_EQ(CellAt(100 + i), CellFrom(written, static_cast<std::size_t>(i * CellBytes))) << "cell " << i;
  }
  EXPECT_EQ(CellAt(100 + 4 / CellBytes), Stored(258));
  EXPECT_EQ(ReadWholeFile("Data/7.dat"), expected);
}

// "w" and "p" take a byte position: 3 reads bytes 3 on, across cells.
TEST_F(DataFileInstructions, PositionsCountBytesNotCells) {
  const Bytes pattern = PatternBytes();
  WriteWholeFile("Data/7.dat", pattern);
  const std::int64_t last = FileBytes - CellBytes;
  Place(10, {'F', 7, 'p', 40, 3, 'p', 41, 0, 'p', 42, last});
  // An instruction in the next to last cell takes its position from cell 0.
  Place(MemorySize - 2, {'p', 43});
  Place(0, {2 * CellBytes});
  PC = 10;
  Step(2);
  Step(3);
  Step(3);
  Step(3);
  PC = MemorySize - 2;
  Step(3);
  EXPECT_EQ(CellAt(40), CellFrom(pattern, 3));
  EXPECT_EQ(CellAt(40), ForThisBuild<std::int64_t>(4, 0x0302, 0x02020201));
  EXPECT_EQ(CellAt(41), CellFrom(pattern, 0));
  EXPECT_EQ(CellAt(42), CellFrom(pattern, static_cast<std::size_t>(last)));
  EXPECT_EQ(CellAt(43), CellFrom(pattern, 2 * CellBytes));
  EXPECT_EQ(ReadWholeFile("Data/7.dat"), pattern);
}

// A block read that runs past the last cell continues at cell 0.
TEST_F(DataFileInstructions, BlockReadWrapsPastTheEndOfMemory) {
  const Bytes pattern = PatternBytes();
  WriteWholeFile("Data/7.dat", pattern);
  Place(20, {'F', 7, 'P', MemorySize - 2});
  PC = 20;
  Step(2);
  Step(2);
  for (std::int64_t i = 0; i < FileCells; ++i) {
    ASSERT_EQ(CellAt(MemorySize - 2 + i), CellFrom(pattern, static_cast<std::size_t>(i * CellBytes))) << "cell " << i;
  }
}

// Without the folder "Data" nothing is opened or created, and "w", "p",
// "P" only move PC.
TEST_F(DataFileInstructions, WithoutTheDataFolderNothingIsOpened) {
  fs::remove("Data");
  Place(0, {'F', 7, 'w', 100, 4, 'p', 101, 0, 'P', 0, '_'});
  Place(100, {258, 9});
  const MachineSnapshot start = TakeSnapshot();
  Step(2);
  EXPECT_TRUE(DataFile == nullptr);
  Step(3);
  Step(3);
  Step(2);
  MachineSnapshot expected = start;
  expected.Pc = 10;
  ExpectSameState(TakeSnapshot(), expected, "after F, w, p, P");

  RestoreSnapshot(start);
  RunUntilStop();
  ExpectSameState(TakeSnapshot(), expected, "through RunUntilStop");
  EXPECT_TRUE(fs::is_empty(WorkDirectory));
}

// A folder in place of the file: "F" cannot create it and opens nothing.
TEST_F(DataFileInstructions, AFolderNamedLikeTheFileOpensNothing) {
  fs::create_directory("Data/7.dat");
  Place(0, {'F', 7, 'w', 100, 4, 'p', 101, 0, 'P', 0, '_'});
  Place(100, {258, 9});
  const MachineSnapshot start = TakeSnapshot();
  RunUntilStop();
  EXPECT_TRUE(DataFile == nullptr);
  MachineSnapshot expected = start;
  expected.Pc = 10;
  ExpectSameState(TakeSnapshot(), expected, "after F, w, p, P");
  EXPECT_TRUE(fs::is_directory("Data/7.dat"));
}

// "F" of another number closes the open file: everything written to it is
// on disk, while the new one is open.
TEST_F(DataFileInstructions, OpeningAnotherFileClosesTheFirst) {
  Place(0, {'F', 7, 'w', 100, 4, 'F', 8, '_'});
  Place(100, {258});
  RunUntilStop();
  EXPECT_EQ(PC, 7);
  EXPECT_TRUE(DataFileIsOpen(true));
  Bytes expected(FileBytes, 0);
  Bytes cell = LittleEndian(258);
  std::copy(cell.begin(), cell.end(), expected.begin() + 4);
  EXPECT_EQ(ReadWholeFile("Data/7.dat"), expected);
  LaterRun();
  EXPECT_EQ(ReadWholeFile("Data/8.dat"), Bytes(FileBytes, 0));
}

// "F" of the number just created opens that file for reading, and reads
// see everything the first handle wrote.
TEST_F(DataFileInstructions, SameNumberTwiceReadsWhatTheFirstWrote) {
  Place(0, {'F', 7, 'w', 100, 4, 'F', 7, 'p', 50, 4, 'P', 200});
  Place(100, {258});
  Step(2);
  Step(3);
  Step(2);
  EXPECT_TRUE(DataFileIsOpen(false));
  Step(3);
  EXPECT_EQ(CellAt(50), Stored(258));
  Step(2);
  for (std::int64_t i = 0; i < FileCells; ++i) {
    ASSERT_EQ(CellAt(200 + i), i == 4 / CellBytes ? Stored(258) : 0) << "cell " << i;
  }
}

// A write beyond the end extends the file; the gap reads as 0.
TEST_F(DataFileInstructions, WriteBeyondTheEndExtendsTheFile) {
  if constexpr (CellBits == 8) GTEST_SKIP() << "every byte position a cell holds lies inside a created file";
  Place(0, {'F', 7, 'w', 100, FileBytes + 2, '_'});
  Place(100, {-1});
  RunUntilStop();
  LaterRun();
  Bytes expected(FileBytes + 2, 0);
  Bytes cell = LittleEndian(-1);
  expected.insert(expected.end(), cell.begin(), cell.end());
  EXPECT_EQ(ReadWholeFile("Data/7.dat"), expected);
}

// The byte position -1: 255 or 65,535 in the narrow builds; in machine32
// the seek is refused and the cell goes where the handle stood, at the
// end of the 256 zero cells just written.
TEST_F(DataFileInstructions, NegativePositionLeavesTheHandleWhereItWas) {
  Place(0, {'F', 7, 'w', 100, -1, '_'});
  Place(100, {0x5A});
  RunUntilStop();
  LaterRun();
  const std::int64_t at = ForThisBuild<std::int64_t>(255, 65535, FileBytes);
  const Bytes written = ReadWholeFile("Data/7.dat");
  ASSERT_EQ(static_cast<std::int64_t>(written.size()), std::max(FileBytes, at + CellBytes));
  EXPECT_EQ(CellFrom(written, static_cast<std::size_t>(at)), 0x5A);
  EXPECT_EQ(std::count(written.begin(), written.end(), 0), static_cast<std::ptrdiff_t>(written.size() - 1));
}

// The failures end the process with the message alone on standard error
// and status -1.
class DataFileDeathTest : public DataFileInstructions {};

TEST_F(DataFileDeathTest, ReadingAFileCreatedInThisRun) {
  Place(0, {'F', 7, 'p', 50, 0, '_'});
  EXPECT_EXIT(RunSteps(2), ::testing::ExitedWithCode(255), "^Error reading from stream$");
  // The zeros written by "F" reached the disk as the process ended.
  EXPECT_EQ(ReadWholeFile("Data/7.dat"), Bytes(FileBytes, 0));

  ResetMachineState();
  fs::remove("Data/7.dat");
  Place(0, {'F', 7, 'P', 50, '_'});
  EXPECT_EXIT(RunSteps(2), ::testing::ExitedWithCode(255), "^Error reading from stream$");
}

TEST_F(DataFileDeathTest, WritingAFileThatExisted) {
  const Bytes pattern = PatternBytes();
  WriteWholeFile("Data/7.dat", pattern);
  Place(0, {'F', 7, 'w', 100, 0, '_'});
  EXPECT_EXIT(RunSteps(2), ::testing::ExitedWithCode(255), "^Error writing to stream$");
  EXPECT_EQ(ReadWholeFile("Data/7.dat"), pattern);
}

// A byte position at or beyond the end, or a cell that only begins before
// it. Positions a cell cannot hold (machine8 has no position past a whole
// file) are left out.
TEST_F(DataFileDeathTest, ReadingPastTheEnd) {
  struct PastTheEnd {
    std::int64_t FileLength;
    std::int64_t Position;
  };
  const PastTheEnd cases[] = {
      {FileBytes, FileBytes - CellBytes + 1},
      {FileBytes, FileBytes},
      {FileBytes / 2, FileBytes / 2 - CellBytes + 1},
      {FileBytes / 2, FileBytes / 2 + 100},
      {0, 0},
  };
  for (const PastTheEnd& c : cases) {
    if (Stored(c.Position) != c.Position) continue;
    SCOPED_TRACE(std::to_string(c.Position) + " in " + std::to_string(c.FileLength) + " bytes");
    Bytes pattern = PatternBytes();
    pattern.resize(static_cast<std::size_t>(c.FileLength));
    WriteWholeFile("Data/7.dat", pattern);
    ResetMachineState();
    Place(0, {'F', 7, 'p', 50, c.Position, '_'});
    EXPECT_EXIT(RunSteps(2), ::testing::ExitedWithCode(255), "^Error reading from stream$");
  }
}

TEST_F(DataFileDeathTest, BlockReadOfAShortFile) {
  for (std::int64_t length : {std::int64_t{0}, FileBytes / 2, FileBytes - 1}) {
    SCOPED_TRACE(length);
    Bytes pattern = PatternBytes();
    pattern.resize(static_cast<std::size_t>(length));
    WriteWholeFile("Data/7.dat", pattern);
    ResetMachineState();
    Place(0, {'F', 7, 'P', 0, '_'});
    EXPECT_EXIT(RunSteps(2), ::testing::ExitedWithCode(255), "^Error reading from stream$");
  }
}

}  // namespace
}  // namespace MACHINE_BUILD::machine_tests

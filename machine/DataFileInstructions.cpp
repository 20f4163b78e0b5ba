// The data-file group: "F" opens or creates data file X ("Data\X.dat"),
// "w" writes M[X] as one cell at byte position Y, "p" reads one cell at
// byte position Y into M[X], "P" reads the file's first 256 cells into
// M[X] to M[X + 255]. Cells are width bits, little-endian. A file that
// existed is opened read-only, one that "F" creates is write-only and
// starts as 256 zero cells; creating is exclusive, so a file that another
// process creates at the same moment counts as one that existed. Reads and writes that cannot be done are
// stream failures, which end the run.
#include <cstdint>

#include "driver/MachineState.h"
#include "machine/Execute.h"
#include "services/Console.h"
#include "services/Files.h"

namespace MACHINE_BUILD {
namespace {

inline constexpr int DataFileCells = 256;

std::int32_t ReadDataCell(FileHandle& file, int width) {
  switch (width) {
    case 8: return ReadByte(file);
    case 16: return ReadShort(file);
    default: return ReadInt(file);
  }
}

void WriteDataCell(FileHandle& file, int width, std::int32_t value) {
  switch (width) {
    case 8: WriteByte(file, value); break;
    case 16: WriteShort(file, value); break;
    default: WriteInt(file, value); break;
  }
}

void OpenDataFile(std::int32_t number, int width) {
  DataFileNumber = number;
  const Text path = u"Data\\" + IntToText(number) + u".dat";
  // The file open before is closed first, so that a file it was writing
  // is complete on disk before it is looked at again.
  CloseDataFile();

  if (KindOfFile(path) != FileKind::Regular) {
    // Created only if no other process has created it since it was looked
    // at, so at most one run ever writes a data file. Something that is
    // neither a file nor a folder (a device, a link to nowhere) is opened
    // for writing as it stands.
    DataFile = OpenWriteNew(path);
    if (!DataFile && KindOfFile(path) == FileKind::Other) DataFile = OpenWrite(path);
    if (DataFile) {
      for (int i = 0; i < DataFileCells; ++i) WriteDataCell(*DataFile, width, 0);
      return;
    }
  }
  // The file existed, or another run created it a moment ago: either way it
  // is a file that existed, opened for reading only (none for a folder).
  DataFile = OpenRead(path);
}

}  // namespace

std::int32_t DataFileNumber = 0;

StepResult ExecuteDataFileInstruction(int width) {
  const Opcode op = DecodeChar(InstructionChar(ValueOf(MemoryAt(PC))));
  if (!IsDataFileInstruction(op)) return StepResult::NotHandled;

  const std::int32_t x = ValueOf(MemoryAt(static_cast<std::int64_t>(PC) + 1));
  int length = InfoOf(op).OperandCount + 1;
  switch (op) {
    case Opcode::OpenDataFile:
      OpenDataFile(x, width);
      break;
    case Opcode::WriteDataCell:
      if (DataFile) {
        Seek(*DataFile, ValueOf(MemoryAt(static_cast<std::int64_t>(PC) + 2)));
        WriteDataCell(*DataFile, width, ValueOf(MemoryAt(x)));
      }
      break;
    case Opcode::ReadDataCell:
      if (DataFile) {
        Seek(*DataFile, ValueOf(MemoryAt(static_cast<std::int64_t>(PC) + 2)));
        MemoryAt(x) = ToCell(ReadDataCell(*DataFile, width));
      }
      break;
    case Opcode::ReadDataBlock:
      if (DataFile) {
        Seek(*DataFile, 0);
        for (int i = 0; i < DataFileCells; ++i) {
          MemoryAt(static_cast<std::int64_t>(x) + i) = ToCell(ReadDataCell(*DataFile, width));
        }
      }
      break;
    default:
      break;
  }
  PC = static_cast<std::int32_t>(static_cast<std::uint32_t>(PC) + static_cast<std::uint32_t>(length));
  return StepResult::Handled;
}

}  // namespace MACHINE_BUILD

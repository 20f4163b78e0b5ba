// The instruction table and decoding: which characters are instructions,
// of which group, with how many operand cells, and how a cell value
// selects its character.

#include <cstring>
#include <set>
#include <string>

#include "tests/machine/MachineTestSupport.h"

namespace MACHINE_BUILD::machine_tests {
namespace {

struct OperandShape {
  const char* Characters;
  int OperandCount;
  OperandKind First;
  OperandKind Second;
};

// Every instruction character by its operands.
const OperandShape Shapes[] = {
    {"oufnte" "xyzYabc" "ABCOX&" "+-*/%vlrm" ";HI\\" "~s:.,123" "UVW789" "_", 0, OperandKind::None,
     OperandKind::None},
    {">})<{(" "idLR" "@0" "P", 1, OperandKind::Address, OperandKind::None},
    {"456" "F", 1, OperandKind::Value, OperandKind::None},
    {"j?!=N", 1, OperandKind::Target, OperandKind::None},
    {"^`'", 1, OperandKind::Position, OperandKind::None},
    {"D", 1, OperandKind::Milliseconds, OperandKind::None},
    {"#S", 2, OperandKind::Address, OperandKind::Address},
    {"wp", 2, OperandKind::Address, OperandKind::Position},
};

const char DataFileCharacters[] = "FwpP";

// The number of instructions is pinned by a static_assert beside the list
// and by the README check; these tests take it from the list.
TEST(InstructionTable, HoldsDistinctCharactersInDecodeOrder) {
  std::set<char16_t> seen;
  for (int i = 0; i < InstructionCount; ++i) {
    const InstructionInfo& info = InstructionTable[i];
    EXPECT_TRUE(seen.insert(info.Character).second) << "twice: " << static_cast<int>(info.Character);
    EXPECT_EQ(DecodeChar(info.Character), static_cast<Opcode>(i + 1)) << info.Name;
  }
}

TEST(InstructionTable, DataFileGroupIsExactlyFourCharacters) {
  std::string dataFile;
  for (const InstructionInfo& info : InstructionTable) {
    bool isDataFile = info.Family == InstructionFamily::DataFile;
    EXPECT_EQ(isDataFile, IsDataFileInstruction(DecodeChar(info.Character))) << info.Name;
    if (isDataFile) dataFile += static_cast<char>(info.Character);
  }
  EXPECT_EQ(dataFile, DataFileCharacters);
}

TEST(InstructionTable, OperandsFollowTheInstructionList) {
  int listed = 0;
  for (const OperandShape& shape : Shapes) {
    for (const char* c = shape.Characters; *c != 0; ++c, ++listed) {
      SCOPED_TRACE(std::string(1, *c));
      const InstructionInfo* info = FindInstruction(static_cast<char16_t>(*c));
      ASSERT_NE(info, nullptr);
      EXPECT_EQ(info->OperandCount, shape.OperandCount);
      EXPECT_EQ(info->Operands[0], shape.First);
      EXPECT_EQ(info->Operands[1], shape.Second);
    }
  }
  EXPECT_EQ(listed, InstructionCount);  // every instruction has its shape above
}

TEST(InstructionTable, OtherCharactersAreNoInstruction) {
  for (char16_t c : {u'\0', u'G', u'q', u'J', u'g', u'k', u'Z', u' ', u'"', u'$', u'|', u'[', u']', u'\x7F',
                     u'\xFF', u'\x16A', u'\xFFFF'}) {
    EXPECT_EQ(FindInstruction(c), nullptr) << static_cast<int>(c);
  }
}

TEST(InstructionTable, InstructionCharKeepsTheLow16Bits) {
  EXPECT_EQ(InstructionChar(106), u'j');
  EXPECT_EQ(InstructionChar(65642), u'j');
  EXPECT_EQ(InstructionChar(-65430), u'j');
  EXPECT_EQ(InstructionChar(65631), u'_');
  EXPECT_EQ(InstructionChar(-1), u'\xFFFF');
  EXPECT_EQ(InstructionChar(65536), u'\0');
}

class Decoding : public MachineFixture {};

// Cell values whose low 16 bits are "j" or "_", whatever else they hold.
TEST_F(Decoding, OnlyTheLow16BitsOfACellCount) {
  for (std::int64_t jump : {106, 65642, -65430, 0x7FFF006A}) {
    SCOPED_TRACE(jump);
    ResetMachineState();
    Place(10, {jump, 40});
    PC = 10;
    EXPECT_EQ(ExecuteInstruction(), StepResult::Handled);
    EXPECT_EQ(PC, 40);
  }
  for (std::int64_t stop : {95, 65631, -65441}) {
    SCOPED_TRACE(stop);
    ResetMachineState();
    Place(10, {stop});
    PC = 10;
    EXPECT_EQ(ExecuteInstruction(), StepResult::Stop);
    EXPECT_EQ(PC, 10);
  }
}

// Every value a cell can hold is offered to both groups; exactly the core
// characters are Handled by ExecuteInstruction and exactly "F", "w", "p",
// "P" by the data-file group (with no data file open). Handled non-jumps
// add 1 + operand count to PC; every other answer leaves PC alone.
TEST_F(Decoding, EveryCharacterReachesExactlyItsGroup) {
  const std::int64_t lastCode = CellBits == 8 ? 255 : 65535;
  const std::int64_t start = 100;
  for (std::int64_t code = 0; code <= lastCode; ++code) {
    const InstructionInfo* info = FindInstruction(static_cast<char16_t>(code));
    // The console instructions and the pauses are run by their own tests.
    if (info != nullptr && (info->Family == InstructionFamily::Console || code == '^' || code == 'D')) continue;
    bool isDataFile = info != nullptr && info->Family == InstructionFamily::DataFile;
    // In the 32-bit build the same character with high bits set.
    std::int64_t cellValue = CellBits == 32 ? code + 65536 * 3 : code;
    Memory[Wrapped(start)] = AsCell(cellValue);
    Memory[Wrapped(start + 1)] = 0;
    Memory[Wrapped(start + 2)] = 0;
    A = B = C = 0;
    PC = start;

    StepResult core = ExecuteInstruction();
    if (info == nullptr || isDataFile) {
      ASSERT_EQ(core, StepResult::NotHandled) << code;
      ASSERT_EQ(PC, start) << code;
      if (!isDataFile) {
        // Only "F" would open a file here, and nothing runs it: the data
        // file instructions are offered "w", "p", "P" with no file open.
        ASSERT_EQ(ExecuteDataFileInstruction(DataFileWidth), StepResult::NotHandled) << code;
        ASSERT_EQ(PC, start) << code;
      }
    } else if (code == '_') {
      ASSERT_EQ(core, StepResult::Stop);
      ASSERT_EQ(PC, start);
    } else {
      ASSERT_EQ(core, StepResult::Handled) << code;
      if (info->Family == InstructionFamily::Branch) {
        // A = B = 0 and target 0: the jump is taken or PC moves by 2.
        ASSERT_TRUE(PC == 0 || PC == start + 2) << code << " left PC at " << PC;
      } else {
        ASSERT_EQ(PC, start + 1 + info->OperandCount) << code;
      }
      PrimaryString.clear();
      SecondaryString.clear();
      PC = start;
      ASSERT_EQ(ExecuteDataFileInstruction(DataFileWidth), StepResult::NotHandled) << code;
      ASSERT_EQ(PC, start) << code;
    }
  }
  for (const char* c = "wpP"; *c != 0; ++c) {
    SCOPED_TRACE(std::string(1, *c));
    Place(start, {*c, 0, 0});
    PC = start;
    EXPECT_EQ(ExecuteInstruction(), StepResult::NotHandled);
    EXPECT_EQ(ExecuteDataFileInstruction(DataFileWidth), StepResult::Handled);
    EXPECT_EQ(PC, start + (*c == 'P' ? 2 : 3));
  }
}

}  // namespace
}  // namespace MACHINE_BUILD::machine_tests

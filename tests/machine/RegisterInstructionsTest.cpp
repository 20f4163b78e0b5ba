// Register, arithmetic and branch instructions. Inputs are stored as a
// cell keeps them (so -1 is 255, 65,535 or -1); each expected result has
// a column per build. Every case runs through ExecuteInstruction and
// through RunUntilStop (MachineFixture::ExecuteOne).

#include <string>

#include "tests/machine/MachineTestSupport.h"

namespace MACHINE_BUILD::machine_tests {
namespace {

// Both limits are 64-bit so that one row can name them in every build. A narrow cell keeps only
// the low bits: IntMin becomes 0, and IntMax becomes 255 or 65,535.
constexpr std::int64_t IntMin = -2147483648LL;
constexpr std::int64_t IntMax = 2147483647LL;

// Labels a failing row with the inputs as the table writes them, before a cell cuts them: a row
// with 256 says 256 even where the register holds 0.
std::string Describe(char op, std::int64_t a, std::int64_t b) {
  return std::to_string(a) + " " + op + " " + std::to_string(b);
}

class RegisterInstructions : public MachineFixture {};

// A and B are written uncut, so one row serves all three builds. C holds the results for 8-, 16-
// and 32-bit cells in that order, and Here() picks the one for the build under test.
struct TwoOperandCase {
  char Op;
  std::int64_t A;
  std::int64_t B;
  PerBuild C;
};

// Narrow cells are unsigned, so -7 / 2 is 249 / 2 = 124 with 8 bits but -3 with 32. A zero divisor
// gives 0 for "/" and "%", and a negative 32-bit divisor gives quotient 0 but a normal remainder.
// A "v" result beyond 32 bits becomes IntMin, which narrow cells cut to 0 (46341 squared). Shift
// counts are taken modulo 32, so 33 shifts by 1, and "r" brings in zeros. "m" halves the sum
// toward zero after 32-bit wrapping: IntMax + 1 gives -1073741824. "O", "&" and "X" test the
// stored value, so 256 counts as zero with 8 bits.
const TwoOperandCase IntoCCases[] = {
    {'+', 65535, 1, {0, 0, 65536}},
    {'+', IntMax, 1, {0, 0, IntMin}},
    {'+', 200, 100, {44, 300, 300}},
    {'+', -1, -1, {254, 65534, -2}},
    {'-', 0, 1, {255, 65535, -1}},
    {'-', 5, 7, {254, 65534, -2}},
    {'-', IntMin, 1, {255, 65535, IntMax}},
    {'*', 16, 16, {0, 256, 256}},
    {'*', 300, 300, {144, 24464, 90000}},
    {'*', 65537, 65537, {1, 1, 131073}},
    {'*', -3, 5, {241, 65521, -15}},
    {'*', IntMax, 2, {254, 65534, -2}},
    {'/', 7, 0, {0, 0, 0}},
    {'/', 0, 0, {0, 0, 0}},
    {'/', 7, 2, {3, 3, 3}},
    {'/', -7, 2, {124, 32764, -3}},
    {'/', 7, -2, {0, 0, 0}},
    {'/', 65535, -1, {1, 1, 0}},
    {'/', IntMin, 1, {0, 0, IntMin}},
    {'/', IntMin, -1, {0, 0, 0}},
    {'%', 7, 3, {1, 1, 1}},
    {'%', 7, 0, {0, 0, 0}},
    {'%', -7, 2, {1, 1, -1}},
    {'%', 7, -2, {7, 7, 1}},
    {'%', -7, -3, {249, 65529, -1}},
    {'%', 300, 7, {2, 6, 6}},
    {'%', IntMin, -1, {0, 0, 0}},
    {'%', IntMin, 3, {0, 0, -2}},
    {'%', IntMax, IntMin, {0, 0, IntMax}},
    {'v', 3, 10, {169, 59049, 59049}},
    {'v', 2, 16, {0, 0, 65536}},
    {'v', 0, 0, {1, 1, 1}},
    {'v', 1, -1, {1, 1, 1}},
    {'v', 2, 30, {0, 0, 1073741824}},
    {'v', 2, 31, {0, 0, IntMin}},
    {'v', -2, 3, {248, 0, -8}},
    {'v', -3, 3, {229, 0, -27}},
    {'v', -2, 31, {0, 0, IntMin}},
    {'v', 2, -1, {0, 0, 0}},
    {'v', -1, -1, {0, 0, -1}},
    {'v', 0, -1, {0, 0, IntMin}},
    {'v', 10, 9, {0, 51712, 1000000000}},
    {'v', 10, 10, {0, 0, IntMin}},
    {'v', 46340, 2, {16, 43024, 2147395600}},
    {'v', 46341, 2, {25, 0, IntMin}},
    {'l', 5, 0, {5, 5, 5}},
    {'l', 1, 7, {128, 128, 128}},
    {'l', 1, 8, {0, 256, 256}},
    {'l', 1, 16, {0, 0, 65536}},
    {'l', 1, 32, {1, 1, 1}},
    {'l', 1, 33, {2, 2, 2}},
    {'l', 1, -1, {0, 0, IntMin}},
    {'l', 3, 31, {0, 0, IntMin}},
    {'l', 255, 4, {240, 4080, 4080}},
    {'r', 5, 32, {5, 5, 5}},
    {'r', 8, 33, {4, 4, 4}},
    {'r', 256, 4, {0, 16, 16}},
    {'r', 40000, 65, {32, 20000, 20000}},
    {'r', -1, 1, {127, 32767, IntMax}},
    {'r', -1, 31, {0, 0, 1}},
    {'r', IntMin, -1, {0, 0, 1}},
    {'m', 3, 4, {3, 3, 3}},
    {'m', 65535, 65535, {255, 65535, 65535}},
    {'m', IntMax, 1, {128, 32768, -1073741824}},
    {'m', -3, 0, {126, 32766, -1}},
    {'m', -5, 2, {126, 32766, -1}},
    {'m', IntMin, IntMin, {0, 0, 0}},
    {'O', 5, 7, {5, 5, 5}},
    {'O', 0, 9, {9, 9, 9}},
    {'O', 0, 0, {0, 0, 0}},
    {'O', -1, 3, {255, 65535, -1}},
    {'O', 256, 3, {3, 256, 256}},
    {'&', 5, 7, {7, 7, 7}},
    {'&', 3, 9, {9, 9, 9}},
    {'&', 0, 9, {0, 0, 0}},
    {'&', -1, -2, {254, 65534, -2}},
    {'&', 256, 9, {0, 9, 9}},
    {'X', 3, 9, {0, 0, 0}},
    {'X', 0, 9, {1, 1, 1}},
    {'X', 3, 0, {1, 1, 1}},
    {'X', 0, 0, {0, 0, 0}},
    {'X', -1, -1, {0, 0, 0}},
    {'X', 256, 1, {1, 0, 0}},
};

TEST_F(RegisterInstructions, ArithmeticAndLogicOfAAndBIntoC) {
  for (const TwoOperandCase& c : IntoCCases) {
    SCOPED_TRACE(Describe(c.Op, c.A, c.B));
    ResetMachineState();
    // C starts at 99, which no row expects, so an instruction that leaves C alone fails on every
    // row.
    RunWithRegisters(c.Op, c.A, c.B, 99);
    EXPECT_EQ(Read(C), c.C.Here());
    // The inputs must survive the instruction. Stored gives the value as the cell holds it, so an
    // A of -3 is compared with 253 in the 8-bit build.
    EXPECT_EQ(Read(A), Stored(c.A));
    EXPECT_EQ(Read(B), Stored(c.B));
  }
}

struct OneRegisterCase {
  std::int64_t In;
  PerBuild Out;
};

// The carry out of the top bit is lost: 255 goes to 0 with 8 bits, 65535 to 0 with 16, and IntMax
// to IntMin with 32.
const OneRegisterCase IncrementCases[] = {
    {5, {6, 6, 6}},
    {255, {0, 256, 256}},
    {65535, {0, 0, 65536}},
    {IntMax, {0, 0, IntMin}},
    {-1, {0, 0, 0}},
};
// 256 gives 255 in every build by two routes: an 8-bit cell holds 0 and wraps down, while the
// wider ones simply subtract.
const OneRegisterCase DecrementCases[] = {
    {5, {4, 4, 4}},
    {0, {255, 65535, -1}},
    {256, {255, 255, 255}},
    {IntMin, {255, 65535, IntMax}},
};
// The result is 1 for zero and for negative values, otherwise 0. Only 32-bit cells can hold -5 as
// a negative; in the others it is 251 or 65531 and gives 0. IntMin gives 1 everywhere, because
// narrow cells cut it to 0.
const OneRegisterCase NotCases[] = {
    {0, {1, 1, 1}},
    {5, {0, 0, 0}},
    {-5, {0, 0, 1}},
    {IntMin, {1, 1, 1}},
    {256, {1, 0, 0}},
    {IntMax, {0, 0, 0}},
};

// One operation in its three register forms, sharing one table. CaseCount travels with Cases
// because the pointer no longer knows the length of the array.
struct OneRegisterFamily {
  const char* Name;
  const char* Ops;  // the instruction for A, B, C
  const OneRegisterCase* Cases;
  std::size_t CaseCount;
};

TEST_F(RegisterInstructions, IncrementDecrementAndNotChangeOneRegister) {
  const OneRegisterFamily families[] = {
      {"increment", "ouf", IncrementCases, std::size(IncrementCases)},
      {"decrement", "nte", DecrementCases, std::size(DecrementCases)},
      {"not", "ABC", NotCases, std::size(NotCases)},
  };
  for (const OneRegisterFamily& family : families) {
    // reg indexes Ops as well as the value arrays, so the letters must stay in the order A, B, C:
    // "u" at index 1 has to be the increment of B.
    for (int reg = 0; reg < 3; ++reg) {
      for (std::size_t i = 0; i < family.CaseCount; ++i) {
        const OneRegisterCase& c = family.Cases[i];
        char op = family.Ops[reg];
        SCOPED_TRACE(std::string(1, op) + " of " + std::to_string(c.In));
        ResetMachineState();
        // The three start values differ, so a change to the wrong register, or a copy between
        // registers, shows up in ExpectRegisters.
        std::int64_t in[3] = {21, 22, 23};
        in[reg] = c.In;
        RunWithRegisters(op, in[0], in[1], in[2]);
        std::int64_t expected[3] = {21, 22, 23};
        expected[reg] = c.Out.Here();
        ExpectRegisters(expected);
      }
    }
  }
}

TEST_F(RegisterInstructions, RegisterMoves) {
  struct MoveCase {
    char Op;
    std::int64_t A, B, C;
  };
  // A, B and C are the expected values after starting from 1, 2, 3. "x" swaps A and B, "y" swaps B
  // and C, "z" swaps A and C, "Y" copies A into both others, and "a", "b" and "c" clear one
  // register.
  const MoveCase cases[] = {
      {'x', 2, 1, 3}, {'y', 1, 3, 2}, {'z', 3, 2, 1}, {'Y', 1, 1, 1},
      {'a', 0, 2, 3}, {'b', 1, 0, 3}, {'c', 1, 2, 0},
  };
  for (const MoveCase& c : cases) {
    SCOPED_TRACE(std::string(1, c.Op));
    ResetMachineState();
    RunWithRegisters(c.Op, 1, 2, 3);
    EXPECT_EQ(Read(A), c.A);
    EXPECT_EQ(Read(B), c.B);
    EXPECT_EQ(Read(C), c.C);
  }
  // "Y" copies the whole value.
  ResetMachineState();
  RunWithRegisters('Y', -2, 0, 0);
  EXPECT_EQ(Read(B), Stored(-2));
  EXPECT_EQ(Read(C), Stored(-2));
}

// Loads from memory, stores to memory and loads of the operand value.
TEST_F(RegisterInstructions, TransfersBetweenMemoryAndRegisters) {
  enum Kind { LoadFromMemory, StoreToMemory, LoadValue };
  struct TransferCase {
    char Op;
    int Register;
    Kind What;
  };
  // The number is an index into registers and expected: 0 for A, 1 for B, 2 for C.
  const TransferCase cases[] = {
      {'>', 0, LoadFromMemory}, {'}', 1, LoadFromMemory}, {')', 2, LoadFromMemory},
      {'<', 0, StoreToMemory},  {'{', 1, StoreToMemory},  {'(', 2, StoreToMemory},
      {'4', 0, LoadValue},      {'5', 1, LoadValue},      {'6', 2, LoadValue},
  };
  Cell* registers[3] = {&A, &B, &C};
  // Each value fits its build's cell, so it can be compared without Stored. 201 and 54321 have the
  // top bit of their cell set, so reading them as signed would show.
  const std::int64_t value = ForThisBuild<std::int64_t>(201, 54321, -123456789);
  for (const TransferCase& c : cases) {
    SCOPED_TRACE(std::string(1, c.Op));
    ResetMachineState();
    A = AsCell(31);
    B = AsCell(32);
    C = AsCell(33);
    std::int64_t expected[3] = {31, 32, 33};
    switch (c.What) {
      case LoadFromMemory:
        Place(10, {c.Op, 200});
        Place(200, {value});
        expected[c.Register] = value;
        break;
      case StoreToMemory:
        Place(10, {c.Op, 200});
        *registers[c.Register] = AsCell(value);
        expected[c.Register] = value;
        break;
      // The operand cell is itself the value, so cell 200 plays no part here.
      case LoadValue:
        Place(10, {c.Op, value});
        expected[c.Register] = value;
        break;
    }
    PC = 10;
    ExecuteOne();
    EXPECT_EQ(PC, 12);
    ExpectRegisters(expected);
    // Only a store may change memory, and then only cell 200; the loads must leave every cell as
    // it was.
    if (c.What == StoreToMemory) {
      EXPECT_EQ(CellAt(200), value);
      ExpectMemoryUnchangedExcept({200});
    } else {
      ExpectMemoryUnchangedExcept({});
    }
  }
}

// Every address is reduced into memory: -1 is the last cell, MemorySize +
// 200 is cell 200 (in the narrow builds the cell itself keeps only that).
TEST_F(RegisterInstructions, AddressesAreReducedIntoMemory) {
  Place(10, {'>', -1});
  Place(MemorySize - 1, {123});
  PC = 10;
  ExecuteOne();
  EXPECT_EQ(Read(A), 123);

  ResetMachineState();
  Place(10, {'<', MemorySize + 200});
  A = AsCell(77);
  PC = 10;
  ExecuteOne();
  EXPECT_EQ(CellAt(200), 77);
  ExpectMemoryUnchangedExcept({200});

  ResetMachineState();
  // Both operands are out of range, so the source and the target address are each checked for the
  // reduction.
  Place(10, {'#', -1, -2});
  Place(MemorySize - 1, {55});
  PC = 10;
  ExecuteOne();
  EXPECT_EQ(CellAt(MemorySize - 2), 55);
  ExpectMemoryUnchangedExcept({MemorySize - 2});

  ResetMachineState();
  Place(10, {'i', -1});
  PC = 10;
  ExecuteOne();
  EXPECT_EQ(CellAt(MemorySize - 1), 1);
  ExpectMemoryUnchangedExcept({MemorySize - 1});
}

struct CellCase {
  char Op;
  std::int64_t In;
  PerBuild Out;
};

// "L" doubles and "R" halves the stored pattern. "R" brings in a zero at the top: -2 is 254 with 8
// bits and gives 127, and with 32 bits it gives IntMax rather than -1.
const CellCase CellCases[] = {
    {'i', 5, {6, 6, 6}},
    {'i', 255, {0, 256, 256}},
    {'i', 65535, {0, 0, 65536}},
    {'i', IntMax, {0, 0, IntMin}},
    {'i', -1, {0, 0, 0}},
    {'d', 5, {4, 4, 4}},
    {'d', 0, {255, 65535, -1}},
    {'d', 256, {255, 255, 255}},
    {'d', IntMin, {255, 65535, IntMax}},
    {'L', 1, {2, 2, 2}},
    {'L', 200, {144, 400, 400}},
    {'L', -1, {254, 65534, -2}},
    {'L', 32768, {0, 0, 65536}},
    {'L', 1073741824, {0, 0, IntMin}},
    {'R', 5, {2, 2, 2}},
    {'R', 1, {0, 0, 0}},
    {'R', -2, {127, 32767, IntMax}},
    {'R', 65535, {127, 32767, 32767}},
    {'R', IntMin, {0, 0, 1073741824}},
};

TEST_F(RegisterInstructions, IncrementDecrementAndShiftOfAMemoryCell) {
  for (const CellCase& c : CellCases) {
    SCOPED_TRACE(std::string(1, c.Op) + " of " + std::to_string(c.In));
    ResetMachineState();
    Place(10, {c.Op, 200});
    Place(200, {c.In});
    A = AsCell(1);
    B = AsCell(2);
    C = AsCell(3);
    PC = 10;
    ExecuteOne();
    EXPECT_EQ(PC, 12);
    EXPECT_EQ(CellAt(200), c.Out.Here());
    ExpectMemoryUnchangedExcept({200});
    EXPECT_EQ(Read(A), 1);
    EXPECT_EQ(Read(B), 2);
    EXPECT_EQ(Read(C), 3);
  }
}

TEST_F(RegisterInstructions, CopyCell) {
  // The source address comes first, then the target. With its two operands the instruction fills
  // cells 10 to 12, hence the PC of 13.
  Place(10, {'#', 200, 201});
  Place(200, {-7, 8});
  PC = 10;
  ExecuteOne();
  EXPECT_EQ(PC, 13);
  EXPECT_EQ(CellAt(200), Stored(-7));
  EXPECT_EQ(CellAt(201), Stored(-7));
  ExpectMemoryUnchangedExcept({201});

  // The same address twice changes nothing.
  ResetMachineState();
  Place(10, {'#', 200, 200});
  Place(200, {9});
  PC = 10;
  ExecuteOne();
  EXPECT_EQ(PC, 13);
  ExpectMemoryUnchangedExcept({});
}

TEST_F(RegisterInstructions, SwapCells) {
  Place(10, {'S', 200, 201});
  Place(200, {-7, 8});
  PC = 10;
  ExecuteOne();
  EXPECT_EQ(PC, 13);
  EXPECT_EQ(CellAt(200), 8);
  EXPECT_EQ(CellAt(201), Stored(-7));
  ExpectMemoryUnchangedExcept({200, 201});

  // The same address twice changes nothing.
  ResetMachineState();
  Place(10, {'S', 200, 200});
  Place(200, {9});
  PC = 10;
  ExecuteOne();
  EXPECT_EQ(PC, 13);
  ExpectMemoryUnchangedExcept({});
}

// The first operand addresses the second operand cell (12): step 1 takes
// t = M[12] = 50, step 2 writes M[50] = 60 into M[12], and step 3 reads
// M[12] again and stores t = 50 into M[60]. M[50] keeps its value.
TEST_F(RegisterInstructions, SwapCellsReadsItsSecondOperandAfterWritingIt) {
  Place(10, {'S', 12, 50});
  Place(50, {60});
  Place(60, {7});
  PC = 10;
  ExecuteOne();
  EXPECT_EQ(PC, 13);
  EXPECT_EQ(CellAt(12), 60);
  // Had both addresses been read at the start, cells 12 and 50 would simply trade values, leaving
  // 50 here and 7 in cell 60.
  EXPECT_EQ(CellAt(50), 60);
  EXPECT_EQ(CellAt(60), 50);
  ExpectMemoryUnchangedExcept({12, 60});
}

struct JumpCase {
  char Op;
  std::int64_t A;
  std::int64_t B;
  PerBuild Taken;  // 1 when the jump is made
};

// "j" jumps always, "?" when A > B, "!" when A < B, "=" when equal and "N" when not. The stored
// values are compared: -1 against 1 is 255 against 1 in the 8-bit build, so "?" jumps there but
// not with signed 32-bit cells. Likewise -1 equals 65535 in both narrow builds only.
const JumpCase JumpCases[] = {
    {'j', 0, 0, {1, 1, 1}},
    {'j', 5, 3, {1, 1, 1}},
    {'?', 2, 1, {1, 1, 1}},
    {'?', 1, 1, {0, 0, 0}},
    {'?', 1, 2, {0, 0, 0}},
    {'?', -1, 1, {1, 1, 0}},
    {'?', 256, 1, {0, 1, 1}},
    {'!', 1, 2, {1, 1, 1}},
    {'!', 2, 2, {0, 0, 0}},
    {'!', 2, 1, {0, 0, 0}},
    {'!', -1, 1, {0, 0, 1}},
    {'=', 3, 3, {1, 1, 1}},
    {'=', 3, 4, {0, 0, 0}},
    {'=', -1, 65535, {1, 1, 0}},
    {'N', 3, 4, {1, 1, 1}},
    {'N', 3, 3, {0, 0, 0}},
    {'N', 256, 0, {0, 1, 1}},
};

TEST_F(RegisterInstructions, JumpsTakenOrNot) {
  for (const JumpCase& c : JumpCases) {
    SCOPED_TRACE(Describe(c.Op, c.A, c.B));
    ResetMachineState();
    Place(10, {c.Op, 100});
    A = AsCell(c.A);
    B = AsCell(c.B);
    C = AsCell(7);
    PC = 10;
    ExecuteOne();
    // A taken jump lands on its operand, 100; one not taken steps over the opcode and operand to
    // 12.
    EXPECT_EQ(PC, c.Taken.Here() != 0 ? 100 : 12);
    EXPECT_EQ(Read(A), Stored(c.A));
    EXPECT_EQ(Read(B), Stored(c.B));
    EXPECT_EQ(Read(C), 7);
    ExpectMemoryUnchangedExcept({});
  }
}

TEST_F(RegisterInstructions, PauseMovesPcByTwo) {
  Place(10, {'D', 1});
  PC = 10;
  ExecuteOne();
  EXPECT_EQ(PC, 12);
  ExpectMemoryUnchangedExcept({});
}

// A negative pause returns at once (only the 32-bit build has one; in the
// others the same cell is a pause of 255 or 65,535 milliseconds).
TEST_F(RegisterInstructions, NegativePauseReturnsAtOnce) {
  // GTEST_SKIP returns from the test body, so the narrow builds never reach the pauses below,
  // which would be real waits there.
  if constexpr (CellBits != 32) GTEST_SKIP() << "no negative cell values";
  Place(10, {'D', -1});
  PC = 10;
  ExecuteOne();
  EXPECT_EQ(PC, 12);
  // IntMin is the extreme case: it has no positive counterpart in 32 bits, so it cannot be handled
  // by negating it.
  Place(10, {'D', IntMin});
  PC = 10;
  ExecuteOne();
  EXPECT_EQ(PC, 12);
}

}  // namespace
}  // namespace MACHINE_BUILD::machine_tests

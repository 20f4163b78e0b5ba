// The instruction set: one list that decoding, the interpreter, the tools
// and the tests share.
//
// A cell denotes the instruction whose character is the cell's value
// reduced to its low 16 bits (InstructionChar). An instruction is that cell
// and 0 to 2 operand cells after it. Characters not in the list denote no
// instruction: such a cell is stepped over. The core group (73 characters)
// is run by ExecuteInstruction, the data-file group ("F", "w", "p", "P") by
// ExecuteDataFileInstruction; no character is in both.
#pragma once

#include <cstdint>

// X(character, Name, operand count, first operand, second operand, family)
#define MACHINE_INSTRUCTIONS(X)                                        \
  /* transfers between memory and registers */                         \
  X('>', LoadA, 1, Address, None, Transfer)                            \
  X('}', LoadB, 1, Address, None, Transfer)                            \
  X(')', LoadC, 1, Address, None, Transfer)                            \
  X('<', StoreA, 1, Address, None, Transfer)                           \
  X('{', StoreB, 1, Address, None, Transfer)                           \
  X('(', StoreC, 1, Address, None, Transfer)                           \
  X('4', SetA, 1, Value, None, Transfer)                               \
  X('5', SetB, 1, Value, None, Transfer)                               \
  X('6', SetC, 1, Value, None, Transfer)                               \
  X('#', CopyCell, 2, Address, Address, Transfer)                      \
  X('S', SwapCells, 2, Address, Address, Transfer)                     \
  /* register moves */                                                 \
  X('x', SwapAB, 0, None, None, RegisterMove)                          \
  X('y', SwapBC, 0, None, None, RegisterMove)                          \
  X('z', SwapCA, 0, None, None, RegisterMove)                          \
  X('Y', CopyAToBC, 0, None, None, RegisterMove)                       \
  X('a', ClearA, 0, None, None, RegisterMove)                          \
  X('b', ClearB, 0, None, None, RegisterMove)                          \
  X('c', ClearC, 0, None, None, RegisterMove)                          \
  /* increments, decrements and shifts by one */                       \
  X('o', IncrementA, 0, None, None, Step)                              \
  X('n', DecrementA, 0, None, None, Step)                              \
  X('u', IncrementB, 0, None, None, Step)                              \
  X('t', DecrementB, 0, None, None, Step)                              \
  X('f', IncrementC, 0, None, None, Step)                              \
  X('e', DecrementC, 0, None, None, Step)                              \
  X('i', IncrementCell, 1, Address, None, Step)                        \
  X('d', DecrementCell, 1, Address, None, Step)                        \
  X('L', ShiftCellLeft, 1, Address, None, Step)                        \
  X('R', ShiftCellRight, 1, Address, None, Step)                       \
  /* jumps */                                                          \
  X('j', Jump, 1, Target, None, Branch)                                \
  X('?', JumpIfGreater, 1, Target, None, Branch)                       \
  X('!', JumpIfLess, 1, Target, None, Branch)                          \
  X('=', JumpIfEqual, 1, Target, None, Branch)                         \
  X('N', JumpIfNotEqual, 1, Target, None, Branch)                      \
  /* logic */                                                          \
  X('A', NotA, 0, None, None, Logic)                                   \
  X('B', NotB, 0, None, None, Logic)                                   \
  X('C', NotC, 0, None, None, Logic)                                   \
  X('O', Or, 0, None, None, Logic)                                     \
  X('&', And, 0, None, None, Logic)                                    \
  X('X', Xor, 0, None, None, Logic)                                    \
  /* arithmetic of A and B into C */                                   \
  X('+', Add, 0, None, None, Arithmetic)                               \
  X('-', Subtract, 0, None, None, Arithmetic)                          \
  X('*', Multiply, 0, None, None, Arithmetic)                          \
  X('/', Divide, 0, None, None, Arithmetic)                            \
  X('%', Remainder, 0, None, None, Arithmetic)                         \
  X('v', Power, 0, None, None, Arithmetic)                             \
  X('l', ShiftLeft, 0, None, None, Arithmetic)                         \
  X('r', ShiftRight, 0, None, None, Arithmetic)                        \
  X('m', Mean, 0, None, None, Arithmetic)                              \
  /* console */                                                        \
  X(';', PrintLine, 0, None, None, Console)                            \
  X('H', PrintText, 0, None, None, Console)                            \
  X('I', PrintEmptyLine, 0, None, None, Console)                       \
  X('\\', InputLine, 0, None, None, Console)                           \
  /* text registers */                                                 \
  X('~', SwapTexts, 0, None, None, TextRegister)                       \
  X('s', ClearText, 0, None, None, TextRegister)                       \
  X(':', AppendCharA, 0, None, None, TextRegister)                     \
  X('.', AppendCharB, 0, None, None, TextRegister)                     \
  X(',', AppendCharC, 0, None, None, TextRegister)                     \
  X('1', AppendNumberA, 0, None, None, TextRegister)                   \
  X('2', AppendNumberB, 0, None, None, TextRegister)                   \
  X('3', AppendNumberC, 0, None, None, TextRegister)                   \
  X('@', AppendCharCell, 1, Address, None, TextRegister)               \
  X('0', AppendNumberCell, 1, Address, None, TextRegister)             \
  /* text into word registers */                                       \
  X('U', TextNumberA, 0, None, None, TextToRegister)                   \
  X('V', TextNumberB, 0, None, None, TextToRegister)                   \
  X('W', TextNumberC, 0, None, None, TextToRegister)                   \
  X('7', TextLengthA, 0, None, None, TextToRegister)                   \
  X('8', TextLengthB, 0, None, None, TextToRegister)                   \
  X('9', TextLengthC, 0, None, None, TextToRegister)                   \
  X('^', CharCodeA, 1, Position, None, TextToRegister)                 \
  X('`', CharCodeB, 1, Position, None, TextToRegister)                 \
  X('\'', CharCodeC, 1, Position, None, TextToRegister)                \
  /* pause and stop */                                                 \
  X('D', Pause, 1, Milliseconds, None, Control)                        \
  X('_', Stop, 0, None, None, Control)                                 \
  /* data files */                                                     \
  X('F', OpenDataFile, 1, Value, None, DataFile)                       \
  X('w', WriteDataCell, 2, Address, Position, DataFile)                \
  X('p', ReadDataCell, 2, Address, Position, DataFile)                 \
  X('P', ReadDataBlock, 1, Address, None, DataFile)

// The outcome of offering the cell at PC to an instruction group.
enum class StepResult { Handled, NotHandled, Stop };

// How an instruction uses an operand cell. Position is a byte position for
// the data-file group and a character position for the text group.
enum class OperandKind : std::uint8_t { None, Value, Address, Target, Position, Milliseconds };

enum class InstructionFamily : std::uint8_t {
  Transfer, RegisterMove, Step, Branch, Logic, Arithmetic,
  Console, TextRegister, TextToRegister, Control, DataFile
};

// Opcode 0 is "no instruction"; the others follow the list.
enum class Opcode : std::uint8_t {
  None,
#define MACHINE_OPCODE(ch, name, ops, k1, k2, family) name,
  MACHINE_INSTRUCTIONS(MACHINE_OPCODE)
#undef MACHINE_OPCODE
  Count
};

struct InstructionInfo {
  char16_t Character;
  const char* Name;
  int OperandCount;
  OperandKind Operands[2];
  InstructionFamily Family;
};

inline constexpr InstructionInfo InstructionTable[] = {
#define MACHINE_INFO(ch, name, ops, k1, k2, family) \
  {ch, #name, ops, {OperandKind::k1, OperandKind::k2}, InstructionFamily::family},
    MACHINE_INSTRUCTIONS(MACHINE_INFO)
#undef MACHINE_INFO
};

inline constexpr int InstructionCount = static_cast<int>(sizeof InstructionTable / sizeof InstructionTable[0]);
static_assert(InstructionCount == 77);
static_assert(static_cast<int>(Opcode::Count) == InstructionCount + 1);

// The character a cell value denotes: its low 16 bits.
inline constexpr char16_t InstructionChar(std::int32_t value) {
  return static_cast<char16_t>(static_cast<std::uint32_t>(value) & 0xFFFFu);
}

// Opcode of every character, Opcode::None for characters of no instruction.
struct DecodeTableType { Opcode Of[65536]; };
inline constexpr DecodeTableType MakeDecodeTable() {
  DecodeTableType table{};
  for (int i = 0; i < InstructionCount; ++i) {
    table.Of[InstructionTable[i].Character] = static_cast<Opcode>(i + 1);
  }
  return table;
}
inline constexpr DecodeTableType DecodeTable = MakeDecodeTable();

inline constexpr Opcode DecodeChar(char16_t ch) { return DecodeTable.Of[ch]; }

// The table entry of an opcode other than None.
inline constexpr const InstructionInfo& InfoOf(Opcode op) {
  return InstructionTable[static_cast<int>(op) - 1];
}

// The table entry of a character, or nullptr when it denotes no instruction.
inline constexpr const InstructionInfo* FindInstruction(char16_t ch) {
  Opcode op = DecodeChar(ch);
  return op == Opcode::None ? nullptr : &InfoOf(op);
}

inline constexpr bool IsDataFileInstruction(Opcode op) {
  return op != Opcode::None && InfoOf(op).Family == InstructionFamily::DataFile;
}

// Whether an instruction's body calls out to the services (console, texts,
// data files, pauses, power); the others only move values between the
// registers and memory.
inline constexpr bool CallsServices(Opcode op) {
  if (op == Opcode::None || op == Opcode::Count) return false;
  switch (InfoOf(op).Family) {
    case InstructionFamily::Console:
    case InstructionFamily::TextRegister:
    case InstructionFamily::TextToRegister:
    case InstructionFamily::DataFile:
      return true;
    default:
      return op == Opcode::Pause || op == Opcode::Power;
  }
}

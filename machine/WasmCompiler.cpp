// The browser build's compiled loops (see WasmCompiler.h): each loop is a
// WebAssembly module of one function, assembled here byte by byte and
// handed to the host (SystemInstallFunction), which compiles it and puts
// it in the module's function table; the sliced run calls it through that
// table.
//
// The function imports the module's memory and works on the machine state
// where it lives: it reads A, B, C and the slice's credit into locals,
// runs, and writes them back with PC. Cells are read and written at their
// width (a narrow build's loads zero-extend, its stores keep the low bits),
// so a register holds its value as read, as ValueOf gives it.
#include "machine/WasmCompiler.h"

#include <algorithm>
#include <cstddef>
#include <iterator>
#include <unordered_map>
#include <vector>

#include "driver/MachineState.h"
#include "machine/Execute.h"
#include "machine/Instructions.h"
#include "services/Platform.h"

namespace MACHINE_BUILD {

std::uint8_t LoopHeat[MemorySize];

namespace {

constexpr std::uint32_t CellBytes = sizeof(Cell);
constexpr std::uint32_t CellShift = CellBytes == 1 ? 0 : (CellBytes == 2 ? 1 : 2);
constexpr std::uint32_t CellMask = CellBits >= 32 ? 0xFFFFFFFFu : (1u << CellBits) - 1u;
// A page's host compiles a module on its main thread only below 4 KiB: a
// function ends once its code passes this, which leaves room for the
// instruction that passed it, the exits of the forward jumps still open
// and the rest of the module.
constexpr std::size_t MaxFunctionBytes = 3000;
// Loops kept at most: past it, all are forgotten before more are made.
constexpr std::size_t MaxLoops = 4096;

// Cells that hold an opcode of a compiled loop: a store of compiled code
// into one leaves the loop.
std::uint8_t CodeCells[MemorySize];

struct CompiledLoop {
  std::vector<std::uint32_t> Positions;  // of its instructions
  std::vector<Opcode> Opcodes;           // the opcodes it was made from
  int Function = 0;                      // index in the function table
};

struct LoopsState {
  std::unordered_map<std::uint32_t, CompiledLoop> Loops;  // by start
  std::vector<int> FreeFunctions;  // table entries of forgotten loops
  bool HostRefused = false;        // the host could not compile one: no more tries
  CompiledLoopCounts Counts;
};
LoopsState State;

// --- WebAssembly ------------------------------------------------------

enum WasmOp : std::uint8_t {
  OpBlock = 0x02, OpLoop = 0x03, OpIf = 0x04, OpElse = 0x05, OpEnd = 0x0B, OpBr = 0x0C, OpBrIf = 0x0D,
  OpCallIndirect = 0x11, OpSelect = 0x1B, OpLocalGet = 0x20, OpLocalSet = 0x21, OpLocalTee = 0x22,
  OpI32Load = 0x28, OpI64Load = 0x29, OpI32Load8U = 0x2D, OpI32Load16U = 0x2F,
  OpI32Store = 0x36, OpI64Store = 0x37, OpI32Store8 = 0x3A, OpI32Store16 = 0x3B,
  OpI32Const = 0x41, OpI64Const = 0x42,
  OpI32Eqz = 0x45, OpI32Eq = 0x46, OpI32Ne = 0x47, OpI32LtS = 0x48, OpI32LtU = 0x49, OpI32GtS = 0x4A,
  OpI32LeS = 0x4C, OpI64GeU = 0x5A,
  OpI32Add = 0x6A, OpI32Sub = 0x6B, OpI32Mul = 0x6C, OpI32DivS = 0x6D, OpI32RemS = 0x6F, OpI32And = 0x71,
  OpI32Shl = 0x74, OpI32ShrU = 0x76, OpI64Add = 0x7C, OpI64Sub = 0x7D, OpI64ExtendI32U = 0xAD,
};
constexpr std::uint8_t TypeI32 = 0x7F;
constexpr std::uint8_t TypeI64 = 0x7E;
constexpr std::uint8_t TypeNone = 0x40;

// The function's locals: the registers, PC and how it ends when it
// leaves, scratch, and the slice's credit.
enum Local : std::uint8_t { LocalA, LocalB, LocalC, LocalPc, LocalEnd, LocalT0, LocalT1, LocalT2, LocalCredit };
constexpr std::uint32_t I32Locals = LocalCredit;
constexpr std::int32_t EndGoOn = 0;
constexpr std::int32_t EndBudgetSpent = 1;

std::uint32_t AddressOf(const volatile void* p) {
  return static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(p));
}

struct Emitter {
  std::vector<std::uint8_t> Code;
  // Blocks open inside the loop: ifs (Depth), and one block for each
  // target of a forward jump not yet reached (Forward, innermost first,
  // so in the order of their positions), which ends right before it.
  std::uint32_t Depth = 0;
  std::vector<std::uint32_t> Forward;
  std::uint32_t LoopDepth() const { return Depth + static_cast<std::uint32_t>(Forward.size()); }
  std::uint32_t ExitDepth() const { return LoopDepth() + 1; }
  // The depth of the block that ends before position target, or -1.
  std::int64_t ForwardDepth(std::uint32_t target) const {
    for (std::size_t i = 0; i < Forward.size(); ++i) {
      if (Forward[i] == target) return Depth + static_cast<std::int64_t>(i);
    }
    return -1;
  }

  void Byte(std::uint8_t b) { Code.push_back(b); }
  void Unsigned(std::uint64_t v) {
    do {
      std::uint8_t b = v & 0x7F;
      v >>= 7;
      if (v != 0) b |= 0x80;
      Byte(b);
    } while (v != 0);
  }
  void Signed(std::int64_t v) {
    for (;;) {
      const std::uint8_t b = v & 0x7F;
      v >>= 7;  // arithmetic: C++20 defines it
      if ((v == 0 && (b & 0x40) == 0) || (v == -1 && (b & 0x40) != 0)) {
        Byte(b);
        return;
      }
      Byte(b | 0x80);
    }
  }
  void Op(WasmOp op) { Byte(op); }
  void I32(std::int64_t v) { Op(OpI32Const); Signed(static_cast<std::int32_t>(v)); }
  void I64(std::uint64_t v) { Op(OpI64Const); Signed(static_cast<std::int64_t>(v)); }
  void Get(Local l) { Op(OpLocalGet); Unsigned(l); }
  void Set(Local l) { Op(OpLocalSet); Unsigned(l); }
  void Tee(Local l) { Op(OpLocalTee); Unsigned(l); }
  void Access(WasmOp op, std::uint32_t align, std::uint32_t offset) { Op(op); Unsigned(align); Unsigned(offset); }
  void Open(WasmOp op, std::uint8_t type) { Op(op); Byte(type); ++Depth; }
  void Close() { Op(OpEnd); --Depth; }

  // Cells, at the address on the stack, of the cell at the position on it.
  void LoadCell(std::uint32_t offset) {
    Access(CellBytes == 1 ? OpI32Load8U : (CellBytes == 2 ? OpI32Load16U : OpI32Load), CellShift, offset);
  }
  void StoreCell(std::uint32_t offset) {
    Access(CellBytes == 1 ? OpI32Store8 : (CellBytes == 2 ? OpI32Store16 : OpI32Store), CellShift, offset);
  }
  // The value of the cell at a fixed position.
  void PushCell(std::uint32_t position) {
    I32(0);
    LoadCell(AddressOf(Memory) + position * CellBytes);
  }
  // The position that operand k of the instruction at p addresses.
  void PushAddressed(std::uint32_t p, std::uint32_t k) {
    PushCell(p + k);
    I32(MemoryMask);
    Op(OpI32And);
  }
  // A position on the stack to the address of its cell.
  void ToAddress() {
    if (CellShift != 0) {
      I32(CellShift);
      Op(OpI32Shl);
    }
  }
  void LoadAddressed() { LoadCell(AddressOf(Memory)); }
  void StoreAddressed() { StoreCell(AddressOf(Memory)); }
  // A 32-bit result to the value a cell keeps of it, as read.
  void KeepCellBits() {
    if (CellBits < 32) {
      I32(CellMask);
      Op(OpI32And);
    }
  }
  // Leaves the loop with PC at the value on the stack.
  void LeaveWithPc(std::int32_t end) {
    Set(LocalPc);
    if (end != EndGoOn) {
      I32(end);
      Set(LocalEnd);
    }
    Op(OpBr);
    Unsigned(ExitDepth());
  }
  // After a store to the position in T0: leaves for next when the cell
  // holds an opcode of compiled code.
  void CheckCodeCell(std::uint32_t next) {
    Get(LocalT0);
    Access(OpI32Load8U, 0, AddressOf(CodeCells));
    Open(OpIf, TypeNone);
    I32(next);
    LeaveWithPc(EndGoOn);
    Close();
  }
};

// Instructions that call the services but neither wait nor write a cell
// (console output, texts, power): compiled as a call of their own bodies
// (ServiceStepOf), with the registers and PC handed over in the machine
// state.
bool CalledOutOfLine(Opcode op) {
  return CallsServices(op) && !IsDataFileInstruction(op) && op != Opcode::InputLine && op != Opcode::Pause &&
         op != Opcode::CharCodeA;
}

// Whether compiled loops run op; the others (console input, the pauses,
// data files, "S" and the stop) end a loop, for the interpreter to run.
bool Compilable(Opcode op) {
  return op == Opcode::None || CalledOutOfLine(op) ||
         (!CallsServices(op) && op != Opcode::SwapCells && op != Opcode::Stop);
}

Cell* RegisterCell(Local reg) { return reg == LocalA ? &A : (reg == LocalB ? &B : &C); }

Local RegisterOf(Opcode op) {
  switch (op) {
    case Opcode::LoadB: case Opcode::StoreB: case Opcode::SetB: case Opcode::ClearB:
    case Opcode::IncrementB: case Opcode::DecrementB: case Opcode::NotB:
      return LocalB;
    case Opcode::LoadC: case Opcode::StoreC: case Opcode::SetC: case Opcode::ClearC:
    case Opcode::IncrementC: case Opcode::DecrementC: case Opcode::NotC:
      return LocalC;
    default:
      return LocalA;
  }
}

// A taken jump of the instruction at p, to the target in its operand cell:
// paid for as the interpreter pays (the cells since the last jump target,
// up to p and one more; spent when that reaches the credit), then round
// the loop when the target is its start, on to the instruction it names
// when that is further on in the loop and the operand still names it,
// else out of the loop.
void EmitJump(Emitter& e, std::uint32_t p, std::uint32_t start) {
  e.PushCell(p + 1);
  e.I32(MemoryMask);
  e.Op(OpI32And);
  e.Set(LocalT1);
  e.I64(std::uint64_t{p} + 1);
  e.Get(LocalCredit);
  e.Op(OpI64GeU);
  e.Open(OpIf, TypeNone);
  e.Get(LocalT1);
  e.LeaveWithPc(EndBudgetSpent);
  e.Close();
  e.Get(LocalCredit);
  e.Get(LocalT1);
  e.Op(OpI64ExtendI32U);
  e.Op(OpI64Add);
  e.I64(std::uint64_t{p} + 1);
  e.Op(OpI64Sub);
  e.Set(LocalCredit);
  e.Get(LocalT1);
  e.I32(start);
  e.Op(OpI32Eq);
  e.Op(OpBrIf);
  e.Unsigned(e.LoopDepth());
  const std::uint32_t named = ReducePosition(ValueOf(Memory[p + 1]));
  if (const std::int64_t depth = e.ForwardDepth(named); depth >= 0) {
    e.Get(LocalT1);
    e.I32(named);
    e.Op(OpI32Eq);
    e.Op(OpBrIf);
    e.Unsigned(static_cast<std::uint64_t>(depth));
  }
  e.Get(LocalT1);
  e.LeaveWithPc(EndGoOn);
}

// The code of the instruction op at p, whose next instruction is at next;
// false for an instruction compiled loops leave to the interpreter.
bool EmitInstruction(Emitter& e, Opcode op, std::uint32_t p, std::uint32_t next, std::uint32_t start) {
  const Local r = RegisterOf(op);
  switch (op) {
    case Opcode::None:
      return true;  // stepped over
    case Opcode::LoadA: case Opcode::LoadB: case Opcode::LoadC:
      e.PushAddressed(p, 1);
      e.ToAddress();
      e.LoadAddressed();
      e.Set(r);
      return true;
    case Opcode::StoreA: case Opcode::StoreB: case Opcode::StoreC:
      e.PushAddressed(p, 1);
      e.Tee(LocalT0);
      e.ToAddress();
      e.Get(r);
      e.StoreAddressed();
      e.CheckCodeCell(next);
      return true;
    case Opcode::SetA: case Opcode::SetB: case Opcode::SetC:
      e.PushCell(p + 1);
      e.Set(r);
      return true;
    case Opcode::CopyCell:
      e.PushAddressed(p, 1);
      e.ToAddress();
      e.LoadAddressed();
      e.Set(LocalT2);
      e.PushAddressed(p, 2);
      e.Tee(LocalT0);
      e.ToAddress();
      e.Get(LocalT2);
      e.StoreAddressed();
      e.CheckCodeCell(next);
      return true;
    case Opcode::SwapAB:
      e.Get(LocalA); e.Get(LocalB); e.Set(LocalA); e.Set(LocalB);
      return true;
    case Opcode::SwapBC:
      e.Get(LocalB); e.Get(LocalC); e.Set(LocalB); e.Set(LocalC);
      return true;
    case Opcode::SwapCA:
      e.Get(LocalC); e.Get(LocalA); e.Set(LocalC); e.Set(LocalA);
      return true;
    case Opcode::CopyAToBC:
      e.Get(LocalA); e.Tee(LocalB); e.Set(LocalC);
      return true;
    case Opcode::ClearA: case Opcode::ClearB: case Opcode::ClearC:
      e.I32(0);
      e.Set(r);
      return true;
    case Opcode::IncrementA: case Opcode::IncrementB: case Opcode::IncrementC:
    case Opcode::DecrementA: case Opcode::DecrementB: case Opcode::DecrementC:
      e.Get(r);
      e.I32(1);
      e.Op(op == Opcode::IncrementA || op == Opcode::IncrementB || op == Opcode::IncrementC ? OpI32Add : OpI32Sub);
      e.KeepCellBits();
      e.Set(r);
      return true;
    case Opcode::IncrementCell: case Opcode::DecrementCell: case Opcode::ShiftCellLeft: case Opcode::ShiftCellRight:
      e.PushAddressed(p, 1);
      e.Tee(LocalT0);
      e.ToAddress();
      e.Tee(LocalT1);
      e.Get(LocalT1);
      e.LoadAddressed();
      e.I32(1);
      e.Op(op == Opcode::IncrementCell   ? OpI32Add
           : op == Opcode::DecrementCell ? OpI32Sub
           : op == Opcode::ShiftCellLeft ? OpI32Shl
                                         : OpI32ShrU);
      e.StoreAddressed();
      e.CheckCodeCell(next);
      return true;
    case Opcode::Jump:
      EmitJump(e, p, start);
      return true;
    case Opcode::JumpIfGreater: case Opcode::JumpIfLess: case Opcode::JumpIfEqual: case Opcode::JumpIfNotEqual:
      e.Get(LocalA);
      e.Get(LocalB);
      e.Op(op == Opcode::JumpIfGreater ? OpI32GtS
           : op == Opcode::JumpIfLess  ? OpI32LtS
           : op == Opcode::JumpIfEqual ? OpI32Eq
                                       : OpI32Ne);
      e.Open(OpIf, TypeNone);
      EmitJump(e, p, start);
      e.Close();
      return true;
    case Opcode::NotA: case Opcode::NotB: case Opcode::NotC:
      e.Get(r);
      e.I32(0);
      e.Op(OpI32LeS);
      e.Set(r);
      return true;
    case Opcode::Or:  // a != 0 ? a : b
      e.Get(LocalA); e.Get(LocalB); e.Get(LocalA); e.Op(OpSelect); e.Set(LocalC);
      return true;
    case Opcode::And:  // a != 0 ? b : 0
      e.Get(LocalB); e.I32(0); e.Get(LocalA); e.Op(OpSelect); e.Set(LocalC);
      return true;
    case Opcode::Xor:
      e.Get(LocalA); e.Op(OpI32Eqz); e.Get(LocalB); e.Op(OpI32Eqz); e.Op(OpI32Ne); e.Set(LocalC);
      return true;
    case Opcode::Add: case Opcode::Subtract: case Opcode::Multiply: case Opcode::ShiftLeft:
    case Opcode::ShiftRight:
      e.Get(LocalA);
      e.Get(LocalB);
      e.Op(op == Opcode::Add        ? OpI32Add
           : op == Opcode::Subtract ? OpI32Sub
           : op == Opcode::Multiply ? OpI32Mul
           : op == Opcode::ShiftLeft ? OpI32Shl
                                     : OpI32ShrU);
      e.KeepCellBits();
      e.Set(LocalC);
      return true;
    case Opcode::Mean:
      e.Get(LocalA);
      e.Get(LocalB);
      e.Op(OpI32Add);
      e.I32(2);
      e.Op(OpI32DivS);
      e.KeepCellBits();
      e.Set(LocalC);
      return true;
    case Opcode::Divide:  // b > 0 ? a / b : 0
      e.Get(LocalB);
      e.I32(0);
      e.Op(OpI32GtS);
      e.Op(OpIf);
      e.Byte(TypeI32);
      e.Get(LocalA);
      e.Get(LocalB);
      e.Op(OpI32DivS);
      e.Op(OpElse);
      e.I32(0);
      e.Op(OpEnd);
      e.KeepCellBits();
      e.Set(LocalC);
      return true;
    case Opcode::Remainder:  // b is 0 or -1 ? 0 : a % b
      e.Get(LocalB);
      e.I32(1);
      e.Op(OpI32Add);
      e.I32(2);
      e.Op(OpI32LtU);
      e.Op(OpIf);
      e.Byte(TypeI32);
      e.I32(0);
      e.Op(OpElse);
      e.Get(LocalA);
      e.Get(LocalB);
      e.Op(OpI32RemS);
      e.Op(OpEnd);
      e.KeepCellBits();
      e.Set(LocalC);
      return true;
    default:
      if (!CalledOutOfLine(op)) return false;
      for (const Local reg : {LocalA, LocalB, LocalC}) {
        e.I32(0);
        e.Get(reg);
        e.StoreCell(AddressOf(RegisterCell(reg)));
      }
      e.I32(0);
      e.I32(p);
      e.Access(OpI32Store, 2, AddressOf(&PC));
      e.I32(static_cast<std::int64_t>(reinterpret_cast<std::uintptr_t>(ServiceStepOf(op))));
      e.Op(OpCallIndirect);
      e.Unsigned(1);  // type () -> ()
      e.Unsigned(0);  // the module's function table
      for (const Local reg : {LocalA, LocalB, LocalC}) {
        e.I32(0);
        e.LoadCell(AddressOf(RegisterCell(reg)));
        e.Set(reg);
      }
      return true;
  }
}

void AppendSection(std::vector<std::uint8_t>& module, std::uint8_t id, const Emitter& content) {
  Emitter size;
  size.Unsigned(content.Code.size());
  module.push_back(id);
  module.insert(module.end(), size.Code.begin(), size.Code.end());
  module.insert(module.end(), content.Code.begin(), content.Code.end());
}

// The module of the loop at start, or false when no instruction there can
// be compiled. loop gets its positions and opcodes.
bool AssembleLoop(std::uint32_t start, volatile std::uint64_t* credit, CompiledLoop& loop,
                  std::vector<std::uint8_t>& module) {
  Emitter body;
  // Locals, then the registers and the credit into them.
  body.Unsigned(2);
  body.Unsigned(I32Locals);
  body.Byte(TypeI32);
  body.Unsigned(1);
  body.Byte(TypeI64);
  const Local registers[] = {LocalA, LocalB, LocalC};
  const Cell* const machineRegisters[] = {&A, &B, &C};
  for (int i = 0; i < 3; ++i) {
    body.I32(0);
    body.LoadCell(AddressOf(machineRegisters[i]));
    body.Set(registers[i]);
  }
  body.I32(0);
  body.Access(OpI64Load, 3, AddressOf(credit));
  body.Set(LocalCredit);

  // The instructions: from start on, up to one compiled loops leave to
  // the interpreter or one that would run past the end of memory.
  loop.Positions.clear();
  loop.Opcodes.clear();
  std::uint32_t p = start;
  while (loop.Positions.size() < static_cast<std::size_t>(MaxLoopInstructions)) {
    const Opcode op = DecodeChar(InstructionChar(ValueOf(Memory[p])));
    const std::uint32_t length = op == Opcode::None ? 1u : static_cast<std::uint32_t>(InfoOf(op).OperandCount) + 1u;
    if (std::uint64_t{p} + length > MemorySize || !Compilable(op)) break;
    loop.Positions.push_back(p);
    loop.Opcodes.push_back(op);
    p += length;
  }
  if (loop.Positions.empty()) return false;
  // The targets of forward jumps inside it, as their operands name them now.
  std::vector<std::uint32_t> forward;
  for (std::size_t i = 0; i < loop.Positions.size(); ++i) {
    const Opcode op = loop.Opcodes[i];
    if (op == Opcode::None || InfoOf(op).Family != InstructionFamily::Branch) continue;
    const std::uint32_t named = ReducePosition(ValueOf(Memory[loop.Positions[i] + 1]));
    if (named > loop.Positions[i] && std::binary_search(loop.Positions.begin(), loop.Positions.end(), named)) {
      forward.push_back(named);
    }
  }
  std::sort(forward.begin(), forward.end());
  forward.erase(std::unique(forward.begin(), forward.end()), forward.end());

  body.Op(OpBlock);
  body.Byte(TypeNone);
  body.Op(OpLoop);
  body.Byte(TypeNone);
  for (std::size_t i = 0; i < forward.size(); ++i) {
    body.Op(OpBlock);
    body.Byte(TypeNone);
  }
  body.Forward = forward;
  std::size_t emitted = 0;
  for (; emitted < loop.Positions.size(); ++emitted) {
    const std::uint32_t at = loop.Positions[emitted];
    while (!body.Forward.empty() && body.Forward.front() == at) {
      body.Op(OpEnd);
      body.Forward.erase(body.Forward.begin());
    }
    if (body.Code.size() >= MaxFunctionBytes) break;
    const Opcode op = loop.Opcodes[emitted];
    const std::uint32_t length = op == Opcode::None ? 1u : static_cast<std::uint32_t>(InfoOf(op).OperandCount) + 1u;
    if (!EmitInstruction(body, op, at, at + length, start)) return false;  // Compilable and the emitter disagree
  }
  if (emitted < loop.Positions.size()) {
    p = loop.Positions[emitted];
    loop.Positions.resize(emitted);
    loop.Opcodes.resize(emitted);
  }
  // The end of the run: on at the next instruction. A forward jump to an
  // instruction the function ended before lands here too, and leaves for
  // it.
  body.I32(p);
  body.LeaveWithPc(EndGoOn);
  while (!body.Forward.empty()) {
    const std::uint32_t target = body.Forward.front();
    body.Op(OpEnd);
    body.Forward.erase(body.Forward.begin());
    body.I32(target);
    body.LeaveWithPc(EndGoOn);
  }
  body.Op(OpEnd);  // loop
  body.Op(OpEnd);  // block
  for (int i = 0; i < 3; ++i) {
    body.I32(0);
    body.Get(registers[i]);
    body.StoreCell(AddressOf(machineRegisters[i]));
  }
  body.I32(0);
  body.Get(LocalPc);
  body.Access(OpI32Store, 2, AddressOf(&PC));
  body.I32(0);
  body.Get(LocalCredit);
  body.Access(OpI64Store, 3, AddressOf(credit));
  body.Get(LocalEnd);
  body.Op(OpEnd);

  module = {0x00, 0x61, 0x73, 0x6D, 0x01, 0x00, 0x00, 0x00};
  Emitter types;  // () -> i32, the loop; () -> (), an instruction's body
  types.Code = {0x02, 0x60, 0x00, 0x01, TypeI32, 0x60, 0x00, 0x00};
  AppendSection(module, 1, types);
  Emitter imports;  // env.memory, at least 0 pages; env.table, of functions, at least 0 entries
  imports.Code = {0x02, 0x03, 'e', 'n', 'v', 0x06, 'm', 'e', 'm', 'o', 'r', 'y', 0x02, 0x00, 0x00,
                  0x03, 'e', 'n', 'v', 0x05, 't', 'a', 'b', 'l', 'e', 0x01, 0x70, 0x00, 0x00};
  AppendSection(module, 2, imports);
  Emitter functions;
  functions.Code = {0x01, 0x00};
  AppendSection(module, 3, functions);
  Emitter exports;  // "f"
  exports.Code = {0x01, 0x01, 'f', 0x00, 0x00};
  AppendSection(module, 7, exports);
  Emitter code;
  code.Unsigned(1);
  code.Unsigned(body.Code.size());
  code.Code.insert(code.Code.end(), body.Code.begin(), body.Code.end());
  AppendSection(module, 10, code);
  return true;
}

void ForgetLoops() {
  for (auto& [start, loop] : State.Loops) State.FreeFunctions.push_back(loop.Function);
  State.Loops.clear();
  std::fill(std::begin(CodeCells), std::end(CodeCells), std::uint8_t{0});
}

bool OpcodesHold(const CompiledLoop& loop) {
  for (std::size_t i = 0; i < loop.Positions.size(); ++i) {
    if (DecodeChar(InstructionChar(ValueOf(Memory[loop.Positions[i]]))) != loop.Opcodes[i]) return false;
  }
  return true;
}

// The loop at start made (again), or nullptr.
CompiledLoop* MakeLoop(std::uint32_t start, volatile std::uint64_t* credit) {
  auto found = State.Loops.find(start);
  int reuse = 0;
  if (found != State.Loops.end()) {
    reuse = found->second.Function;
    State.Loops.erase(found);
    ++State.Counts.Remade;
  } else if (State.Loops.size() >= MaxLoops) {
    ForgetLoops();
  }
  if (reuse == 0 && !State.FreeFunctions.empty()) {
    reuse = State.FreeFunctions.back();
    State.FreeFunctions.pop_back();
  }
  CompiledLoop loop;
  std::vector<std::uint8_t> module;
  if (!AssembleLoop(start, credit, loop, module)) {
    if (reuse != 0) State.FreeFunctions.push_back(reuse);
    return nullptr;
  }
  loop.Function = SystemInstallFunction(module.data(), module.size(), reuse);
  if (loop.Function == 0) {
    if (reuse != 0) State.FreeFunctions.push_back(reuse);
    State.HostRefused = true;
    ++State.Counts.Failed;
    return nullptr;
  }
  ++State.Counts.Compiled;
  for (std::uint32_t position : loop.Positions) CodeCells[position] = 1;
  return &State.Loops.emplace(start, std::move(loop)).first->second;
}

}  // namespace

CompiledLoopEnd RunCompiledLoop(std::uint32_t target, volatile std::uint64_t* credit) {
  if (State.HostRefused) return CompiledLoopEnd::NotCompiled;
  auto found = State.Loops.find(target);
  CompiledLoop* loop = found != State.Loops.end() && OpcodesHold(found->second) ? &found->second : nullptr;
  if (loop == nullptr) loop = MakeLoop(target, credit);
  if (loop == nullptr) return CompiledLoopEnd::NotCompiled;
  // Every jump here enters the loop from now on.
  LoopHeat[target] = 0xFF;
  ++State.Counts.Entered;
  using LoopFunction = std::int32_t (*)();
  const auto function = reinterpret_cast<LoopFunction>(static_cast<std::uintptr_t>(loop->Function));
  return function() == EndBudgetSpent ? CompiledLoopEnd::BudgetSpent : CompiledLoopEnd::GoOn;
}

CompiledLoopCounts LastCompiledLoopCounts() { return State.Counts; }

void ResetCompiledLoops() {
  ForgetLoops();
  State.Counts = {};
  State.HostRefused = false;
  std::fill(std::begin(LoopHeat), std::end(LoopHeat), std::uint8_t{0});
}

}  // namespace MACHINE_BUILD

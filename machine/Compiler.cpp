// The compiled run loop (see Compiler.h): regions of x86-64 code made with
// xbyak from the memory image, entered from RunCompiled.
//
// Registers while compiled code runs: A, B, C in ebx, r12d, r13d, each
// holding its value as read (ValueOf), Memory's address in r14, the code
// map in r15, the table of entries in rbp. The stack holds the entry
// frame: 32 bytes of space for a called function's arguments (Windows
// needs it), then the registers A, B, C while a helper runs.
//
// A region is all the code reachable from one start through known jumps
// and straight runs, up to MaxRegionCells cells; each instruction position
// in it is an entry (table Entries), so a jump whose target is only known
// when it runs goes straight to compiled code when there is some there.
// The cells that the code relies on are recorded in the code map:
// OpcodeDependency on a cell whose character decides what was compiled
// there (with the opcode it had), TargetDependency on an operand cell whose
// position (a jump's target, a transfer's cell) was compiled in (with that
// position), ValueDependency on one whose value was (with that value). An
// operand cell that has caused discards is read as the instruction runs
// instead, as the interpreter reads it. Every compiled store
// looks its cell up in the map and calls CheckWrite on a hit; a store that
// breaks a dependency leaves the region right after it, and RunCompiled
// discards all code before anything else runs.
//
// RunCompiled's loop: at a position with code it enters the code; at one
// without, it compiles a region there when slices have started there
// HotAfter times and the budget pays for the region's cells (RegionCells),
// else it runs a slice of the interpreter from there and then checks every
// cell the code relies on (the slice wrote memory without the code map).
// Lifetime: the tables (code map, expected values, discard and store
// counts, entries, scratch, the way in and out) are made for the process
// when the first region is compiled, and the first block of code memory
// stays mapped from then on (empty between runs); everything else lasts
// one run and is reset by EndRun at the end of each run (and at the start
// of one after a run that an exception ended).
#include "machine/Compiler.h"

#include <xbyak/xbyak.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <unordered_map>
#include <utility>
#include <vector>

#include "driver/MachineState.h"
#include "machine/Execute.h"
#include "machine/InstructionHelpers.h"
#include "machine/Instructions.h"
#include "services/Platform.h"

namespace MACHINE_BUILD {
namespace {

using namespace Xbyak::util;
using Xbyak::Label;
using Xbyak::Reg32;
using Xbyak::RegExp;

constexpr int CellBytes = static_cast<int>(sizeof(Cell));
constexpr std::uint32_t Leave = 0xFFFFFFFFu;  // a helper's answer: leave compiled code
constexpr std::uint8_t OpcodeDependency = 1;
constexpr std::uint8_t TargetDependency = 2;
constexpr std::uint8_t ValueDependency = 4;
// Discards a cell may cause before compiled code stops relying on it.
constexpr std::uint8_t RewrittenOftenAfter = 2;
// Stores into a cell that leave what compiled code relies on as it was,
// after which compiled code stops relying on it.
constexpr std::uint8_t HarmlessStoresAllowed = 64;
// Steps compiled code may leave to the interpreter at one position (each
// costs some tens of nanoseconds, where the interpreter's run loop takes one
// or two) before the position is left to the interpreter's slices: no
// region starts there, and compiled code leaves for the interpreter there.
constexpr std::uint8_t StepsBeforeLeaving = 128;
constexpr int MaxRegionCells = 2048;
// An interpreted slice runs through at least this many cells for each cell
// that compiled code relies on, all of which are checked after the slice:
// the check then costs a small part of the slice.
constexpr std::uint64_t SliceCellsPerReliedCell = 8;
// Code memory comes in blocks of this size (as large as the scratch where
// a region is assembled, so any region fits one), carved in order. Smaller
// than a huge page: a 2 MiB block was backed by one, and zeroing it cost
// some 0.3 ms in every run that compiled anything.
constexpr std::size_t CodeBlockBytes = std::size_t{1} << 20;
constexpr std::size_t CodePage = 4096;
constexpr std::size_t HeatEntries = 4096;
constexpr std::uint32_t EntryPageCells = 512;
constexpr std::size_t ScratchBytes = std::size_t{1} << 20;  // > MaxRegionCells * the longest code of a cell
static_assert(ScratchBytes <= CodeBlockBytes, "every region's code fits one block");
constexpr std::size_t FrameBytes = 56;                      // 32 argument space, 12 registers, alignment
constexpr int SavedRegisters = 32;                          // offset of A, B, C in the frame

#if defined(_WIN32)
const Xbyak::Reg64 Arg1 = rcx;
const Xbyak::Reg64 Arg2 = rdx;
#else
const Xbyak::Reg64 Arg1 = rdi;
const Xbyak::Reg64 Arg2 = rsi;
#endif

// Lifetime: the process; SetCompilerTuning changes it.
// Compiling a cell was measured at some 250 to 300 ns, interpreting one at
// about 1 ns: at 1024 interpreted cells a compiled cell, compiling costs at
// most about 30% of the interpreted time that paid for it, and a loop of a
// few dozen cells is compiled after some tens of thousands of cells (at
// 2048, the mixed arithmetic benchmark's smaller size stayed interpreted).
constexpr CompilerTuning Defaults{2, 4096, 1024, std::size_t{32} << 20};
CompilerTuning Tuning = Defaults;

// Everything the compiled run loop keeps; the tables have one entry per
// memory cell and are allocated once, zero until used.
struct CompilerState {
  bool Ready = false;
  std::uint8_t* CodeMap = nullptr;          // dependency kinds of each cell
  std::uint8_t* ExpectedOpcode = nullptr;   // for OpcodeDependency
  std::uint32_t* ExpectedTarget = nullptr;  // for TargetDependency
  std::uint32_t* ExpectedValue = nullptr;   // for ValueDependency
  std::uint8_t* DiscardsCaused = nullptr;   // by each cell, this run
  std::uint8_t* HarmlessStores = nullptr;   // into each cell, this run
  std::uint8_t* StepsAt = nullptr;          // InterpretStep at each position, this run
  const void** Entries = nullptr;           // compiled code of each position
  std::vector<std::uint32_t> Marked;        // cells with a map or entry value
  std::vector<std::uint32_t> Causes;        // cells with DiscardsCaused set
  std::vector<std::uint32_t> Stored;        // cells with HarmlessStores set
  std::vector<std::uint32_t> Stepped;       // cells with StepsAt set
  // Slices started at a position, this run: a small table indexed by a
  // hash of the position, each entry for the latest position hashed there
  // (a table with an entry per cell cost a page fault, some 10 us, at
  // every slice that started on a page of it not yet touched).
  struct HeatEntry {
    std::uint32_t Position;
    std::uint32_t Slices;
    std::uint32_t Cells;      // the region's cells as RegionCells counts them, once hot; 0 before
    std::uint32_t CountedTo;  // the limit they were counted to (more than it: Cells > CountedTo)
  };
  HeatEntry Heat[HeatEntries] = {};
  // The entries of Heat set this run (the first HeatEntries of them), so
  // that a short run clears a few rather than the whole table.
  std::uint16_t Heated[HeatEntries] = {};
  std::size_t HeatedCount = 0;
  // The pages of Entries (EntryPageCells entries each) that hold code, one
  // bit each: a look-up elsewhere does not touch the page.
  std::uint64_t EntryPages[(MemorySize / EntryPageCells + 63) / 64 + 1] = {};
  // The opcodes seen in a cell whose opcode was rewritten (a few).
  std::unordered_map<std::uint32_t, std::vector<std::uint8_t>> SeenOpcodes;
  // Code memory of this run: blocks of CodeBlockBytes, carved from the
  // start of the first; the code in use ends at BlockUsed in block
  // BlockInUse.
  std::vector<std::uint8_t*> Blocks;
  std::size_t BlockInUse = 0;
  std::size_t BlockUsed = 0;
  // The compile budget of this run, in interpreted cells.
  std::int64_t Budget = 0;
  bool OutOfMemory = false;                 // the rest of the run is the interpreter's
  std::uint8_t* Scratch = nullptr;          // where a region is assembled
  void (*Enter)(const void*) = nullptr;
  const void* Exit = nullptr;
  bool Running = false;  // from a run's start to its EndRun
  bool DiscardPending = false;
  bool Stopped = false;
  CompiledRunCounts Counts;
};
CompilerState State;

std::uintptr_t AddressOf(const void* p) { return reinterpret_cast<std::uintptr_t>(p); }
template <typename Function>
std::uintptr_t FunctionAddress(Function* f) {
  return reinterpret_cast<std::uintptr_t>(f);
}

inline Opcode OpcodeAt(std::uint32_t position) { return DecodeChar(InstructionChar(ValueOf(Memory[position]))); }
inline int LengthOf(Opcode op) { return op == Opcode::None ? 1 : InfoOf(op).OperandCount + 1; }

// Whether the cell at position still denotes what the code made from it
// relies on.
bool DependenciesHold(std::uint32_t position) {
  const std::uint8_t kinds = State.CodeMap[position];
  if ((kinds & OpcodeDependency) != 0 &&
      static_cast<std::uint8_t>(OpcodeAt(position)) != State.ExpectedOpcode[position]) {
    return false;
  }
  if ((kinds & TargetDependency) != 0 &&
      ReducePosition(ValueOf(Memory[position])) != State.ExpectedTarget[position]) {
    return false;
  }
  if ((kinds & ValueDependency) != 0 &&
      static_cast<std::uint32_t>(ValueOf(Memory[position])) != State.ExpectedValue[position]) {
    return false;
  }
  return true;
}

// Notes op among the opcodes seen at position; without memory for it the
// note is left out (the cell's variants then leave op to the interpreter).
void NoteOpcode(std::uint32_t position, std::uint8_t op) noexcept {
  try {
    std::vector<std::uint8_t>& seen = State.SeenOpcodes[position];
    for (std::uint8_t known : seen) {
      if (known == op) return;
    }
    if (seen.size() < 4) seen.push_back(op);
  } catch (const std::bad_alloc&) {
  }
}

// A dependency on position broken: all code is to be discarded before the
// next instruction, and the cell counts one more discard (by times, when
// it is to be read as the program runs from now on).
void Break(std::uint32_t position, std::uint8_t times) noexcept {
  if ((State.CodeMap[position] & OpcodeDependency) != 0) {
    NoteOpcode(position, State.ExpectedOpcode[position]);
    NoteOpcode(position, static_cast<std::uint8_t>(OpcodeAt(position)));
  }
  State.DiscardPending = true;
  if (State.DiscardsCaused[position] == 0) {
    try {
      State.Causes.push_back(position);
    } catch (const std::bad_alloc&) {
      return;  // not counted: the cell is not known to need a reset
    }
  }
  State.DiscardsCaused[position] = static_cast<std::uint8_t>(std::min(255, State.DiscardsCaused[position] + times));
}

// After a store into position: a broken dependency breaks (False then). A
// store that leaves what the code relies on as it was still costs a call
// from compiled code: a cell stored into HarmlessStoresAllowed times so is
// read as the program runs from then on, as one that breaks dependencies
// is. Never throws: compiled code calls it.
bool CheckWrite(std::uint32_t position) noexcept {
  if (State.CodeMap[position] == 0) return true;
  if (!DependenciesHold(position)) {
    Break(position, 1);
    return false;
  }
  if (State.HarmlessStores[position] == 0) {
    try {
      State.Stored.push_back(position);
    } catch (const std::bad_alloc&) {
      return true;  // not counted
    }
  }
  if (++State.HarmlessStores[position] < HarmlessStoresAllowed) return true;
  State.HarmlessStores[position] = 1;  // still listed
  Break(position, RewrittenOftenAfter);
  return false;
}

// After an interpreted slice, which wrote memory without looking at the code
// map: every cell the code relies on checked.
void CheckReliedCells() {
  for (std::uint32_t position : State.Marked) {
    if (State.CodeMap[position] != 0 && !DependenciesHold(position)) Break(position, 1);
  }
}

// One step of the interpreter for the instruction at position, with the
// registers in regs (as read) before and after. The next PC, or Leave when
// the run stopped or the step broke a dependency (PC is then set).
std::uint32_t InterpretStep(std::uint32_t position, std::int32_t* regs) {
  ++State.Counts.InterpretedSteps;
  A = ToCell(regs[0]);
  B = ToCell(regs[1]);
  C = ToCell(regs[2]);
  PC = static_cast<std::int32_t>(position);
  const Opcode op = OpcodeAt(position);
  // "p" and "P" write cells of memory that the step does not log.
  const std::uint32_t dataAt = ReducePosition(ValueOf(MemoryAt(std::int64_t{position} + 1)));
  TouchedCells touched;
  const StepResult result = RunStepLogged(touched);
  regs[0] = ValueOf(A);
  regs[1] = ValueOf(B);
  regs[2] = ValueOf(C);
  if (result == StepResult::Stop) {
    State.Stopped = true;
    return Leave;
  }
  bool valid = true;
  // Steps here all the time: from now on the interpreter's (all code is
  // discarded, and made again without this position).
  std::uint8_t& steps = State.StepsAt[position];
  bool listed = steps != 0;
  if (!listed) {
    try {
      State.Stepped.push_back(position);
      listed = true;
    } catch (const std::bad_alloc&) {
      // Not listed, so not counted: it could not be reset.
    }
  }
  if (listed && steps < StepsBeforeLeaving && ++steps == StepsBeforeLeaving) {
    State.DiscardPending = true;
    valid = false;
  }
  for (int i = 0; i < touched.Count; ++i) valid = CheckWrite(touched.Positions[i]) && valid;
  if (op == Opcode::ReadDataCell) valid = CheckWrite(dataAt) && valid;
  if (op == Opcode::ReadDataBlock) {
    for (std::uint32_t i = 0; i < 256; ++i) valid = CheckWrite(ReducePosition(std::int64_t{dataAt} + i)) && valid;
  }
  return valid ? static_cast<std::uint32_t>(PC) : Leave;
}

// Instructions that call the services but write no memory cell (console,
// texts, pauses): compiled code calls their bodies (ServiceStepOf).
bool CallsServicesWritingNoCell(Opcode op) { return CallsServices(op) && !IsDataFileInstruction(op); }

// Drops all code: its blocks are carved again from the start.
void Discard() {
  State.BlockInUse = 0;
  State.BlockUsed = 0;
  for (std::uint32_t position : State.Marked) {
    State.CodeMap[position] = 0;
    State.Entries[position] = nullptr;
  }
  State.Marked.clear();
  std::fill(std::begin(State.EntryPages), std::end(State.EntryPages), 0);
  State.DiscardPending = false;
}

// Executable memory holding code assembled in scratch (position-independent:
// jumps inside it are relative, everything outside is reached through an
// absolute address), carved from the blocks after the code in use; the
// pages it goes into are writable (and not executable) only while it is
// copied there. nullptr when the blocks are full (full is then set) or the
// system gives no memory (OutOfMemory is then set).
void* Install(const std::uint8_t* code, std::size_t size, bool& full) {
  if (size > CodeBlockBytes) {
    full = true;
    return nullptr;
  }
  std::size_t index = State.BlockInUse;
  std::size_t used = State.BlockUsed;
  if (index < State.Blocks.size() && used + size > CodeBlockBytes) {
    ++index;
    used = 0;
  }
  if (index == State.Blocks.size()) {
    if ((State.Blocks.size() + 1) * CodeBlockBytes > Tuning.MaxCodeMemory ||
        State.Blocks.size() == State.Blocks.capacity()) {
      full = true;
      return nullptr;
    }
    void* block = SystemMapCode(CodeBlockBytes);
    if (block == nullptr) {
      State.OutOfMemory = true;
      return nullptr;
    }
    State.Blocks.push_back(static_cast<std::uint8_t*>(block));  // within the capacity reserved
  }
  State.Counts.CodeMemoryHeld = std::max<std::uint64_t>(State.Counts.CodeMemoryHeld, State.Blocks.size() * CodeBlockBytes);
  std::uint8_t* const at = State.Blocks[index] + used;
  const std::size_t firstPage = used / CodePage * CodePage;
  const std::size_t endPage = (used + size + CodePage - 1) / CodePage * CodePage;
  std::uint8_t* const pages = State.Blocks[index] + firstPage;
  if (!SystemUnprotectCode(pages, endPage - firstPage)) {
    State.OutOfMemory = true;
    return nullptr;
  }
  std::memcpy(at, code, size);
  if (!SystemProtectCode(pages, endPage - firstPage)) {
    State.OutOfMemory = true;
    return nullptr;
  }
  State.BlockInUse = index;
  State.BlockUsed = (used + size + 15) / 16 * 16;
  return at;
}

// Gives the code blocks back: when memory ran out all of them, at the end
// of a run all but the first, which the process keeps for its next runs
// (its code dropped): mapping a block and the first writes to its pages
// cost more than compiling a small region, some 0.1 ms.
void ReleaseBlocks(bool keepFirst) {
  const std::size_t kept = keepFirst && !State.Blocks.empty() && CodeBlockBytes <= Tuning.MaxCodeMemory ? 1 : 0;
  for (std::size_t i = kept; i < State.Blocks.size(); ++i) SystemUnmapCode(State.Blocks[i], CodeBlockBytes);
  State.Blocks.resize(kept);
  State.BlockInUse = 0;
  State.BlockUsed = 0;
}

// --- emitting ---------------------------------------------------------

// A register, or memory, as wide as a cell.
Xbyak::Reg CellRegister(const Reg32& r) {
  if constexpr (CellBits == 8) return r.cvt8();
  if constexpr (CellBits == 16) return r.cvt16();
  return r;
}
Xbyak::Address CellMemory(Xbyak::CodeGenerator& g, const RegExp& at) {
  if constexpr (CellBits == 8) return g.byte[at];
  if constexpr (CellBits == 16) return g.word[at];
  return g.dword[at];
}
RegExp CellOf(std::uint32_t position) { return r14 + static_cast<int>(position * CellBytes); }

// A cell's value as read, into a 32-bit register.
void LoadValue(Xbyak::CodeGenerator& g, const Reg32& into, const RegExp& at) {
  if constexpr (CellBits == 32) {
    g.mov(into, g.dword[at]);
  } else {
    g.movzx(into, CellMemory(g, at));
  }
}

// A 32-bit result in eax (or another register) into a register as a cell
// keeps it, read back.
void SetFrom(Xbyak::CodeGenerator& g, const Reg32& into, const Reg32& from) {
  if constexpr (CellBits == 32) {
    g.mov(into, from);
  } else {
    g.movzx(into, CellRegister(from));
  }
}

const Reg32& RegisterA() { return ebx; }
const Reg32& RegisterB() { return r12d; }
const Reg32& RegisterC() { return r13d; }

void CallHelper(Xbyak::CodeGenerator& g, std::uintptr_t function) {
  g.mov(rax, function);
  g.call(rax);
}

struct StoreStub {
  Label Stub, Back;
  std::uint32_t Next;
  bool Fixed;  // the cell is at Position, else at eax
  std::uint32_t Position;
};

// The cell an operand addresses: a fixed cell, or the cell at eax.
struct Addressed {
  bool Fixed;
  std::uint32_t Position;
};

struct Dependency {
  std::uint32_t Position;
  std::uint8_t Kind;
  std::uint32_t Expected;
};

// One region being assembled.
struct RegionBuilder {
  explicit RegionBuilder(Xbyak::CodeGenerator& g) : G(g) {}
  Xbyak::CodeGenerator& G;
  std::unordered_map<std::uint32_t, std::size_t> LabelIndex;  // position -> Labels
  std::vector<std::unique_ptr<Label>> Labels;
  std::vector<std::uint32_t> Emitted;  // positions whose code is here
  std::unordered_map<std::uint32_t, bool> IsEmitted;
  std::vector<std::uint32_t> Pending;  // positions to emit
  std::vector<std::unique_ptr<StoreStub>> Stores;
  std::vector<std::pair<std::uint32_t, std::uintptr_t>> FarJumps;  // label position -> other region
  std::vector<Dependency> Dependencies;
  Label ExitWithPc, ExitLeave, DispatchEax, AfterStep, MissEax;
  int Cells = 0;
  int MaxCells = MaxRegionCells;  // what the budget pays for
};

Label& LabelOf(RegionBuilder& r, std::uint32_t position) {
  auto [it, added] = r.LabelIndex.try_emplace(position, r.Labels.size());
  if (added) r.Labels.push_back(std::make_unique<Label>());
  return *r.Labels[it->second];
}

// Whether compiled code leaves position to the interpreter.
bool LeftToInterpreter(std::uint32_t position) {
  return State.StepsAt != nullptr && State.StepsAt[position] >= StepsBeforeLeaving;
}

// Whether the cell at position is rewritten often: it has caused
// RewrittenOftenAfter discards, and compiled code reads it as it runs
// rather than relying on it. Before the tables are made (no code yet in
// this process) no cell is.
bool RewrittenOften(std::uint32_t position) {
  return State.DiscardsCaused != nullptr && State.DiscardsCaused[position] >= RewrittenOftenAfter;
}

// Where code goes on at position: here when it is or will be in this
// region, another region's code when that has it, else queued here.
Label& ContinueAt(RegionBuilder& r, std::uint32_t position) {
  if (r.LabelIndex.count(position) == 0) {
    if (State.Entries[position] != nullptr) {
      Label& label = LabelOf(r, position);
      r.FarJumps.emplace_back(position, AddressOf(State.Entries[position]));
      return label;
    }
    r.Pending.push_back(position);
  }
  return LabelOf(r, position);
}

// The operand cell k of the instruction at position, as an address into
// memory, in eax.
void LoadAddress(RegionBuilder& r, std::uint32_t position, int k) {
  LoadValue(r.G, eax, CellOf(position + static_cast<std::uint32_t>(k)));
  if constexpr (CellBits == 32) r.G.and_(eax, static_cast<std::uint32_t>(MemoryMask));
}

// The cell that operand k of the instruction at position addresses: fixed
// when the operand cell is relied on, else loaded into eax as it runs.
Addressed AddressOperand(RegionBuilder& r, std::uint32_t position, int k) {
  const std::uint32_t operand = position + static_cast<std::uint32_t>(k);
  if (!RewrittenOften(operand)) {
    const std::uint32_t at = ReducePosition(ValueOf(Memory[operand]));
    r.Dependencies.push_back({operand, TargetDependency, at});
    return {true, at};
  }
  LoadAddress(r, position, k);
  return {false, 0};
}

RegExp CellExpression(const Addressed& cell) {
  return cell.Fixed ? CellOf(cell.Position) : r14 + rax * CellBytes;
}

// After a store to cell: a hit in the code map calls CheckWrite, and leaves
// for next when the store broke a dependency.
void CheckStore(RegionBuilder& r, const Addressed& cell, std::uint32_t next) {
  auto stub = std::make_unique<StoreStub>();
  stub->Next = next;
  stub->Fixed = cell.Fixed;
  stub->Position = cell.Position;
  if (cell.Fixed) {
    r.G.cmp(r.G.byte[r15 + static_cast<int>(cell.Position)], 0);
  } else {
    r.G.cmp(r.G.byte[r15 + rax], 0);
  }
  r.G.jne(stub->Stub, Xbyak::CodeGenerator::T_NEAR);
  r.G.L(stub->Back);
  r.Stores.push_back(std::move(stub));
}

// The instruction at position run by the interpreter (InterpretStep); eax
// holds where the step ended, or Leave.
void EmitInterpreted(RegionBuilder& r, std::uint32_t position) {
  Xbyak::CodeGenerator& g = r.G;
  g.mov(g.dword[rsp + SavedRegisters], ebx);
  g.mov(g.dword[rsp + SavedRegisters + 4], r12d);
  g.mov(g.dword[rsp + SavedRegisters + 8], r13d);
  g.mov(Arg1.cvt32(), position);
  g.lea(Arg2, g.ptr[rsp + SavedRegisters]);
  CallHelper(g, FunctionAddress(&InterpretStep));
  g.mov(ebx, g.dword[rsp + SavedRegisters]);
  g.mov(r12d, g.dword[rsp + SavedRegisters + 4]);
  g.mov(r13d, g.dword[rsp + SavedRegisters + 8]);
}

enum class Condition { Always, Greater, Less, Equal, NotEqual };

// A variable of the machine state (PC, A, B, C), addressed from Memory's
// address when it is near enough, else through rdx.
RegExp StateVariable(Xbyak::CodeGenerator& g, const void* variable) {
  const auto offset = static_cast<std::int64_t>(AddressOf(variable) - AddressOf(Memory));
  if (offset == static_cast<std::int32_t>(offset)) return r14 + static_cast<int>(offset);
  g.mov(rdx, AddressOf(variable));
  return RegExp(rdx);
}

// A run of count CallsServicesWritingNoCell instructions from position,
// each one call of its own body (ServiceStepOf) on the machine state,
// which holds the registers meanwhile; eax then holds where the run ended.
void EmitServiceCalls(RegionBuilder& r, std::uint32_t position, std::uint32_t count) {
  Xbyak::CodeGenerator& g = r.G;
  g.mov(CellMemory(g, StateVariable(g, &A)), CellRegister(RegisterA()));
  g.mov(CellMemory(g, StateVariable(g, &B)), CellRegister(RegisterB()));
  g.mov(CellMemory(g, StateVariable(g, &C)), CellRegister(RegisterC()));
  std::uint32_t p = position;
  for (std::uint32_t i = 0; i < count; ++i) {
    const Opcode op = OpcodeAt(p);
    g.mov(g.dword[StateVariable(g, &PC)], p);
    CallHelper(g, FunctionAddress(ServiceStepOf(op)));
    p = ReducePosition(std::int64_t{p} + LengthOf(op));
  }
  LoadValue(g, RegisterA(), StateVariable(g, &A));
  LoadValue(g, RegisterB(), StateVariable(g, &B));
  LoadValue(g, RegisterC(), StateVariable(g, &C));
  g.mov(eax, g.dword[StateVariable(g, &PC)]);
  g.mov(rdx, AddressOf(&State.Counts.InterpretedSteps));
  g.add(g.qword[rdx], static_cast<int>(count));
}

// The helpers of the bodies that append a register to the primary text,
// for compiled code to call with the register's value: the body reads
// nothing else and writes nothing but the primary text, so the registers
// stay where they are and PC is not needed.
void AppendCharOf(std::int32_t value) { AppendChar(value); }
void AppendNumberOf(std::int32_t value) { AppendNumber(value); }

// A straight run of appends of registers' characters: compiled code stores
// the characters here, in order, and appends them with one call, so that
// the text's length is read and written once for the run rather than once
// a character. Scratch memory, filled and used within one call: not run
// state.
constexpr std::uint32_t MaxBufferedAppends = 64;
char16_t AppendBuffer[MaxBufferedAppends];
void AppendBufferedChars(std::uint32_t count) { PrimaryString.append(AppendBuffer, count); }

// The register whose character the instruction appends, if it is one of
// ":", "." and ",".
const Reg32* AppendedCharRegister(Opcode op) {
  switch (op) {
    case Opcode::AppendCharA: return &RegisterA();
    case Opcode::AppendCharB: return &RegisterB();
    case Opcode::AppendCharC: return &RegisterC();
    default: return nullptr;
  }
}

struct RegisterAppend {
  std::uintptr_t Function = 0;  // 0: op is no such instruction
  Reg32 Register;
};
RegisterAppend RegisterAppendOf(Opcode op) {
  switch (op) {
    case Opcode::AppendCharA: return {FunctionAddress(&AppendCharOf), RegisterA()};
    case Opcode::AppendCharB: return {FunctionAddress(&AppendCharOf), RegisterB()};
    case Opcode::AppendCharC: return {FunctionAddress(&AppendCharOf), RegisterC()};
    case Opcode::AppendNumberA: return {FunctionAddress(&AppendNumberOf), RegisterA()};
    case Opcode::AppendNumberB: return {FunctionAddress(&AppendNumberOf), RegisterB()};
    case Opcode::AppendNumberC: return {FunctionAddress(&AppendNumberOf), RegisterC()};
    default: return {0, RegisterA()};
  }
}

// A jump of the instruction at position, to the target in its operand cell.
void EmitJump(RegionBuilder& r, std::uint32_t position, Condition condition) {
  Xbyak::CodeGenerator& g = r.G;
  const std::uint32_t operand = position + 1;
  if (condition != Condition::Always) g.cmp(ebx, r12d);
  if (RewrittenOften(operand)) {
    // The target as the cell holds it when the jump is taken.
    Label skip;
    switch (condition) {
      case Condition::Always: break;
      case Condition::Greater: g.jle(skip, Xbyak::CodeGenerator::T_NEAR); break;
      case Condition::Less: g.jge(skip, Xbyak::CodeGenerator::T_NEAR); break;
      case Condition::Equal: g.jne(skip, Xbyak::CodeGenerator::T_NEAR); break;
      case Condition::NotEqual: g.je(skip, Xbyak::CodeGenerator::T_NEAR); break;
    }
    LoadAddress(r, position, 1);
    g.jmp(r.DispatchEax, Xbyak::CodeGenerator::T_NEAR);
    g.L(skip);
    return;
  }
  const std::uint32_t target = ReducePosition(ValueOf(Memory[operand]));
  r.Dependencies.push_back({operand, TargetDependency, target});
  Label& to = ContinueAt(r, target);
  switch (condition) {
    case Condition::Always: g.jmp(to, Xbyak::CodeGenerator::T_NEAR); break;
    case Condition::Greater: g.jg(to, Xbyak::CodeGenerator::T_NEAR); break;
    case Condition::Less: g.jl(to, Xbyak::CodeGenerator::T_NEAR); break;
    case Condition::Equal: g.je(to, Xbyak::CodeGenerator::T_NEAR); break;
    case Condition::NotEqual: g.jne(to, Xbyak::CodeGenerator::T_NEAR); break;
  }
}

// The code of a core instruction that compiled code runs itself; false for
// the others (the interpreter runs them). Each agrees with its body in
// InstructionBodies.inc: registers hold values as read, a result is cut to
// a cell (SetFrom, or an operation as wide as a cell), positions are
// reduced into memory, comparisons are of the values as read.
bool EmitNative(RegionBuilder& r, std::uint32_t p, Opcode op, std::uint32_t next) {
  Xbyak::CodeGenerator& g = r.G;
  const Reg32& a = RegisterA();
  const Reg32& b = RegisterB();
  const Reg32& c = RegisterC();
  auto load = [&](const Reg32& into) { LoadValue(g, into, CellExpression(AddressOperand(r, p, 1))); };
  auto store = [&](const Reg32& from) {
    const Addressed cell = AddressOperand(r, p, 1);
    g.mov(CellMemory(g, CellExpression(cell)), CellRegister(from));
    CheckStore(r, cell, next);
  };
  auto set = [&](const Reg32& into) {
    const std::uint32_t operand = p + 1;
    if (RewrittenOften(operand)) {
      LoadValue(g, into, CellOf(operand));
      return;
    }
    const auto value = static_cast<std::uint32_t>(ValueOf(Memory[operand]));
    r.Dependencies.push_back({operand, ValueDependency, value});
    g.mov(into, value);
  };
  auto step = [&](const Reg32& reg, int by) {
    if (by > 0) {
      g.add(CellRegister(reg), 1);
    } else {
      g.sub(CellRegister(reg), 1);
    }
  };
  auto notOf = [&](const Reg32& reg) {
    g.test(reg, reg);
    g.setle(al);
    g.movzx(reg, al);
  };
  switch (op) {
    case Opcode::LoadA: load(a); return true;
    case Opcode::LoadB: load(b); return true;
    case Opcode::LoadC: load(c); return true;
    case Opcode::StoreA: store(a); return true;
    case Opcode::StoreB: store(b); return true;
    case Opcode::StoreC: store(c); return true;
    case Opcode::SetA: set(a); return true;
    case Opcode::SetB: set(b); return true;
    case Opcode::SetC: set(c); return true;
    case Opcode::CopyCell: {
      LoadValue(g, ecx, CellExpression(AddressOperand(r, p, 1)));
      const Addressed to = AddressOperand(r, p, 2);
      g.mov(CellMemory(g, CellExpression(to)), CellRegister(ecx));
      CheckStore(r, to, next);
      return true;
    }
    case Opcode::SwapCells: {
      // Both stores, then both checks: the second position does not
      // depend on the first store unless that store hits this instruction,
      // which the interpreter then runs.
      if (RewrittenOften(p + 1) || RewrittenOften(p + 2)) return false;
      const std::uint32_t first = ReducePosition(ValueOf(Memory[p + 1]));
      if (first == p || first == p + 1 || first == p + 2) return false;
      const Addressed one = AddressOperand(r, p, 1);
      const Addressed two = AddressOperand(r, p, 2);
      LoadValue(g, ecx, CellExpression(one));
      LoadValue(g, edx, CellExpression(two));
      g.mov(CellMemory(g, CellExpression(one)), CellRegister(edx));
      g.mov(CellMemory(g, CellExpression(two)), CellRegister(ecx));
      CheckStore(r, one, next);
      CheckStore(r, two, next);
      return true;
    }
    case Opcode::SwapAB: g.xchg(a, b); return true;
    case Opcode::SwapBC: g.xchg(b, c); return true;
    case Opcode::SwapCA: g.xchg(c, a); return true;
    case Opcode::CopyAToBC: g.mov(b, a); g.mov(c, a); return true;
    case Opcode::ClearA: g.xor_(a, a); return true;
    case Opcode::ClearB: g.xor_(b, b); return true;
    case Opcode::ClearC: g.xor_(c, c); return true;
    case Opcode::IncrementA: step(a, 1); return true;
    case Opcode::DecrementA: step(a, -1); return true;
    case Opcode::IncrementB: step(b, 1); return true;
    case Opcode::DecrementB: step(b, -1); return true;
    case Opcode::IncrementC: step(c, 1); return true;
    case Opcode::DecrementC: step(c, -1); return true;
    case Opcode::IncrementCell:
    case Opcode::DecrementCell:
    case Opcode::ShiftCellLeft:
    case Opcode::ShiftCellRight: {
      const Addressed at = AddressOperand(r, p, 1);
      const Xbyak::Address cell = CellMemory(g, CellExpression(at));
      if (op == Opcode::IncrementCell) g.add(cell, 1);
      if (op == Opcode::DecrementCell) g.sub(cell, 1);
      if (op == Opcode::ShiftCellLeft) g.shl(cell, 1);
      if (op == Opcode::ShiftCellRight) g.shr(cell, 1);
      CheckStore(r, at, next);
      return true;
    }
    case Opcode::NotA: notOf(a); return true;
    case Opcode::NotB: notOf(b); return true;
    case Opcode::NotC: notOf(c); return true;
    case Opcode::Or:
      g.mov(c, a);
      g.test(a, a);
      g.cmovz(c, b);
      return true;
    case Opcode::And:
      g.xor_(eax, eax);
      g.test(a, a);
      g.mov(c, b);
      g.cmovz(c, eax);
      return true;
    case Opcode::Xor:
      g.test(a, a);
      g.setne(al);
      g.test(b, b);
      g.setne(cl);
      g.xor_(al, cl);
      g.movzx(c, al);
      return true;
    case Opcode::Add: g.mov(eax, a); g.add(eax, b); SetFrom(g, c, eax); return true;
    case Opcode::Subtract: g.mov(eax, a); g.sub(eax, b); SetFrom(g, c, eax); return true;
    case Opcode::Multiply: g.mov(eax, a); g.imul(eax, b); SetFrom(g, c, eax); return true;
    case Opcode::Divide: {
      // Truncated toward zero; a divisor that is not positive gives 0.
      Label done;
      g.xor_(eax, eax);
      g.test(b, b);
      g.jle(done);
      g.mov(eax, a);
      g.cdq();
      g.idiv(b);
      g.L(done);
      SetFrom(g, c, eax);
      return true;
    }
    case Opcode::Remainder: {
      // The sign of A; a divisor of 0 or -1 gives 0.
      Label done;
      g.xor_(edx, edx);
      g.lea(ecx, g.ptr[r12 + 1]);
      g.cmp(ecx, 1);
      g.jbe(done);
      g.mov(eax, a);
      g.cdq();
      g.idiv(b);
      g.L(done);
      SetFrom(g, c, edx);
      return true;
    }
    case Opcode::ShiftLeft: g.mov(eax, a); g.mov(ecx, b); g.shl(eax, cl); SetFrom(g, c, eax); return true;
    case Opcode::ShiftRight: g.mov(eax, a); g.mov(ecx, b); g.shr(eax, cl); SetFrom(g, c, eax); return true;
    case Opcode::Mean:
      // The 32-bit sum halved toward zero.
      g.mov(eax, a);
      g.add(eax, b);
      g.mov(ecx, eax);
      g.shr(ecx, 31);
      g.add(eax, ecx);
      g.sar(eax, 1);
      SetFrom(g, c, eax);
      return true;
    default:
      return false;
  }
}

// Whether EmitNative compiles op whatever its operands hold.
bool AlwaysNative(Opcode op) {
  if (op == Opcode::None || op == Opcode::Power || op == Opcode::SwapCells) return false;
  switch (InfoOf(op).Family) {
    case InstructionFamily::Transfer:
    case InstructionFamily::RegisterMove:
    case InstructionFamily::Step:
    case InstructionFamily::Logic:
    case InstructionFamily::Arithmetic:
      return true;
    default:
      return false;
  }
}

// An instruction cell that keeps being rewritten: compiled code for each
// opcode seen in it, chosen by the character the cell holds when it runs;
// any other character is one step of the interpreter.
void EmitVariants(RegionBuilder& r, std::uint32_t p) {
  Xbyak::CodeGenerator& g = r.G;
  std::vector<Opcode> variants;
  auto found = State.SeenOpcodes.find(p);
  if (found != State.SeenOpcodes.end()) {
    for (std::uint8_t seen : found->second) {
      const auto op = static_cast<Opcode>(seen);
      if (AlwaysNative(op) && p + static_cast<std::uint32_t>(LengthOf(op)) <= static_cast<std::uint32_t>(MemorySize)) {
        variants.push_back(op);
      }
    }
  }
  std::vector<std::unique_ptr<Label>> labels;
  LoadValue(g, eax, CellOf(p));
  if constexpr (CellBits == 32) g.movzx(eax, ax);
  for (Opcode op : variants) {
    labels.push_back(std::make_unique<Label>());
    g.cmp(eax, static_cast<std::uint32_t>(InfoOf(op).Character));
    g.je(*labels.back(), Xbyak::CodeGenerator::T_NEAR);
  }
  // A character of no instruction (a number written over the cell) is
  // stepped over.
  g.mov(rdx, AddressOf(&DecodeTable.Of[0]));
  g.cmp(g.byte[rdx + rax], static_cast<std::uint8_t>(Opcode::None));
  g.je(ContinueAt(r, ReducePosition(std::int64_t{p} + 1)), Xbyak::CodeGenerator::T_NEAR);
  EmitInterpreted(r, p);
  g.jmp(r.AfterStep, Xbyak::CodeGenerator::T_NEAR);
  for (std::size_t i = 0; i < variants.size(); ++i) {
    const std::uint32_t next = ReducePosition(std::int64_t{p} + LengthOf(variants[i]));
    g.L(*labels[i]);
    EmitNative(r, p, variants[i], next);
    g.jmp(ContinueAt(r, next), Xbyak::CodeGenerator::T_NEAR);
  }
}

// One straight run of code from start: instructions in order until a jump
// that does not come back, the stop, code that is already here or in
// another region, or the end of the region's room.
void EmitRun(RegionBuilder& r, std::uint32_t start) {
  Xbyak::CodeGenerator& g = r.G;
  std::uint32_t p = start;
  for (;;) {
    if (r.IsEmitted.count(p) != 0) {
      g.jmp(LabelOf(r, p), Xbyak::CodeGenerator::T_NEAR);
      return;
    }
    if (State.Entries[p] != nullptr) {
      g.mov(rax, AddressOf(State.Entries[p]));
      g.jmp(rax);
      return;
    }
    if (LeftToInterpreter(p)) {
      if (r.LabelIndex.count(p) != 0) {
        g.L(LabelOf(r, p));
        r.IsEmitted[p] = true;
      }
      g.mov(edx, p);
      g.jmp(r.ExitWithPc, Xbyak::CodeGenerator::T_NEAR);
      return;
    }
    if (r.Cells >= r.MaxCells) {
      g.mov(edx, p);
      g.jmp(r.ExitWithPc, Xbyak::CodeGenerator::T_NEAR);
      return;
    }
    ++r.Cells;
    g.L(LabelOf(r, p));
    r.IsEmitted[p] = true;
    r.Emitted.push_back(p);

    const Opcode op = OpcodeAt(p);
    const int length = LengthOf(op);
    const std::uint32_t next = ReducePosition(std::int64_t{p} + length);
    const bool straddles = p + static_cast<std::uint32_t>(length) > static_cast<std::uint32_t>(MemorySize);
    if (RewrittenOften(p) && !straddles) {
      EmitVariants(r, p);
      return;
    }
    if (straddles || op == Opcode::Stop) {
      // The interpreter, whatever the cell holds when the step comes.
      EmitInterpreted(r, p);
      if (op == Opcode::Stop) {
        g.jmp(r.AfterStep, Xbyak::CodeGenerator::T_NEAR);
        return;
      }
      g.cmp(eax, next);
      g.jne(r.AfterStep, Xbyak::CodeGenerator::T_NEAR);
      p = next;
      continue;
    }
    r.Dependencies.push_back({p, OpcodeDependency, static_cast<std::uint32_t>(op)});
    if (op == Opcode::None) {
      p = next;
      continue;
    }
    Condition condition = Condition::Always;
    switch (op) {
      case Opcode::Jump:
        EmitJump(r, p, Condition::Always);
        return;
      case Opcode::JumpIfGreater: condition = Condition::Greater; break;
      case Opcode::JumpIfLess: condition = Condition::Less; break;
      case Opcode::JumpIfEqual: condition = Condition::Equal; break;
      case Opcode::JumpIfNotEqual: condition = Condition::NotEqual; break;
      default:
        if (AppendedCharRegister(op) != nullptr) {
          // This append and those of registers' characters straight after
          // it: their opcodes are relied on, and they write no cell and no
          // register.
          const Reg32* registers[MaxBufferedAppends] = {AppendedCharRegister(op)};
          std::uint32_t count = 1;
          std::uint32_t end = next;
          for (;;) {
            const Opcode after = OpcodeAt(end);
            if (AppendedCharRegister(after) == nullptr || RewrittenOften(end) || LeftToInterpreter(end) ||
                r.IsEmitted.count(end) != 0 || State.Entries[end] != nullptr ||
                count >= MaxBufferedAppends || r.Cells >= r.MaxCells) {
              break;
            }
            r.Dependencies.push_back({end, OpcodeDependency, static_cast<std::uint32_t>(after)});
            registers[count++] = AppendedCharRegister(after);
            ++r.Cells;
            end = ReducePosition(std::int64_t{end} + 1);
          }
          if (count > 1) {
            g.mov(rax, AddressOf(&AppendBuffer[0]));
            for (std::uint32_t i = 0; i < count; ++i) {
              g.mov(g.word[rax + static_cast<int>(2 * i)], registers[i]->cvt16());
            }
            g.mov(Arg1.cvt32(), count);
            CallHelper(g, FunctionAddress(&AppendBufferedChars));
            p = end;
            continue;
          }
        }
        if (const RegisterAppend append = RegisterAppendOf(op); append.Function != 0) {
          g.mov(Arg1.cvt32(), append.Register);
          CallHelper(g, append.Function);
          p = next;
          continue;
        }
        if (CallsServicesWritingNoCell(op)) {
          // This instruction and those like it straight after it, with the
          // registers handed over once: their opcodes are relied on, and
          // they write no cell.
          std::uint32_t count = 1;
          std::uint32_t end = next;
          for (;;) {
            const Opcode after = OpcodeAt(end);
            const std::uint32_t length = static_cast<std::uint32_t>(LengthOf(after));
            if (!CallsServicesWritingNoCell(after) || RegisterAppendOf(after).Function != 0 || RewrittenOften(end) ||
                end + length > static_cast<std::uint32_t>(MemorySize) ||
                r.IsEmitted.count(end) != 0 || State.Entries[end] != nullptr || count >= 64 ||
                r.Cells >= r.MaxCells) {
              break;
            }
            r.Dependencies.push_back({end, OpcodeDependency, static_cast<std::uint32_t>(after)});
            ++count;
            ++r.Cells;
            end = ReducePosition(std::int64_t{end} + length);
          }
          EmitServiceCalls(r, p, count);
          g.cmp(eax, end);
          g.jne(r.AfterStep, Xbyak::CodeGenerator::T_NEAR);
          p = end;
          continue;
        }
        if (!EmitNative(r, p, op, next)) {
          // Relied on for its length only: the step must end at next.
          EmitInterpreted(r, p);
          g.cmp(eax, next);
          g.jne(r.AfterStep, Xbyak::CodeGenerator::T_NEAR);
        }
        p = next;
        continue;
    }
    EmitJump(r, p, condition);
    p = next;
  }
}

// The region from start, of at most maxCells cells: its code installed,
// its positions entered, its dependencies recorded; the cells assembled
// (kept or not) are added to cells. nullptr when it cannot be made: the
// code blocks are full (all code is then dropped), or memory ran out
// (OutOfMemory is then set), or the assembler failed otherwise.
// Throws what the assembler and the containers throw, before anything of
// the region is installed.
const void* BuildRegion(std::uint32_t start, int maxCells, std::uint64_t& cells) {
  Xbyak::CodeGenerator g(ScratchBytes, State.Scratch);
  RegionBuilder r(g);
  r.MaxCells = maxCells;
  r.Pending.push_back(start);
  while (!r.Pending.empty()) {
    const std::uint32_t p = r.Pending.back();
    r.Pending.pop_back();
    if (r.IsEmitted.count(p) != 0) continue;
    if (r.Cells >= r.MaxCells || State.Entries[p] != nullptr) {
      // Left for another region: leave with PC there (or jump there).
      if (r.IsEmitted.count(p) == 0 && r.LabelIndex.count(p) != 0) {
        g.L(LabelOf(r, p));
        r.IsEmitted[p] = true;
        if (State.Entries[p] != nullptr) {
          g.mov(rax, AddressOf(State.Entries[p]));
          g.jmp(rax);
        } else {
          g.mov(edx, p);
          g.jmp(r.ExitWithPc, Xbyak::CodeGenerator::T_NEAR);
        }
      }
      continue;
    }
    EmitRun(r, p);
  }
  for (const auto& [position, address] : r.FarJumps) {
    if (r.IsEmitted.count(position) != 0) continue;
    r.IsEmitted[position] = true;
    g.L(LabelOf(r, position));
    g.mov(rax, address);
    g.jmp(rax);
  }
  for (const auto& stub : r.Stores) {
    g.L(stub->Stub);
    if (stub->Fixed) {
      g.mov(Arg1.cvt32(), stub->Position);
    } else {
      g.mov(Arg1.cvt32(), eax);
    }
    CallHelper(g, FunctionAddress(&CheckWrite));
    g.test(al, al);
    g.jnz(stub->Back, Xbyak::CodeGenerator::T_NEAR);
    g.mov(edx, stub->Next);
    g.jmp(r.ExitWithPc, Xbyak::CodeGenerator::T_NEAR);
  }
  // After an interpreted step that did not end where the code goes on.
  g.L(r.AfterStep);
  g.cmp(eax, Leave);
  g.je(r.ExitLeave, Xbyak::CodeGenerator::T_NEAR);
  // To the code of the position in eax, or out with PC there.
  g.L(r.DispatchEax);
  g.mov(eax, eax);
  g.mov(rdx, g.qword[rbp + rax * 8]);
  g.test(rdx, rdx);
  g.jz(r.MissEax, Xbyak::CodeGenerator::T_NEAR);
  g.jmp(rdx);
  g.L(r.MissEax);
  g.mov(edx, eax);
  // Out with PC = edx, or with PC as a helper left it.
  g.L(r.ExitWithPc);
  g.mov(rax, AddressOf(&PC));
  g.mov(g.dword[rax], edx);
  g.L(r.ExitLeave);
  g.mov(rax, AddressOf(State.Exit));
  g.jmp(rax);
  cells += static_cast<std::uint64_t>(r.Cells);
  if (g.hasUndefinedLabel()) return nullptr;
  const std::uint8_t* const scratch = g.getCode();
  const std::size_t size = g.getSize();
  State.Counts.CodeBytes += size;
  // Room for the cells' marks before the code is entered anywhere, so that
  // nothing below can fail.
  const std::size_t marks = State.Marked.size() + r.Emitted.size() + r.Dependencies.size();
  if (marks > State.Marked.capacity()) State.Marked.reserve(std::max(marks, 2 * State.Marked.capacity()));
  bool full = false;
  auto* const code = static_cast<std::uint8_t*>(Install(scratch, size, full));
  if (code == nullptr) {
    if (full) Discard();
    return nullptr;
  }
  for (std::uint32_t position : r.Emitted) {
    if (State.Entries[position] == nullptr) {
      if (State.CodeMap[position] == 0) State.Marked.push_back(position);
      State.Entries[position] = code + (LabelOf(r, position).getAddress() - scratch);
      State.EntryPages[position / EntryPageCells / 64] |= std::uint64_t{1} << (position / EntryPageCells % 64);
    }
  }
  for (const Dependency& d : r.Dependencies) {
    if (State.CodeMap[d.Position] == 0 && State.Entries[d.Position] == nullptr) State.Marked.push_back(d.Position);
    State.CodeMap[d.Position] |= d.Kind;
    if (d.Kind == OpcodeDependency) State.ExpectedOpcode[d.Position] = static_cast<std::uint8_t>(d.Expected);
    if (d.Kind == TargetDependency) State.ExpectedTarget[d.Position] = d.Expected;
    if (d.Kind == ValueDependency) State.ExpectedValue[d.Position] = d.Expected;
  }
  ++State.Counts.Regions;
  return code + (LabelOf(r, start).getAddress() - scratch);
}

const void* CompileRegion(std::uint32_t start, int maxCells, std::uint64_t& cells) {
  try {
    return BuildRegion(start, maxCells, cells);
  } catch (const std::bad_alloc&) {
    State.OutOfMemory = true;
  } catch (const Xbyak::Error& error) {
    if (error == Xbyak::ERR_CANT_ALLOC) State.OutOfMemory = true;
  }
  return nullptr;
}

// The way in and out of compiled code: Enter(entry) saves the host's
// registers, loads the machine's and jumps to entry; compiled code leaves
// by jumping to Exit, which stores the machine's registers back.
bool MakeEntryAndExit() {
  Xbyak::CodeGenerator g(4096, State.Scratch);
  Label exit;
  try {
    g.push(rbx);
    g.push(rbp);
    g.push(r12);
    g.push(r13);
    g.push(r14);
    g.push(r15);
    g.sub(rsp, static_cast<std::uint32_t>(FrameBytes));
    g.mov(r14, AddressOf(Memory));
    g.mov(r15, AddressOf(State.CodeMap));
    g.mov(rbp, AddressOf(State.Entries));
    g.mov(rax, AddressOf(&A));
    LoadValue(g, ebx, RegExp(rax));
    g.mov(rax, AddressOf(&B));
    LoadValue(g, r12d, RegExp(rax));
    g.mov(rax, AddressOf(&C));
    LoadValue(g, r13d, RegExp(rax));
    g.jmp(Arg1);
    g.L(exit);
    g.mov(rax, AddressOf(&A));
    g.mov(CellMemory(g, RegExp(rax)), CellRegister(ebx));
    g.mov(rax, AddressOf(&B));
    g.mov(CellMemory(g, RegExp(rax)), CellRegister(r12d));
    g.mov(rax, AddressOf(&C));
    g.mov(CellMemory(g, RegExp(rax)), CellRegister(r13d));
    g.add(rsp, static_cast<std::uint32_t>(FrameBytes));
    g.pop(r15);
    g.pop(r14);
    g.pop(r13);
    g.pop(r12);
    g.pop(rbp);
    g.pop(rbx);
    g.ret();
  } catch (const Xbyak::Error&) {
    return false;
  }
  const std::uint8_t* const scratch = g.getCode();
  void* const code = SystemMapCode(g.getSize());
  if (code == nullptr) return false;
  std::memcpy(code, scratch, g.getSize());
  if (!SystemProtectCode(code, g.getSize())) {
    SystemUnmapCode(code, g.getSize());
    return false;
  }
  State.Enter = reinterpret_cast<void (*)(const void*)>(code);
  State.Exit = static_cast<const std::uint8_t*>(code) + (exit.getAddress() - scratch);
  return true;
}

// The tables and the way in, once per process. False when the system
// gives no executable memory.
bool Prepare() {
  if (State.Ready) return true;
  const auto cells = static_cast<std::size_t>(MemorySize);
  State.CodeMap = static_cast<std::uint8_t*>(std::calloc(cells, 1));
  State.ExpectedOpcode = static_cast<std::uint8_t*>(std::calloc(cells, 1));
  State.ExpectedTarget = static_cast<std::uint32_t*>(std::calloc(cells, sizeof(std::uint32_t)));
  State.ExpectedValue = static_cast<std::uint32_t*>(std::calloc(cells, sizeof(std::uint32_t)));
  State.DiscardsCaused = static_cast<std::uint8_t*>(std::calloc(cells, 1));
  State.HarmlessStores = static_cast<std::uint8_t*>(std::calloc(cells, 1));
  State.StepsAt = static_cast<std::uint8_t*>(std::calloc(cells, 1));
  State.Entries = static_cast<const void**>(std::calloc(cells, sizeof(void*)));
  // Untouched pages of the scratch cost nothing: a region writes a few.
  State.Scratch = static_cast<std::uint8_t*>(std::calloc(ScratchBytes, 1));
  bool ready = State.CodeMap != nullptr && State.ExpectedOpcode != nullptr && State.ExpectedTarget != nullptr &&
               State.ExpectedValue != nullptr && State.DiscardsCaused != nullptr && State.HarmlessStores != nullptr && State.StepsAt != nullptr &&
               State.Entries != nullptr &&
               State.Scratch != nullptr;
  try {
    ready = ready && MakeEntryAndExit();
  } catch (const std::bad_alloc&) {
    ready = false;
  }
  if (!ready) {
    // All given back: a later run tries again.
    std::free(State.CodeMap);
    std::free(State.ExpectedOpcode);
    std::free(State.ExpectedTarget);
    std::free(State.ExpectedValue);
    std::free(State.DiscardsCaused);
    std::free(State.HarmlessStores);
    std::free(State.StepsAt);
    std::free(static_cast<void*>(State.Entries));
    std::free(State.Scratch);
    State.CodeMap = State.ExpectedOpcode = State.DiscardsCaused = State.HarmlessStores = State.StepsAt = State.Scratch = nullptr;
    State.ExpectedTarget = State.ExpectedValue = nullptr;
    State.Entries = nullptr;
    return false;
  }
  State.Ready = true;
  return true;
}

void EndRun() {
  State.Running = false;
  Discard();
  ReleaseBlocks(true);
  for (std::uint32_t position : State.Causes) State.DiscardsCaused[position] = 0;
  State.Causes.clear();
  for (std::uint32_t position : State.Stored) State.HarmlessStores[position] = 0;
  State.Stored.clear();
  for (std::uint32_t position : State.Stepped) State.StepsAt[position] = 0;
  State.Stepped.clear();
  if (State.HeatedCount < HeatEntries) {
    for (std::size_t i = 0; i < State.HeatedCount; ++i) State.Heat[State.Heated[i]] = {0, 0, 0, 0};
  } else {
    std::fill(std::begin(State.Heat), std::end(State.Heat), CompilerState::HeatEntry{0, 0, 0, 0});
  }
  State.HeatedCount = 0;
  State.SeenOpcodes.clear();
  State.Budget = 0;
  State.OutOfMemory = false;
}

std::size_t HeatIndex(std::uint32_t position) { return ((position * 2654435761u) >> 20) & (HeatEntries - 1); }
CompilerState::HeatEntry& HeatOf(std::uint32_t position) { return State.Heat[HeatIndex(position)]; }

// Counts a slice that starts at position.
void NoteSliceStart(std::uint32_t position) {
  CompilerState::HeatEntry& heat = HeatOf(position);
  if (heat.Position != position || heat.Slices == 0) {
    if (State.HeatedCount < HeatEntries) State.Heated[State.HeatedCount] = static_cast<std::uint16_t>(HeatIndex(position));
    ++State.HeatedCount;
    heat = {position, 0, 0, 0};
  }
  ++heat.Slices;
}

bool HasEntry(std::uint32_t position) {
  const std::uint32_t page = position / EntryPageCells;
  return (State.EntryPages[page / 64] >> (page % 64) & 1) != 0 && State.Entries[position] != nullptr;
}

// About the cells a region from start takes (the cells of the straight
// runs from there through the targets of the jumps whose targets are
// relied on), at most MaxRegionCells: so that the budget pays for a whole
// region at once, not for pieces that leave for the interpreter. Counted
// up to limit + 1 at most (more than limit), so that counting costs no more
// than the budget can pay for.
std::uint32_t RegionCells(std::uint32_t start, std::uint32_t limit) {
  const std::uint32_t most = std::min<std::uint32_t>(MaxRegionCells, limit + 1);
  struct Run {
    std::uint32_t From, To;  // [From, To), not wrapped
  };
  std::vector<Run> runs;
  std::vector<std::uint32_t> pending{start};
  std::uint32_t cells = 0;
  auto seen = [&](std::uint32_t p) {
    for (const Run& run : runs) {
      if (p >= run.From && p < run.To) return true;
    }
    return false;
  };
  while (!pending.empty() && cells < most) {
    std::uint32_t p = pending.back();
    pending.pop_back();
    Run run{p, p};
    while (cells < most && !seen(p) && !(p >= run.From && p < run.To)) {
      const Opcode op = OpcodeAt(p);
      const auto length = static_cast<std::uint32_t>(LengthOf(op));
      if (p + length > static_cast<std::uint32_t>(MemorySize)) break;
      ++cells;
      run.To = p + length;
      if (op == Opcode::Stop) break;
      if (op != Opcode::None && InfoOf(op).Family == InstructionFamily::Branch) {
        if (RewrittenOften(p + 1)) break;
        pending.push_back(ReducePosition(ValueOf(Memory[p + 1])));
        if (op == Opcode::Jump) break;
      }
      p = ReducePosition(std::int64_t{p} + length);
    }
    runs.push_back(run);
  }
  return std::max<std::uint32_t>(cells, 1);
}

// Compiled code for position, when it is there or hot and paid for now.
const void* CodeFor(std::uint32_t position) {
  if (HasEntry(position)) return State.Entries[position];
  CompilerState::HeatEntry& heat = HeatOf(position);
  const std::uint32_t slices = heat.Position == position ? heat.Slices : 0;
  if (slices < Tuning.HotAfter || LeftToInterpreter(position)) return nullptr;
  std::uint64_t paidCells = MaxRegionCells;
  if (Tuning.CellCost != 0) {
    if (State.Budget <= 0) return nullptr;
    paidCells = std::min<std::uint64_t>(paidCells, static_cast<std::uint64_t>(State.Budget) / Tuning.CellCost);
    // Counted ahead of the budget, up to four times what it pays for, and
    // again once the budget pays for half of that when the region was found
    // larger: counting costs a small part of the budget, and a region is
    // compiled as soon as the budget pays for it.
    if (heat.Position == position &&
        (heat.Cells == 0 || (heat.Cells > heat.CountedTo && 2 * paidCells >= heat.CountedTo))) {
      try {
        heat.CountedTo = static_cast<std::uint32_t>(std::max<std::uint64_t>(4 * paidCells, 64));
        heat.Cells = RegionCells(position, heat.CountedTo);
      } catch (const std::bad_alloc&) {
        State.OutOfMemory = true;
        return nullptr;
      }
    }
    if (heat.Position == position && paidCells < heat.Cells) return nullptr;
  }
  // The tables, the first time code is made in this process.
  if (!Prepare()) {
    State.OutOfMemory = true;
    return nullptr;
  }
  std::uint64_t cells = 0;
  const void* entry = CompileRegion(position, static_cast<int>(paidCells), cells);
  State.Counts.CompiledCells += cells;
  State.Budget -= static_cast<std::int64_t>(cells * Tuning.CellCost);
  // Hot again only after as many more slices.
  if (heat.Position == position) heat = {position, 0, 0, 0};
  return entry;
}

// Runs slices of budget cells until one stops, runs the console input of
// one that needs a line (it waits as the interpreter's run loop would, its
// prompt out), the result of the last other slice.
SliceResult RunSliceToItsEnd(std::uint64_t budget) {
  for (;;) {
    const SliceResult slice = RunSlice(budget);
    ++State.Counts.Slices;
    if (slice.End != SliceEnd::NeedsLine) return slice;
    RunStep();
  }
}

// The rest of the run in the interpreter, all code given back. In slices:
// the sliced loop's dispatch table is there already, where the first
// RunUntilStop of the process would allocate one of its own.
void EndInInterpreter() {
  Discard();
  ReleaseBlocks(false);
  State.Counts.EndedInInterpreter = true;
  while (RunSliceToItsEnd(std::uint64_t{1} << 62).End != SliceEnd::Stopped) {
  }
}

}  // namespace

void RunCompiled() {
  State.Counts = {};
  if (State.Running) EndRun();  // the last run ended by an exception
  State.Running = true;
  State.Stopped = false;
  if (State.Blocks.size() * CodeBlockBytes > Tuning.MaxCodeMemory) ReleaseBlocks(false);  // a smaller cap now
  try {
    // At most one block for each MaxCodeMemory / CodeBlockBytes: none is
    // added later but within this room.
    State.Blocks.reserve(std::max<std::size_t>(1, Tuning.MaxCodeMemory / CodeBlockBytes));
  } catch (const std::bad_alloc&) {
    State.OutOfMemory = true;
  }
  for (;;) {
    if (State.DiscardPending) {
      Discard();
      ++State.Counts.Discards;
    }
    const std::uint32_t pc = ReducePosition(PC);
    PC = static_cast<std::int32_t>(pc);
    const void* entry = State.OutOfMemory ? nullptr : CodeFor(pc);
    if (State.OutOfMemory) {
      EndInInterpreter();
      break;
    }
    if (entry != nullptr) {
      State.Enter(entry);
      if (State.Stopped) break;
      continue;
    }
    NoteSliceStart(pc);
    // A slice of the interpreter, then a check of the cells the code
    // relies on, which the slice may have written.
    const std::uint64_t budget =
        std::max<std::uint64_t>({Tuning.SliceCells, 1, SliceCellsPerReliedCell * State.Marked.size()});
    const SliceResult slice = RunSliceToItsEnd(budget);
    if (slice.End == SliceEnd::Stopped) break;
    if (slice.End == SliceEnd::BudgetSpent) {
      State.Counts.BudgetCells += budget;
      State.Budget += static_cast<std::int64_t>(budget);
    }
    if (!State.Marked.empty()) CheckReliedCells();
  }
  EndRun();
}

CompilerTuning DefaultCompilerTuning() { return Defaults; }

void SetCompilerTuning(const CompilerTuning& tuning) { Tuning = tuning; }

CompiledRunCounts LastCompiledRunCounts() { return State.Counts; }

}  // namespace MACHINE_BUILD

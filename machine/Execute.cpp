// The two interpreters of the instruction set: ExecuteInstruction (one core
// instruction, the step protocol) and RunUntilStop (the whole run loop),
// which RunSlice runs in slices. They include the same instruction bodies
// (InstructionBodies.inc), as do the recording loop and the bodies run out
// of line (ServiceStepOf; a sliced run's in WebAssembly); they differ only
// in how an instruction ends.
#include "machine/Execute.h"

#include <algorithm>
#include <array>

#include "driver/MachineState.h"
#include "machine/InstructionHelpers.h"
#if MACHINE_WASM_LOOPS
#include "machine/WasmCompiler.h"
#endif
#include "services/Console.h"
#include "services/Text.h"

// The run loop dispatches by computed goto where the compiler has it; the
// build chooses with the CMake option MACHINE_COMPUTED_GOTO (OFF builds the
// portable switch loop).
#if !defined(MACHINE_COMPUTED_GOTO)
#if defined(__GNUC__)
#define MACHINE_COMPUTED_GOTO 1
#else
#define MACHINE_COMPUTED_GOTO 0
#endif
#endif

namespace MACHINE_BUILD {
namespace {

// The run loop's guard cells: a cell of no instruction, and enough of them
// for the longest instruction to step onto.
static_assert(DecodeChar(0) == Opcode::None);
constexpr bool GuardCellsCoverEveryInstruction() {
  for (const InstructionInfo& info : InstructionTable) {
    if (static_cast<std::uint32_t>(info.OperandCount) + 1 > MemoryGuardCells) return false;
  }
  return true;
}
static_assert(GuardCellsCoverEveryInstruction());

#if MACHINE_COMPUTED_GOTO
// The dispatch table is indexed by the instruction character; the 8-bit
// build can only hold the first 256 characters.
constexpr std::uint32_t DispatchSize = CellBits >= 16 ? 65536u : 256u;

inline std::uint32_t DispatchIndex(Cell cell) {
  return static_cast<std::uint32_t>(InstructionChar(ValueOf(cell))) & (DispatchSize - 1);
}
#endif

// The run loop's positions. PC is reduced at the start of every
// instruction, so an operand position passes the end of memory only for an
// instruction in the last cells, and a jump target is almost always inside
// memory already. These reductions are branches the processor predicts
// rather than a mask on every position: the position is then known as soon
// as PC is, which shortens the chain from one instruction to the next.
// KEEP_BRANCH stops the compiler from turning the branch back into a
// conditional move, which would put the reduction back on that chain.
#if defined(__GNUC__)
#define KEEP_BRANCH(x) __asm__ volatile("" : "+r"(x))
#else
#define KEEP_BRANCH(x) ((void)0)
#endif

// In WebAssembly the engine turns the branch into a conditional move
// anyway, and a mask is shorter: pc is below MemorySize (past it is a guard
// cell, stepped over), so both forms give the same position.
inline std::size_t OperandIndex(std::size_t pc, std::size_t k) {
#if defined(__EMSCRIPTEN__)
  return (pc + k) & MemoryMask;
#else
  std::size_t index = pc + k;
  if (index >= MemorySize) [[unlikely]] {
    KEEP_BRANCH(index);
    index -= MemorySize;
  }
  return index;
#endif
}

inline std::size_t JumpTarget(std::int32_t target) {
#if defined(__EMSCRIPTEN__)
  return static_cast<std::uint32_t>(target) & MemoryMask;
#else
  std::size_t pc = static_cast<std::uint32_t>(target);
  if (pc >= MemorySize) [[unlikely]] {
    KEEP_BRANCH(pc);
    pc &= MemoryMask;
  }
  return pc;
#endif
}

}  // namespace

namespace {

// The registers and PC that an interpreter holds in locals, back into the
// machine state, and from it again.
template <typename Position>
inline void StoreRegisters(Position pc, Cell a, Cell b, Cell c) {
  A = a;
  B = b;
  C = c;
  PC = static_cast<std::int32_t>(pc);
}
template <typename Position>
inline void LoadRegisters(Position& pc, Cell& a, Cell& b, Cell& c) {
  a = A;
  b = B;
  c = C;
  pc = static_cast<std::uint32_t>(PC);
}

// The position of a cell that an instruction addresses, logged with the
// value the cell holds at that moment when the step is logged.
template <bool Logged>
inline std::uint32_t Addressed(TouchedCells* touched, std::uint32_t position) {
  if constexpr (Logged) {
    if (touched->Count < TouchedCells::Capacity) {
      touched->Positions[touched->Count] = position;
      touched->Values[touched->Count] = Memory[position];
      ++touched->Count;
    }
  }
  return position;
}

template <bool Logged>
StepResult ExecuteOne([[maybe_unused]] TouchedCells* touched) {
  Cell* const mem = Memory;
  std::uint32_t pc = static_cast<std::uint32_t>(PC);
  Cell a = A, b = B, c = C;

  // One instruction, then back to the machine state: every position is
  // reduced into memory, and the data-file group is left to the caller.
#define OPERAND(k) mem[(pc + (k)) & MemoryMask]
#define AT(cell) mem[Addressed<Logged>(touched, ReducePosition(ValueOf(cell)))]
#define CASE(name) case Opcode::name:
#define NEXT(k) { pc += (k); goto handled; }
#define JUMP(t) { pc = static_cast<std::uint32_t>(t); goto handled; }
#define STOP() return StepResult::Stop
#define DATA_FILE() return StepResult::NotHandled
  switch (DecodeChar(InstructionChar(ValueOf(mem[pc & MemoryMask])))) {
#include "machine/InstructionBodies.inc"
    case Opcode::None:
    case Opcode::Count:
      return StepResult::NotHandled;
  }

handled:
  StoreRegisters(pc, a, b, c);
  return StepResult::Handled;
}

template <bool Logged>
StepResult StepOnce(TouchedCells* touched) {
  StepResult result = ExecuteOne<Logged>(touched);
  if (result == StepResult::Stop) return result;
  if (result == StepResult::NotHandled) {
    result = ExecuteDataFileInstruction(DataFileWidth);
    if (result == StepResult::NotHandled) PC = static_cast<std::int32_t>(static_cast<std::uint32_t>(PC) + 1u);
  }
  PC = static_cast<std::int32_t>(ReducePosition(PC));
  return result;
}

}  // namespace

StepResult ExecuteInstruction() { return ExecuteOne<false>(nullptr); }

StepResult RunStep() { return StepOnce<false>(nullptr); }

StepResult RunStepLogged(TouchedCells& touched) {
  touched.Count = 0;
  return StepOnce<true>(&touched);
}

namespace {

// The position of a cell that a recorded step addresses, logged with the
// value the cell holds at that moment.
inline std::uint32_t Logged(StepRecord* record, StepRecordRest* rest, std::uint32_t position) {
  const std::uint8_t k = record->CellCount;
  if (k == 0) {
    record->FirstPosition = position;
    record->FirstValue = Memory[position];
    record->CellCount = 1;
  } else if (k < TouchedCells::Capacity) {
    rest->Positions[k - 1] = position;
    rest->Values[k - 1] = Memory[position];
    record->CellCount = static_cast<std::uint8_t>(k + 1);
  }
  return position;
}

// Whether the step recorded in record changed a watched cell: a cell it
// addressed with WatchMark whose value now differs from its value before
// the step (the first logged value of its position).
bool ChangedWatchedCell(const StepRecord& record, const StepRecordRest& rest, const std::uint8_t* marks) {
  for (int i = 0; i < record.CellCount; ++i) {
    const std::uint32_t position = LoggedPosition(record, rest, i);
    if ((marks[position] & WatchMark) == 0) continue;
    bool first = true;
    for (int j = 0; j < i && first; ++j) first = LoggedPosition(record, rest, j) != position;
    if (first && Memory[position] != LoggedValue(record, rest, i)) return true;
  }
  return false;
}

// RecordedInLoop of every opcode, as a table.
constexpr auto InLoopTable = [] {
  std::array<bool, static_cast<std::size_t>(Opcode::Count) + 1> table{};
  for (std::size_t op = 0; op < table.size(); ++op) {
    table[op] = op < static_cast<std::size_t>(Opcode::Count) && RecordedInLoop(static_cast<Opcode>(op));
  }
  return table;
}();

template <bool Watching>
RecordingEnd RecordSteps(StepRecord* records, StepRecordRest* rests, std::size_t room, const std::uint8_t* marks,
                         bool firstUnmarked) {
  Cell* const mem = Memory;
  std::uint32_t pc = static_cast<std::uint32_t>(PC) & MemoryMask;
  Cell a = A, b = B, c = C;
  RecordingEnd end;
  StepRecord* record = records;
  StepRecord* const last = records + room;
  if (room == 0 || (!firstUnmarked && (marks[pc] & StopMark) != 0)) goto leave;

  // Each step as in ExecuteOne, its cells logged into its record; the
  // instructions that leave the loop are never reached here.
#define OPERAND(k) mem[(pc + (k)) & MemoryMask]
#define AT(cell) mem[Logged(record, rests, ReducePosition(ValueOf(cell)))]
#define CASE(name) case Opcode::name:
#define NEXT(k) { pc += (k); goto stepped; }
#define JUMP(t) { pc = static_cast<std::uint32_t>(t); goto stepped; }
#define STOP() goto leave
#define DATA_FILE() goto leave
  for (;;) {
    {
      const Opcode op = DecodeChar(InstructionChar(ValueOf(mem[pc])));
      if (!InLoopTable[static_cast<std::size_t>(op)]) break;
      record->Pc = static_cast<std::int32_t>(pc);
      record->RegisterA = a;
      record->RegisterB = b;
      record->RegisterC = c;
      record->Text = TextUndo::None;
      record->CellCount = 0;
      switch (op) {
#include "machine/InstructionBodies.inc"
        case Opcode::None:
        case Opcode::Count:
          pc += 1;
          goto stepped;
      }
    }
  stepped:
    pc &= MemoryMask;
    ++record;
    ++rests;
    if constexpr (Watching) {
      if (ChangedWatchedCell(record[-1], rests[-1], marks)) {
        end.Watched = true;
        break;
      }
    }
    if (record == last || (marks[pc] & StopMark) != 0) break;
  }
leave:
  end.Steps = static_cast<std::size_t>(record - records);
  StoreRegisters(pc, a, b, c);
  return end;
}

}  // namespace

RecordingEnd RunRecording(StepRecord* records, StepRecordRest* rests, std::size_t room, const std::uint8_t* marks,
                          bool firstUnmarked, bool watching) {
  return watching ? RecordSteps<true>(records, rests, room, marks, firstUnmarked)
                  : RecordSteps<false>(records, rests, room, marks, firstUnmarked);
}

#if MACHINE_COMPUTED_GOTO
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpedantic"
#if defined(__clang__)
#pragma clang diagnostic ignored "-Wgnu-label-as-value"
#endif
#endif

namespace {

// How a run of the loop ended: at the stop instruction, with its budget
// spent (sliced runs only), or before an instruction that a sliced run
// leaves to RunSlice (SlicedOut).
enum class LoopEnd { Stop, BudgetSpent, SlicedOut };

// The instructions a sliced run leaves to RunSlice: console input, which
// may have to wait for a line, and the two that pause.
constexpr bool SlicedOut(Opcode op) {
  return op == Opcode::InputLine || op == Opcode::Pause || op == Opcode::CharCodeA;
}

// The other instructions that call the services. In WebAssembly a sliced
// run runs each out of line (RunOutOfLine), with the registers and PC
// handed over in the machine state: no value of the loop then lives across
// a call, and the engine keeps PC and the registers in host registers
// across its dispatch instead of spilling them at every instruction.
// Natively the sliced loop runs their bodies inline, as RunUntilStop does:
// a host compiler keeps the loop's values across a call at no cost in the
// rest of the loop.
#if defined(__EMSCRIPTEN__)
constexpr bool SteppedOutOfLine(Opcode op) { return CallsServices(op) && !SlicedOut(op); }
#else
constexpr bool SteppedOutOfLine(Opcode) { return false; }
#endif

// A sliced run's budget: what is left of it plus the position where the
// cells not yet paid for start, one number, so that a jump pays with one
// compare and one add. RunSlice sets it at the start of a slice, and it
// carries over the instructions run out of the loop, which are paid for
// with the straight run around them. Natively the loop holds it in a
// local (a host register) and gives it back here when it leaves. In
// WebAssembly the loop works on it here, in memory: as one more value
// carried around the loop it made the engine spill the registers at every
// dispatch.
#if defined(__EMSCRIPTEN__)
volatile std::uint64_t SliceCredit;
#else
std::uint64_t SliceCredit;
#endif

// Pays for the cells from the start of the unpaid ones up to from, and
// starts the unpaid cells again at to (a jump target, or PC after a wrap).
// False when the budget (credit, SliceCredit or the loop's copy of it)
// cannot pay for them all: it is then spent.
template <typename Credit>
inline bool PayForCells(Credit& credit, std::uint64_t from, std::uint64_t to) {
  if (from + 1 >= credit) return false;
  credit = credit + (to - from - 1);
  return true;
}

// Pays for a step that does not jump, from before to after: one that ends
// past the end of memory has wrapped, and pays as the loop's wraps do.
// False when that spent the budget.
template <typename Credit>
inline bool PayForStep(Credit& credit, std::uint64_t before, std::uint64_t after) {
  return after >= before || PayForCells(credit, before + ((after - before) & MemoryMask), after);
}

// pc, moved on past each block of sixteen empty cells from there, as long
// as the block is inside memory. The cells after the last such block, up
// to the first other cell, are stepped over one by one: a short run of
// empty cells in a loop costs one test of sixteen cells, which the
// processor predicts, rather than a loop whose end it does not.
inline std::size_t PastEmptyBlocks(const Cell* mem, std::size_t pc) {
  constexpr std::size_t Block = 16;
  while (pc + Block <= static_cast<std::size_t>(MemorySize)) {
    Cell any = 0;
    for (std::size_t k = 0; k < Block; ++k) any = static_cast<Cell>(any | mem[pc + k]);
    if (any != 0) break;
    pc += Block;
  }
  return pc;
}

// One instruction that calls the services, for a sliced run and the
// compiled run loop (ServiceStepOf): its body alone, out of line, on the
// machine state (the step protocol's step).
template <Opcode Op>
[[gnu::noinline]] void RunOutOfLine() {
  Cell* const mem = Memory;
  std::uint32_t pc = static_cast<std::uint32_t>(PC);
  // The registers where they are: a body reads and writes only those it
  // uses.
  Cell& a = A;
  Cell& b = B;
  Cell& c = C;
#define OPERAND(k) mem[(pc + (k)) & MemoryMask]
#define AT(cell) mem[ReducePosition(ValueOf(cell))]
#define CASE(name) case Opcode::name:
#define NEXT(k) { pc += (k); goto done; }
#define JUMP(t) { pc = static_cast<std::uint32_t>(t); goto done; }
#define STOP() goto done
#define DATA_FILE()                                    \
  {                                                    \
    ExecuteDataFileInstruction(DataFileWidth);         \
    PC = static_cast<std::int32_t>(ReducePosition(PC)); \
    return;                                            \
  }
  switch (Op) {
#include "machine/InstructionBodies.inc"
    default:
      break;
  }
done:
  PC = static_cast<std::int32_t>(ReducePosition(static_cast<std::int32_t>(pc)));
}

template <Opcode Op>
constexpr ServiceStep ServiceStepIfAny() {
  if constexpr (CallsServices(Op)) {
    return &RunOutOfLine<Op>;
  } else {
    return nullptr;
  }
}

constexpr ServiceStep ServiceSteps[] = {
    nullptr,
#define MACHINE_SERVICE_STEP(ch, name, ops, k1, k2, family) ServiceStepIfAny<Opcode::name>(),
    MACHINE_INSTRUCTIONS(MACHINE_SERVICE_STEP)
#undef MACHINE_SERVICE_STEP
};

// One step of a sliced run outside its loop (console input or a pause), by
// the step protocol. False when it spent the budget.
bool StepOutOfLine() {
  const std::uint32_t before = static_cast<std::uint32_t>(PC);
  RunStep();
  return PayForStep(SliceCredit, before, static_cast<std::uint32_t>(PC));
}

// The run loop from PC. Sliced is false for RunUntilStop, whose code it
// then is exactly: no budget, nothing left out. A sliced run also ends
// before a SlicedOut instruction, and once it has run through its budget
// of memory cells (counted only when a jump is taken or PC wraps, so that
// straight code runs as fast as in RunUntilStop, and after each data-file
// instruction, which may move PC back past the end of memory without a
// wrap).
template <bool Sliced>
LoopEnd RunLoop() {
  Cell* const mem = Memory;
  // PC as a 64-bit index: masking it needs no extra zero-extension before
  // each fetch.
  std::size_t pc = static_cast<std::uint32_t>(PC) & MemoryMask;
  Cell a = A, b = B, c = C;
  LoopEnd end = LoopEnd::Stop;
  // The budget of a sliced run (SliceCredit).
#if defined(__EMSCRIPTEN__)
  [[maybe_unused]] volatile std::uint64_t& credit = SliceCredit;
#else
  [[maybe_unused]] std::uint64_t credit = SliceCredit;
#endif

#if MACHINE_COMPUTED_GOTO
  // One indirect jump per instruction, from the character straight to the
  // code of its instruction; cells of no instruction go to step_over. The
  // table of the wide builds is 512 KiB, which the programs' operator new
  // takes from a huge page: one page to fill at start-up instead of 128
  // page faults. A sliced run has a table of its own, in which the
  // SlicedOut instructions go to sliced_out.
  // In WebAssembly the table is a static array: its address is then a
  // constant rather than one more value carried around the loop.
  static void** dispatch = nullptr;
#if defined(__EMSCRIPTEN__)
  static void* staticTable[DispatchSize];
#endif
  if (dispatch == nullptr) {
    static void* const opcodeLabels[] = {
        &&step_over,
#define MACHINE_LABEL(ch, name, ops, k1, k2, family) &&op_##name,
        MACHINE_INSTRUCTIONS(MACHINE_LABEL)
#undef MACHINE_LABEL
    };
#if defined(__EMSCRIPTEN__)
    void** table = staticTable;
#else
    void** table = new void*[DispatchSize];
#endif
    for (std::uint32_t ch = 0; ch < DispatchSize; ++ch) {
      const Opcode op = DecodeChar(static_cast<char16_t>(ch));
      table[ch] = Sliced && SlicedOut(op) ? &&sliced_out : opcodeLabels[static_cast<int>(op)];
    }
    dispatch = table;
  }
#if defined(__EMSCRIPTEN__)
  void* const* const jumpTable = staticTable;
#else
  void* const* const jumpTable = dispatch;  // in a register, not reloaded
#endif
#endif

  // The whole run in this frame: registers and PC stay in locals until the
  // stop instruction. PC moves on unreduced: past the last cell of memory it
  // meets a guard cell (see MemoryGuardCells), a cell of no instruction, and
  // STEP_OVER reduces it there. So every instruction starts with PC
  // reduced, as if PC had been reduced after every instruction, at the cost
  // of one reduction a wrap.
#define OPERAND(k) mem[OperandIndex(pc, k)]
#define AT(cell) mem[ReducePosition(ValueOf(cell))]
#define NEXT(k) { pc += (k); DISPATCH(); }
  // A sliced run pays for the cells it has run through since the last jump
  // target when it jumps or wraps, from where the jump or the wrap leaves:
  // cells from, ..., up to PC before it, and one more. The budget is spent
  // when that reaches what is left (the credit less the last jump target).
#define SPEND_BUDGET(from)                             \
  if constexpr (Sliced) {                              \
    if (!PayForCells(credit, from, pc)) [[unlikely]] { \
      end = LoopEnd::BudgetSpent;                      \
      goto leave;                                      \
    }                                                  \
  }
  // ... and for a step that moved PC without a jump (PayForStep).
#define SPEND_BUDGET_STEP(before)                          \
  if constexpr (Sliced) {                                  \
    if (!PayForStep(credit, before, pc)) [[unlikely]] {    \
      end = LoopEnd::BudgetSpent;                          \
      goto leave;                                          \
    }                                                      \
  }
  // In the browser build a sliced run counts the jumps to each target and
  // runs the compiled loop there once they are many (WasmCompiler.h).
#if MACHINE_WASM_LOOPS
#define ENTER_COMPILED_LOOP()                                                              \
  if constexpr (Sliced) {                                                                  \
    if (++LoopHeat[pc] == 0) [[unlikely]] {                                                \
      StoreRegisters(pc, a, b, c);                                                         \
      const CompiledLoopEnd compiled = RunCompiledLoop(static_cast<std::uint32_t>(pc), &SliceCredit); \
      LoadRegisters(pc, a, b, c);                                                          \
      if (compiled == CompiledLoopEnd::BudgetSpent) {                                      \
        end = LoopEnd::BudgetSpent;                                                        \
        goto leave;                                                                        \
      }                                                                                    \
    }                                                                                      \
  }
#else
#define ENTER_COMPILED_LOOP()
#endif
#define JUMP(t)                               \
  {                                           \
    [[maybe_unused]] const std::size_t from = pc; \
    pc = JumpTarget(t);                       \
    SPEND_BUDGET(from);                       \
    ENTER_COMPILED_LOOP();                    \
    DISPATCH();                               \
  }
  // A sliced run steps over a long run of empty cells sixteen at a time
  // (PastEmptyBlocks) rather than one dispatch a cell, whose speed on a
  // walk through empty memory depends on how the processor predicts the
  // jump that comes back to step_over.
#define STEP_OVER()                                 \
  {                                                 \
    if (pc >= MemorySize) {                         \
      [[maybe_unused]] const std::size_t from = pc; \
      pc &= MemoryMask;                             \
      SPEND_BUDGET(from);                           \
      DISPATCH();                                   \
    }                                               \
    if constexpr (Sliced) {                         \
      pc = PastEmptyBlocks(mem, pc + 1);             \
    } else {                                        \
      pc += 1;                                      \
    }                                               \
    DISPATCH();                                     \
  }
#define STOP() goto leave
  // The data-file group reads and moves the PC of the machine state; a
  // sliced run pays for the step (one that straddles the end of memory
  // moves PC back without a wrap).
#define DATA_FILE()                                             \
  {                                                             \
    [[maybe_unused]] const std::size_t before = pc;             \
    PC = static_cast<std::int32_t>(pc);                         \
    ExecuteDataFileInstruction(DataFileWidth);                  \
    pc = static_cast<std::uint32_t>(PC) & MemoryMask;           \
    SPEND_BUDGET_STEP(before);                                  \
    DISPATCH();                                                 \
  }
#define SLICED_ELSEWHERE(name)                                        \
  if constexpr (Sliced && SlicedOut(Opcode::name)) goto sliced_out;   \
  if constexpr (Sliced && SteppedOutOfLine(Opcode::name)) {           \
    const std::size_t before = pc;                                    \
    StoreRegisters(pc, a, b, c);                                      \
    RunOutOfLine<Opcode::name>();                                     \
    LoadRegisters(pc, a, b, c);                                       \
    SPEND_BUDGET_STEP(before);                                        \
    DISPATCH();                                                       \
  }
#if MACHINE_COMPUTED_GOTO
#define DISPATCH() goto* jumpTable[DispatchIndex(mem[pc])]
  // In a sliced run the SlicedOut (and in WebAssembly the SteppedOutOfLine)
  // instructions go elsewhere: their bodies are dead code there and drop
  // out of the loop.
#define CASE(name) op_##name: SLICED_ELSEWHERE(name)
  DISPATCH();
#include "machine/InstructionBodies.inc"
step_over:
  STEP_OVER();
#else
#define DISPATCH() goto dispatch_next
#define CASE(name) case Opcode::name: SLICED_ELSEWHERE(name)
dispatch_next : {
  const Opcode op = DecodeChar(InstructionChar(ValueOf(mem[pc])));
  if (Sliced && SlicedOut(op)) goto sliced_out;  // a plain if: the label counts as used in both loops
  switch (op) {
#include "machine/InstructionBodies.inc"
    case Opcode::None:
    case Opcode::Count:
      STEP_OVER();
  }
}
#endif
#undef SLICED_ELSEWHERE
#undef SPEND_BUDGET
#undef SPEND_BUDGET_STEP
#undef ENTER_COMPILED_LOOP
#undef STEP_OVER
#undef DISPATCH
sliced_out:
  if constexpr (Sliced) end = LoopEnd::SlicedOut;
leave:
  StoreRegisters(pc, a, b, c);
#if !defined(__EMSCRIPTEN__)
  if constexpr (Sliced) SliceCredit = credit;
#endif
  return end;
}

}  // namespace

void RunUntilStop() { RunLoop<false>(); }

ServiceStep ServiceStepOf(Opcode op) {
  const auto index = static_cast<std::size_t>(op);
  return index < std::size(ServiceSteps) ? ServiceSteps[index] : nullptr;
}

SliceResult RunSlice(std::uint64_t budget) {
  if (budget == 0) return {SliceEnd::BudgetSpent, 0};
  SliceCredit = std::min<std::uint64_t>(budget, UINT64_MAX / 2) + (static_cast<std::uint32_t>(PC) & MemoryMask);
  LoopEnd end = RunLoop<true>();
  for (;;) {
    switch (end) {
      case LoopEnd::Stop:
        return {SliceEnd::Stopped, 0};
      case LoopEnd::BudgetSpent:
        return {SliceEnd::BudgetSpent, 0};
      case LoopEnd::SlicedOut:
        break;
    }
    // Console input waits only where a line is there to read; else the
    // prompt goes out now, as the instruction would have written it, and
    // the front end brings the line.
    if (DecodeChar(InstructionChar(ValueOf(Memory[PC]))) == Opcode::InputLine && !ConsoleLineWaiting()) {
      WritePromptAhead(InputPrompt);
      return {SliceEnd::NeedsLine, 0};
    }
    const bool paid = StepOutOfLine();
    if (const std::int32_t ms = TakeDeferredPause(); ms > 0) return {SliceEnd::Paused, ms};
    if (!paid) return {SliceEnd::BudgetSpent, 0};
    end = RunLoop<true>();
  }
}

#if MACHINE_COMPUTED_GOTO
#pragma GCC diagnostic pop
#endif

}  // namespace MACHINE_BUILD

// machine8_self_modifying, machine16_self_modifying,
// machine32_self_modifying: programs that rewrite themselves as they run,
// each run through the interpreter's run loop (RunUntilStop) and the
// compiled run loop (RunCompiled) in turn in one process, with the median
// wall time of each side by side. Random loops of tests/machine/
// SelfModifyingLoops.h (those that stop within a bound of steps and reach
// no console, pause or data file), then fixed patterns: stores into a
// fresh cell ahead before a walk to the end of memory, one pass through
// empty memory, a jump target moving on each pass, many small loops run
// three times each, and loops that rewrite an opcode or an operand every
// pass, and a jump to a new target on every pass. Every run must end in the
// same state both ways, or the program stops with status 1.
//
//   machine16_self_modifying [--programs N] [--seed S] [--cells C] [--runs R] [--verbose] [--sliced] [--only TEXT]
//                            [--memory]
//
// --sliced puts the interpreter's run loop in slices (RunSlice) in place of
// the compiled run loop: what the slices alone cost.
//
// --memory times nothing: each program runs in child processes, through
// the interpreter's run loop and the compiled one (peak resident sets, from
// wait4, side by side), then compiled again under an address-space limit
// just above what the interpreted run needed (its growth of the address
// space, from /proc/self/status, plus 64 KiB): the compiled run must end
// in the same state there too (the compiler then goes without its tables
// and code, and the run on in the interpreter).
//
// Built only where the programs have the compiled run loop (MACHINE_JIT).
#include <algorithm>
#include <chrono>
#include <fstream>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "driver/MachineState.h"
#include "machine/Compiler.h"
#include "machine/Execute.h"
#include "machine/Instructions.h"
#include "tests/machine/SelfModifyingLoops.h"

#if !defined(_WIN32)
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace MACHINE_BUILD {
namespace {

struct Case {
  std::string Name;
  MachineSnapshot Start;
};

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

template <typename Run>
double Seconds(Run run) {
  const auto begin = std::chrono::steady_clock::now();
  run();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
}

std::uint32_t Reduced(std::int64_t position) {
  return static_cast<std::uint32_t>(((position % MemorySize) + MemorySize) % MemorySize);
}

// A machine laid out from cells, as a snapshot.
MachineSnapshot LaidOut(const std::vector<std::pair<std::int64_t, std::int64_t>>& cells, std::int64_t start) {
  ResetMachineState();
  for (const auto& [position, value] : cells) Memory[Reduced(position)] = static_cast<Cell>(static_cast<std::uint32_t>(value));
  PC = static_cast<std::int32_t>(Reduced(start));
  return TakeSnapshot();
}

// Whether the program stops within limit steps without reaching the
// console, a pause or a data file.
bool StopsQuietly(const MachineSnapshot& start, std::uint64_t limit) {
  RestoreSnapshot(start);
  for (std::uint64_t step = 0; step < limit; ++step) {
    const Opcode op = DecodeChar(InstructionChar(ValueOf(Memory[PC])));
    if (op != Opcode::None && (CallsServices(op) || IsDataFileInstruction(op)) && op != Opcode::Power &&
        InfoOf(op).Family != InstructionFamily::TextRegister) {
      return false;
    }
    if (RunStep() == StepResult::Stop) return true;
    if (PrimaryString.size() > 100000) return false;
  }
  return false;
}

std::vector<Case> Patterns() {
  std::vector<Case> cases;
  const std::int64_t size = MemorySize;
  auto small = [](std::int64_t m8, std::int64_t m16, std::int64_t m32) {
    return CellBits == 8 ? m8 : CellBits == 16 ? m16 : m32;
  };
  const std::int64_t stormPasses = small(100, 300, 20);
  const std::int64_t ahead = small(100, 1000, 1000);
  cases.push_back({"stores ahead, then a walk to the end of memory",
                   LaidOut({{0, '4'}, {1, 'o'}, {2, '<'}, {3, ahead}, {4, 'i'}, {5, 3}, {6, 'd'}, {7, 16}, {8, '>'},
                            {9, 16}, {10, 'b'}, {11, '='}, {12, 15}, {13, 'j'}, {14, 17}, {15, '_'}, {16, stormPasses}},
                           0)});
  cases.push_back({"one pass through empty memory", LaidOut({{size - 1, '_'}}, 0)});
  const std::int64_t movingPasses = small(200, 300, 20);
  cases.push_back({"a jump target moving on each pass",
                   LaidOut({{0, 'd'}, {1, 12}, {2, '>'}, {3, 12}, {4, 'b'}, {5, '='}, {6, 11}, {7, 'i'}, {8, 10},
                            {9, 'j'}, {10, 20}, {11, '_'}, {12, movingPasses}},
                           0)});
  {
    std::vector<std::pair<std::int64_t, std::int64_t>> cells;
    const std::int64_t loops = std::min<std::int64_t>(110000, size / 6 - 1);
    for (std::int64_t k = 0; k < loops; ++k) {
      const std::int64_t at = 6 * k;
      for (const std::int64_t value : {std::int64_t{'5'}, std::int64_t{3}, std::int64_t{'a'}, std::int64_t{'o'},
                                       std::int64_t{'N'}, at + 3}) {
        cells.emplace_back(cells.size(), value);
      }
    }
    cells.emplace_back(cells.size(), '_');
    cases.push_back({"many small loops, three passes each", LaidOut(cells, 0)});
  }
  {
    std::vector<std::pair<std::int64_t, std::int64_t>> cells;
    for (std::int64_t k = 0; k + 1 < size; ++k) cells.emplace_back(k, "ofu"[k % 3]);
    cells.emplace_back(size - 1, '_');
    cases.push_back({"straight code through all of memory, once", LaidOut(cells, 0)});
  }
  {
    // A jump whose target moves on by one cell each pass into a field of
    // "j 0" pairs, each of which jumps back to the head: a new target on
    // every pass, a million of them in machine32.
    const std::int64_t targets = small(200, 60000, 1000000);
    std::vector<std::pair<std::int64_t, std::int64_t>> cells{{0, 'd'}, {1, 12}, {2, '>'}, {3, 12}, {4, 'b'},
                                                            {5, '='}, {6, 11}, {7, 'i'},  {8, 10}, {9, 'j'},
                                                            {10, 20}, {11, '_'}, {12, targets}};
    for (std::int64_t k = 20; k < 20 + targets + 2; k += 2) {
      cells.emplace_back(k, 'j');
      cells.emplace_back(k + 1, 0);
    }
    cases.push_back({"a new jump target on every pass", LaidOut(cells, 0)});
  }
  const std::int64_t n = small(100, 30000, 1000000);
  // "S" swaps the spares "e" and "f", "#" copies one over the head.
  cases.push_back({"the opcode jumped back to, rewritten every pass",
                   LaidOut({{0, 'c'}, {1, 'f'}, {2, 'S'}, {3, 20}, {4, 21}, {5, '#'}, {6, 20}, {7, 1}, {8, 'i'},
                            {9, 22}, {10, '>'}, {11, 22}, {12, '5'}, {13, n}, {14, 'N'}, {15, 1}, {16, '_'},
                            {20, 'e'}, {21, 'f'}},
                           0)});
  // "(" stores an address of the table into the operand of the "i".
  cases.push_back({"an operand rewritten every pass",
                   LaidOut({{0, '>'}, {1, 30}, {2, '5'}, {3, 8}, {4, '%'}, {5, 'z'}, {6, '5'}, {7, 31}, {8, '+'},
                            {9, '('}, {10, 12}, {11, 'i'}, {12, 31}, {13, 'i'}, {14, 30}, {15, '>'}, {16, 30}, {17, '5'},
                            {18, n}, {19, 'N'}, {20, 0}, {21, '_'}},
                           0)});
  return cases;
}

#if !defined(_WIN32)
// A figure of /proc/self/status in KiB ("VmSize:", "VmPeak:"), 0 if none.
std::uint64_t StatusKiB(const char* key) {
  std::ifstream status("/proc/self/status");
  std::string word;
  while (status >> word) {
    if (word == key) {
      std::uint64_t kib = 0;
      status >> kib;
      return kib;
    }
  }
  return 0;
}

// What the child processes of one program report back.
struct ChildReport {
  std::uint64_t GrowthKiB;  // address space grown by the run
  bool Same;                // the run ended in the expected state
};

// Runs the program from start in a child process (compiled or not, under an
// address-space limit of limitKiB above what the child holds at its start
// when limitKiB is not 0) and compares its end state with expected, without
// allocating. The child's peak resident set in KiB (-1 when it did not
// exit normally) and its report.
long InChild(const MachineSnapshot& start, const MachineSnapshot& expected, bool compiled, std::uint64_t limitKiB,
             ChildReport* report) {
  *report = {0, false};
  const pid_t child = ::fork();
  if (child < 0) return -1;
  if (child == 0) {
    RestoreSnapshot(start);
    const std::uint64_t before = StatusKiB("VmSize:");
    if (limitKiB != 0) {
      const rlim_t bytes = static_cast<rlim_t>((before + limitKiB) << 10);
      const rlimit limit{bytes, bytes};
      ::setrlimit(RLIMIT_AS, &limit);
    }
    if (compiled) {
      RunCompiled();
    } else {
      RunUntilStop();
    }
    bool same = PC == expected.Pc && A == expected.RegisterA && B == expected.RegisterB && C == expected.RegisterC &&
                PrimaryString == expected.Primary && SecondaryString == expected.Secondary;
    for (std::int64_t i = 0; i < MemorySize && same; ++i) same = Memory[i] == expected.Cells[static_cast<std::size_t>(i)];
    const std::uint64_t peak = StatusKiB("VmPeak:");
    report->GrowthKiB = peak > before ? peak - before : 0;
    report->Same = same;
    ::_exit(0);
  }
  int status = 0;
  rusage usage{};
  if (::wait4(child, &status, 0, &usage) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
  return usage.ru_maxrss;
}

// --memory: the peak resident sets and the run under a limit (see above).
int MeasureMemory(const std::vector<Case>& cases, std::size_t randomCases) {
  // The reports come back through a shared page.
  void* page = ::mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  if (page == MAP_FAILED) return 1;
  auto* report = static_cast<ChildReport*>(page);
  long worstExtra = 0;
  std::string worstName;
  int failures = 0;
  for (std::size_t k = 0; k < cases.size(); ++k) {
    const Case& c = cases[k];
    RestoreSnapshot(c.Start);
    RunUntilStop();
    const MachineSnapshot expected = TakeSnapshot();
    const long interpreted = InChild(c.Start, expected, false, 0, report);
    const ChildReport interpretedReport = *report;
    const long compiled = InChild(c.Start, expected, true, 0, report);
    const bool compiledSame = report->Same;
    const std::uint64_t limit = interpretedReport.GrowthKiB + 64;
    const long limited = InChild(c.Start, expected, true, limit, report);
    const bool limitedSame = limited >= 0 && report->Same;
    const bool ok = interpreted >= 0 && compiled >= 0 && interpretedReport.Same && compiledSame && limitedSame;
    if (!ok) ++failures;
    if (compiled - interpreted > worstExtra) {
      worstExtra = compiled - interpreted;
      worstName = c.Name;
    }
    if (!ok || k >= randomCases) {
      std::printf("  %-52s peak resident set interpreted %7ld KiB  compiled %7ld KiB (+%ld); under a limit of +%llu KiB: %s\n",
                  c.Name.c_str(), interpreted, compiled, compiled - interpreted,
                  static_cast<unsigned long long>(limit),
                  !ok && limited < 0 ? "did not finish" : limitedSame ? "the same end state" : "a different end state");
    }
  }
  std::printf("%zu programs: most memory taken beyond the interpreter's %ld KiB (%s); %d failed\n", cases.size(),
              worstExtra, worstName.c_str(), failures);
  return failures == 0 ? 0 : 1;
}
#endif

int Main(int argc, char** argv) {
  int programs = 300;
  unsigned seed = 1;
  std::int64_t cells = CellBits == 8 ? 20000 : 2000000;
  int runs = 3;
  bool verbose = false;
  bool sliced = false;  // slices of the interpreter in place of the compiled run loop
  bool memory = false;  // peak memory and runs under a limit, no timing
  std::string only;  // the cases whose name holds this only
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    auto next = [&]() { return i + 1 < argc ? std::atoll(argv[++i]) : 0; };
    if (arg == "--programs") programs = static_cast<int>(next());
    else if (arg == "--seed") seed = static_cast<unsigned>(next());
    else if (arg == "--cells") cells = next();
    else if (arg == "--runs") runs = static_cast<int>(next());
    else if (arg == "--verbose") verbose = true;
    else if (arg == "--sliced") sliced = true;
    else if (arg == "--memory") memory = true;
    else if (arg == "--only" && i + 1 < argc) only = argv[++i];
    else {
      std::fprintf(stderr,
                   "usage: %s [--programs N] [--seed S] [--cells C] [--runs R] [--verbose] [--sliced] [--only TEXT] "
                   "[--memory]\n",
                   argv[0]);
      return 2;
    }
  }
  CreateMemory();
  std::vector<Case> cases;
  std::mt19937 random(seed);
  int tried = 0;
  for (int k = 0; k < programs; ++k) {
    const self_modifying_loops::Program loop = self_modifying_loops::RandomLoop(random, MemorySize, cells);
    ++tried;
    MachineSnapshot start = LaidOut(loop.Cells, loop.Start);
    if (!StopsQuietly(start, static_cast<std::uint64_t>(cells) * 3 + 1000000)) continue;
    cases.push_back({"random " + std::to_string(k) + " (" + loop.Shape + ")", std::move(start)});
  }
  const std::size_t randomCases = cases.size();
  for (Case& pattern : Patterns()) cases.push_back(std::move(pattern));
  if (!only.empty()) {
    std::erase_if(cases, [&](const Case& c) { return c.Name.find(only) == std::string::npos; });
  }

  if (memory) {
#if !defined(_WIN32)
    return MeasureMemory(cases, randomCases);
#else
    std::fprintf(stderr, "--memory: not on Windows\n");
    return 2;
#endif
  }

  double totalInterpreted = 0, totalCompiled = 0, randomInterpreted = 0, randomCompiled = 0;
  double worst = 0;
  std::string worstName;
  std::printf("machine%d: %zu random loops that stop (of %d), %d runs each way, medians\n", static_cast<int>(CellBits),
              randomCases, tried, runs);
  for (std::size_t k = 0; k < cases.size(); ++k) {
    const Case& c = cases[k];
    std::vector<double> interpreted, compiled;
    MachineSnapshot expected, actual;
    for (int r = 0; r < runs; ++r) {
      RestoreSnapshot(c.Start);
      interpreted.push_back(Seconds([] { RunUntilStop(); }));
      TakeSnapshot(expected);
      RestoreSnapshot(c.Start);
      if (sliced) {
        compiled.push_back(Seconds([] {
          while (RunSlice(4096).End == SliceEnd::BudgetSpent) {
          }
        }));
      } else {
        compiled.push_back(Seconds([] { RunCompiled(); }));
      }
      TakeSnapshot(actual);
      if (!SameState(actual, expected)) {
        std::printf("%s: different end states\n", c.Name.c_str());
        return 1;
      }
    }
    const double i = Median(interpreted), cm = Median(compiled);
    totalInterpreted += i;
    totalCompiled += cm;
    if (k < randomCases) {
      randomInterpreted += i;
      randomCompiled += cm;
    }
    // Ratios of runs under a millisecond are mostly noise and start-up.
    if (i >= 1e-3 && cm / i > worst) {
      worst = cm / i;
      worstName = c.Name;
    }
    const CompiledRunCounts counts = LastCompiledRunCounts();
    if (verbose || k >= randomCases) {
      std::printf("  %-52s interpreted %9.3f ms  compiled %9.3f ms  %5.2fx  regions %llu, cells %llu, discards %llu, "
                  "code memory %llu KiB, slices %llu, steps %llu\n",
                  c.Name.c_str(), i * 1e3, cm * 1e3, cm / i, static_cast<unsigned long long>(counts.Regions),
                  static_cast<unsigned long long>(counts.CompiledCells),
                  static_cast<unsigned long long>(counts.Discards),
                  static_cast<unsigned long long>(counts.CodeMemoryHeld >> 10),
                  static_cast<unsigned long long>(counts.Slices),
                  static_cast<unsigned long long>(counts.InterpretedSteps));
    }
  }
  std::printf("random loops: interpreted %.1f ms, compiled %.1f ms in all: %.2fx\n", randomInterpreted * 1e3,
              randomCompiled * 1e3, randomCompiled / randomInterpreted);
  std::printf("everything: interpreted %.1f ms, compiled %.1f ms in all: %.2fx; slowest compiled (of runs >= 1 ms): "
              "%.2fx, %s\n",
              totalInterpreted * 1e3, totalCompiled * 1e3, totalCompiled / totalInterpreted, worst, worstName.c_str());
  return 0;
}

}  // namespace
}  // namespace MACHINE_BUILD

int main(int argc, char** argv) { return MACHINE_BUILD::Main(argc, argv); }

// Fuzz target: the machine of one build.
//
// The input gives the initial memory image, the text registers, the console
// input and the data files. The harness runs the image with the step
// protocol (RunStep) for at most MaxSteps steps and checks every step:
//   - PC stays inside memory; "_" stops with PC on it;
//   - an instruction that does not jump moves PC by its length (a cell of
//     no instruction by 1);
//   - "\" puts into the primary string exactly the next console line,
//     decoded here on the side from the same bytes.
// When the program stops within the bound, the same start is run again with
// RunUntilStop, which must end in the same state: memory, registers, PC,
// text registers, the open data file, the console output and the files in
// "Data"; and, where the build has it, twice more with the compiled run
// loop RunCompiled (its own tuning, and one that compiles everything at
// once), which must end in that state too.
//
// The product has no step limit, and pauses and stream failures are part of
// its behaviour; the harness keeps them out of a run instead of changing the
// product: before each step it looks at the instruction at PC and ends the
// run (as if the bound were reached) when that instruction would
//   - pause ("^", "D" with a positive length): a pause slows fuzzing down;
//   - fail for good: "\" with no whole line left in the console input, "w"
//     on a data file open for reading, "p" or "P" on one open for writing
//     or without the bytes the read needs. These end the process with
//     _exit(255), which libFuzzer cannot survive; a failure that the harness
//     did not foresee therefore still ends the fuzzing run, as a finding.
// It also ends a run whose text registers hold more than MaxTextLength
// characters, or that would write a data file beyond MaxDataFileBytes.
//
// Input: a flags byte, then five parts separated by "\n%%\n" (a part that is
// missing is empty):
//   primary text | secondary text | console input | data files | image
// flags bit 0: the image part is source text, assembled by the assembler
//              (its text directives set the text registers; the two text
//              parts are not used); otherwise it is cells.
// flags bit 1: there is no folder "Data".
// Cells (and the characters of the text parts): a byte below 0xF0 is a cell
// of that value; 0xF0 and above takes the next CellBits / 8 bytes (for a
// text, 2 bytes), least significant first, as the raw value. In machine8
// every byte is a cell. The image starts at cell 0.
// Data files: entries of a number n (1 byte), a kind (1 byte; 128 and above
// makes "Data/n.dat" a folder), a length (2 bytes, least significant first)
// and that many bytes of content.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "assembler/Assembler.h"
#include "driver/MachineState.h"
#include "fuzz/FuzzSupport.h"
#include "machine/Execute.h"
#if MACHINE_JIT
#include "machine/Compiler.h"
#endif
#include "machine/Instructions.h"
#include "services/Console.h"
#include "services/Files.h"

namespace MACHINE_BUILD {
namespace {

constexpr int MaxSteps = 3000;
constexpr std::size_t MaxTextLength = 4096;
constexpr std::int64_t MaxDataFileBytes = 1 << 20;
constexpr int CellBytes = CellBits / 8;
constexpr std::string_view Separator = "\n%%\n";

struct FuzzInput {
  bool ImageIsSource = false;
  bool WithoutDataFolder = false;
  std::string_view Primary, Secondary, Console, DataFiles, Image;
};

FuzzInput ParseInput(std::string_view data) {
  FuzzInput input;
  if (data.empty()) return input;
  input.ImageIsSource = (data[0] & 1) != 0;
  input.WithoutDataFolder = (data[0] & 2) != 0;
  data.remove_prefix(1);
  std::string_view* parts[] = {&input.Primary, &input.Secondary, &input.Console, &input.DataFiles};
  for (std::string_view* part : parts) {
    const std::size_t at = data.find(Separator);
    if (at == std::string_view::npos) {
      *part = data;
      return input;
    }
    *part = data.substr(0, at);
    data.remove_prefix(at + Separator.size());
  }
  input.Image = data;
  return input;
}

// The next value of an escaped part: one byte, or a raw value of width bytes.
std::uint32_t NextValue(std::string_view& bytes, int width) {
  const auto first = static_cast<unsigned char>(bytes[0]);
  bytes.remove_prefix(1);
  if (first < 0xF0) return first;
  std::uint32_t raw = 0;
  for (int i = 0; i < width && !bytes.empty(); ++i) {
    raw |= static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[0])) << (8 * i);
    bytes.remove_prefix(1);
  }
  return raw;
}

Text DecodeText(std::string_view bytes) {
  Text text;
  while (!bytes.empty()) text.push_back(static_cast<char16_t>(NextValue(bytes, 2)));
  return text;
}

void LoadImageCells(std::string_view bytes) {
  for (std::int32_t i = 0; i < MemorySize && !bytes.empty(); ++i) {
    if constexpr (CellBits == 8) {
      Memory[i] = static_cast<Cell>(static_cast<unsigned char>(bytes[0]));
      bytes.remove_prefix(1);
    } else {
      Memory[i] = static_cast<Cell>(NextValue(bytes, CellBytes));
    }
  }
}

void AssembleImage(std::string_view source) {
  const std::string path = fuzzing::Workspace() + "/source.txt";
  fuzzing::WriteWholeFile(path, source);
  ResetAssemblerState();
  FUZZ_CHECK(AssembleSourceFile(BytesToText(path)), "the scratch source cannot be opened");
}

void MakeDataFolder(const FuzzInput& input) {
  fuzzing::RemoveTree("Data");
  if (input.WithoutDataFolder) return;
  ::mkdir("Data", 0755);
  std::string_view entries = input.DataFiles;
  while (entries.size() >= 4) {
    const auto number = static_cast<unsigned char>(entries[0]);
    const bool folder = static_cast<unsigned char>(entries[1]) >= 128;
    const std::size_t length =
        static_cast<unsigned char>(entries[2]) | (static_cast<std::size_t>(static_cast<unsigned char>(entries[3])) << 8);
    entries.remove_prefix(4);
    const std::string_view content = entries.substr(0, std::min(length, entries.size()));
    entries.remove_prefix(content.size());
    const std::string path = "Data/" + std::to_string(number) + ".dat";
    fuzzing::RemoveTree(path);
    if (folder) {
      ::mkdir(path.c_str(), 0755);
    } else {
      fuzzing::WriteWholeFile(path, content);
    }
  }
}

// The files below "Data" and their bytes (a folder as "/").
std::map<std::string, std::string> DataFolderContents() {
  std::map<std::string, std::string> contents;
  if (DIR* folder = ::opendir("Data")) {
    while (const dirent* entry = ::readdir(folder)) {
      const std::string name = entry->d_name;
      if (name == "." || name == "..") continue;
      struct stat status {};
      const std::string path = "Data/" + name;
      if (::lstat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode)) {
        contents[name] = "/";
      } else {
        contents[name] = fuzzing::ReadWholeFile(path);
      }
    }
    ::closedir(folder);
  }
  return contents;
}

// The console lines that "\" will read, decoded on the side from the same
// bytes with the same rules: UTF-8 without validation, CR dropped, a line
// ended by LF or code 0.
struct ConsoleLines {
  std::string_view Bytes;
  std::size_t At = 0;
};
ConsoleLines Lines;

bool NextConsoleByte(std::int32_t& byte) {
  if (Lines.At >= Lines.Bytes.size()) return false;
  byte = static_cast<unsigned char>(Lines.Bytes[Lines.At++]);
  return true;
}

// The next line, or false when the input ends before the line does (the
// read failure); the bytes are consumed either way.
bool NextConsoleLine(Text& line) {
  line.clear();
  for (;;) {
    std::int32_t b = 0, d = 0, e = 0, code = 0;
    if (!NextConsoleByte(b)) return false;
    if (b < 128) {
      code = b;
    } else if (b < 224) {
      if (!NextConsoleByte(d)) return false;
      code = (b - 192) * 64 + (d - 128);
    } else if (b < 240) {
      if (!NextConsoleByte(d) || !NextConsoleByte(e)) return false;
      code = (b - 224) * 4096 + (d - 128) * 64 + (e - 128);
    } else {
      if (!NextConsoleByte(d) || !NextConsoleByte(e)) return false;
      code = 0;
    }
    if (code == 0 || code == 10) return true;
    if (code != 13) line.push_back(static_cast<char16_t>(static_cast<std::uint32_t>(code) & 0xFFFF));
  }
}

int ConsoleInputFile = -1;
int ConsoleOutputFile = -1;

// Everything as the input gives it, PC at 0, nothing printed yet.
void PrepareRun(const FuzzInput& input) {
  ResetMachineState();
  MakeDataFolder(input);
  ConsoleOutputDescriptor = fuzzing::NullOutput();
  OpenConsole();
  if (input.ImageIsSource) {
    AssembleImage(input.Image);
  } else {
    LoadImageCells(input.Image);
    PrimaryString = DecodeText(input.Primary);
    SecondaryString = DecodeText(input.Secondary);
  }
  PC = 0;

  if (ConsoleInputFile < 0) {
    ConsoleInputFile = ::open((fuzzing::Workspace() + "/console-in").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ConsoleOutputFile = ::open((fuzzing::Workspace() + "/console-out").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    FUZZ_CHECK(ConsoleInputFile >= 0 && ConsoleOutputFile >= 0, "the console files cannot be made");
  }
  FUZZ_CHECK(::ftruncate(ConsoleInputFile, 0) == 0 && ::ftruncate(ConsoleOutputFile, 0) == 0,
             "the console files cannot be emptied");
  FUZZ_CHECK(::pwrite(ConsoleInputFile, input.Console.data(), input.Console.size(), 0) ==
                 static_cast<ssize_t>(input.Console.size()),
             "the console input cannot be written");
  ::lseek(ConsoleInputFile, 0, SEEK_SET);
  ::lseek(ConsoleOutputFile, 0, SEEK_SET);
  ConsoleInputDescriptor = ConsoleInputFile;
  ConsoleOutputDescriptor = ConsoleOutputFile;
  OpenConsole();
  Lines = ConsoleLines{input.Console, 0};
}

std::int32_t OperandValue(int k) { return ValueOf(MemoryAt(static_cast<std::int64_t>(PC) + k)); }

// Whether the instruction at PC is one that the harness keeps out of a run
// (see the top of the file).
bool MustNotRun(Opcode op) {
  switch (op) {
    case Opcode::CharCodeA:
      return true;
    case Opcode::Pause:
      return OperandValue(1) > 0;
    case Opcode::InputLine: {
      const ConsoleLines saved = Lines;
      Text line;
      const bool whole = NextConsoleLine(line);
      Lines = saved;
      return !whole;
    }
    case Opcode::WriteDataCell: {
      if (!DataFile) return false;
      const std::int64_t at = OperandValue(2) >= 0 ? OperandValue(2) : DataFile->Pos;
      return !DataFile->ForWriting || at + CellBytes > MaxDataFileBytes;
    }
    case Opcode::ReadDataCell: {
      if (!DataFile) return false;
      const std::int64_t at = OperandValue(2) >= 0 ? OperandValue(2) : DataFile->Pos;
      return DataFile->ForWriting || at + CellBytes > DataFile->Size;
    }
    case Opcode::ReadDataBlock:
      return DataFile && (DataFile->ForWriting || DataFile->Size < 256 * CellBytes);
    default:
      return false;
  }
}

// Runs at most MaxSteps steps; true when the program stopped.
bool RunSteps() {
  for (int step = 0; step < MaxSteps; ++step) {
    if (PrimaryString.size() + SecondaryString.size() > MaxTextLength) return false;
    const std::int32_t pc = PC;
    const Opcode op = DecodeChar(InstructionChar(ValueOf(Memory[pc])));
    if (MustNotRun(op)) return false;
    const std::uint32_t target = static_cast<std::uint32_t>(OperandValue(1)) & MemoryMask;
    Text expectedLine;
    if (op == Opcode::InputLine) NextConsoleLine(expectedLine);

    const StepResult result = RunStep();

    FUZZ_CHECK(PC >= 0 && PC < MemorySize, "PC left memory");
    if (result == StepResult::Stop) {
      FUZZ_CHECK(op == Opcode::Stop && PC == pc, "the run stopped on another cell, or moved PC");
      return true;
    }
    FUZZ_CHECK(op != Opcode::Stop, "\"_\" did not stop");
    if (op == Opcode::None || InfoOf(op).Family != InstructionFamily::Branch) {
      const int length = op == Opcode::None ? 1 : InfoOf(op).OperandCount + 1;
      FUZZ_CHECK(static_cast<std::uint32_t>(PC) == ((static_cast<std::uint32_t>(pc) + length) & MemoryMask),
                 "an instruction that does not jump did not move PC by its length");
    } else if (op == Opcode::Jump) {
      FUZZ_CHECK(static_cast<std::uint32_t>(PC) == target, "\"j\" did not go to its target");
    } else {
      const bool taken = static_cast<std::uint32_t>(PC) == target;
      const bool notTaken = static_cast<std::uint32_t>(PC) == ((static_cast<std::uint32_t>(pc) + 2) & MemoryMask);
      FUZZ_CHECK(taken || notTaken, "a conditional jump went neither to its target nor past it");
    }
    if (op == Opcode::InputLine) {
      FUZZ_CHECK(PrimaryString == expectedLine, "\"\\\" did not read the next console line");
    }
  }
  return false;
}

struct FinalState {
  MachineSnapshot Machine;
  bool FileOpen = false, FileForWriting = false;
  std::int64_t FilePos = 0, FileSize = 0;
  std::string Output;
  std::map<std::string, std::string> Files;
};

// The state at the end of a run, into storage that is reused from input to
// input; closes the data file, as the driver does.
void TakeFinalState(FinalState& state) {
  TakeSnapshot(state.Machine);
  state.FileOpen = DataFile != nullptr;
  state.FileForWriting = DataFile && DataFile->ForWriting;
  state.FilePos = DataFile ? DataFile->Pos : 0;
  state.FileSize = DataFile ? DataFile->Size : 0;
  CloseDataFile();
  state.Output = fuzzing::ReadWholeFile(fuzzing::Workspace() + "/console-out");
  state.Files = DataFolderContents();
}

FinalState Stepped, Ran;

#if MACHINE_JIT
// Compiles at every position from the first slice on, every cell free of
// the compile budget (as the compiler's tests run it).
constexpr CompilerTuning EagerTuning{0, 1, 0, std::size_t{32} << 20};
#endif

// The run loop (or the compiled run loop, when compiled) against the steps.
void CompareFinalStates(const FinalState& step, const FinalState& run, bool compiled) {
  if (!compiled) {
    FUZZ_CHECK(SameState(step.Machine, run.Machine), "RunUntilStop left another machine state than the steps");
    FUZZ_CHECK(step.FileOpen == run.FileOpen && step.FileForWriting == run.FileForWriting &&
                   step.FilePos == run.FilePos && step.FileSize == run.FileSize,
               "RunUntilStop left another data file open");
    FUZZ_CHECK(step.Output == run.Output, "RunUntilStop printed something else");
    FUZZ_CHECK(step.Files == run.Files, "RunUntilStop left other data files");
  } else {
    FUZZ_CHECK(SameState(step.Machine, run.Machine), "RunCompiled left another machine state than the steps");
    FUZZ_CHECK(step.FileOpen == run.FileOpen && step.FileForWriting == run.FileForWriting &&
                   step.FilePos == run.FilePos && step.FileSize == run.FileSize,
               "RunCompiled left another data file open");
    FUZZ_CHECK(step.Output == run.Output, "RunCompiled printed something else");
    FUZZ_CHECK(step.Files == run.Files, "RunCompiled left other data files");
  }
}

}  // namespace
}  // namespace MACHINE_BUILD

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace MACHINE_BUILD;
  const FuzzInput input = ParseInput(std::string_view(reinterpret_cast<const char*>(data), size));
  fuzzing::EnterWorkspace();

  PrepareRun(input);
  if (RunSteps()) {
    TakeFinalState(Stepped);
    PrepareRun(input);
    RunUntilStop();
    TakeFinalState(Ran);
    CompareFinalStates(Stepped, Ran, false);
#if MACHINE_JIT
    // The compiled run loop as the programs run it, whose tiers leave a
    // short program to the interpreter's slices, and with a tuning that
    // compiles wherever the run goes, so that fuzzing's short programs run
    // compiled code too.
    for (const CompilerTuning& tuning : {DefaultCompilerTuning(), EagerTuning}) {
      SetCompilerTuning(tuning);
      PrepareRun(input);
      RunCompiled();
      TakeFinalState(Ran);
      CompareFinalStates(Stepped, Ran, true);
    }
    SetCompilerTuning(DefaultCompilerTuning());
#endif
  }

  ResetMachineState();
  ConsoleInputDescriptor = 0;
  ConsoleOutputDescriptor = fuzzing::NullOutput();
  OpenConsole();
  fuzzing::LeaveWorkspace();
  return 0;
}

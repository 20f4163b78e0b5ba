// One build of the playground module: a run in slices (driver/SlicedRun.h)
// with the source facts recorded, so that the page can name cells by label
// and source line, and what the page shows of the machine.
#include <climits>

#include "analysis/Analysis.h"
#include "assembler/Assembler.h"
#include "driver/MachineState.h"
#include "driver/RunState.h"
#include "driver/SlicedRun.h"
#include "machine/Instructions.h"
#include "services/Console.h"
#include "web/Playground.h"

namespace MACHINE_BUILD {
namespace {

std::uint64_t StepsDone = 0;  // one-step slices since the start

// A text register as UTF-8 (the console's encoding).
std::string Utf8Of(TextView text) {
  std::string bytes;
  bytes.reserve(text.size());
  for (char16_t code : text) {
    unsigned char encoded[3];
    bytes.append(reinterpret_cast<const char*>(encoded), EncodeUtf8(code, encoded));
  }
  return bytes;
}

std::string Number(std::int64_t value) { return std::to_string(value); }

}  // namespace

bool PlaygroundStart(const std::string& path) {
  ResetRunState();
  RecordAssemblyMessages = true;
  RecordSourceFacts = true;
  StepsDone = 0;
  return StartSlicedRun(BytesToText(path));
}

int PlaygroundContinue(double budget, bool oneStep, std::int32_t& pauseMs) {
  const std::uint64_t slice = budget >= 1 && budget < 1e18 ? static_cast<std::uint64_t>(budget) : 1;
  const SliceResult result = ContinueSlicedRun(slice, oneStep);
  // A one-step slice that answers BudgetSpent or Paused has run its step.
  if (oneStep && (result.End == SliceEnd::BudgetSpent || result.End == SliceEnd::Paused)) ++StepsDone;
  pauseMs = result.PauseMs;
  return static_cast<int>(result.End);
}

void PlaygroundStop() { StopSlicedRun(); }

std::string PlaygroundState() {
  return "{\"pc\":" + Number(PC) + ",\"a\":" + Number(ValueOf(A)) + ",\"b\":" + Number(ValueOf(B)) +
         ",\"c\":" + Number(ValueOf(C)) + ",\"primary\":" + JsonString(Utf8Of(PrimaryString)) +
         ",\"secondary\":" + JsonString(Utf8Of(SecondaryString)) + ",\"steps\":" + Number(static_cast<std::int64_t>(StepsDone)) +
         ",\"dataFile\":" + (DataFile != nullptr ? Number(DataFileNumber) : std::string("null")) + "}";
}

void PlaygroundCells(std::int32_t start, std::int32_t count, std::int32_t* out) {
  for (std::int32_t i = 0; i < count; ++i) {
    out[i] = ValueOf(Memory[ReducePosition(std::int64_t{start} + i)]);
  }
}

std::string PlaygroundLabels() {
  std::string json = "[";
  for (const auto& [cell, names] : PositionLabels()) {
    for (const Text& name : names) {
      if (json.size() > 1) json += ',';
      json += "{\"name\":" + JsonString(Utf8Of(name)) + ",\"cell\":" + Number(cell) + "}";
    }
  }
  return json + "]";
}

std::string PlaygroundMessages() {
  std::string json = "[";
  for (const AssemblyMessage& message : AssemblyMessages) {
    if (json.size() > 1) json += ',';
    json += "{\"line\":" + Number(message.Line) + ",\"message\":" + JsonString(Utf8Of(message.Message)) + "}";
  }
  return json + "]";
}

// The line that placed the cell last: a code line or a variable's
// definition; 0 for a cell that no line placed.
std::int64_t PlaygroundLineOf(std::int32_t cell) {
  if (cell < 0 || cell >= static_cast<std::int32_t>(MemorySize) || CellSources.empty()) return 0;
  return CellSources[static_cast<std::size_t>(cell)].Line;
}

int PlaygroundInstructionLength(std::int32_t cell) {
  if (cell < 0 || cell >= static_cast<std::int32_t>(MemorySize)) return 1;
  return 1 + OperandCountAt(cell);
}

std::string PlaygroundTouched() {
  std::string json = "[";
  for (int i = 0; i < LastStepCells.Count; ++i) {
    if (json.size() > 1) json += ',';
    const std::uint32_t cell = LastStepCells.Positions[i];
    json += "{\"cell\":" + Number(cell) + ",\"before\":" + Number(ValueOf(LastStepCells.Values[i])) +
            ",\"after\":" + Number(ValueOf(Memory[cell])) + "}";
  }
  return json + "]";
}

void PlaygroundAnalyse(std::string_view source, analysis::EditorAnalysis& analysis) {
  AnalyseForEditor(analysis::SourceInput::Memory("check", source), analysis);
  ResetMachineState();
}

std::string PlaygroundCheck(std::string_view source) {
  analysis::EditorAnalysis analysis;
  PlaygroundAnalyse(source, analysis);
  return FindingsJson(analysis.Findings);
}

namespace {

const PageEntries Page{&PlaygroundStart,    &PlaygroundContinue, &PlaygroundStop,
                       &PlaygroundState,    &PlaygroundCells,    &PlaygroundLabels,
                       &PlaygroundMessages, &PlaygroundLineOf,   &PlaygroundInstructionLength,
                       &PlaygroundTouched,  &PlaygroundCheck,    &PlaygroundAnalyse};

constexpr analysis::BuildInterface PageInterface() {
  analysis::BuildInterface build = CoreInterface();
  build.Page = &Page;
  return build;
}

}  // namespace

extern const analysis::BuildInterface Interface = PageInterface();

}  // namespace MACHINE_BUILD

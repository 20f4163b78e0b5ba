// The two assembler passes, the assembler's messages and its state.
//
// Both passes read every line the same way and move PC by the same rules;
// pass 0 enters labels and sets the text registers, pass 1 writes the
// cells. After every line a PC beyond the last cell continues from the
// start of memory: pass 0 reports it, pass 1 wraps silently, so pass 1
// places each line where pass 0 counted it. Within a line PC may run past
// the end (or stand below 0 after a huge origin); values taken from PC keep
// it as it stands, and only the position a cell is written to is reduced
// into memory.
#include <algorithm>

#include "assembler/Assembler.h"
#include "driver/MachineState.h"
#include "services/Console.h"

namespace MACHINE_BUILD {

bool StringSlotIsSecondary = false;
bool RecordAssemblyMessages = false;
std::vector<AssemblyMessage> AssemblyMessages;
bool RecordSourceFacts = false;
std::vector<SourceFact> SourceFacts;
int CurrentPass = 0;
std::int32_t LineStartPC = 0;

namespace {

void ReportAssemblyErrorAt(TextView message, std::int64_t line) {
  PrintLine(message);
  if (RecordAssemblyMessages) AssemblyMessages.push_back(AssemblyMessage{CurrentPass, line, Text(message)});
}

bool IsDecimalDigit(char16_t c) { return c >= u'0' && c <= u'9'; }

// The value a bracket token stores: its own cell number for "$$", the code
// of a lone "$", "|" or "[", otherwise the number it holds.
std::int32_t BracketValue(TextView body) {
  const Text trimmed = TrimText(body);
  if (trimmed == u"$$") return PC;
  if (trimmed == u"$" || trimmed == u"|" || trimmed == u"[") return trimmed.front();
  return TextToInt(body);
}

// A text directive, given the line after its "$" (trimmed), which starts
// with the double quote.
void AssembleTextDirective(TextView rest) {
  if (CurrentPass != 0) return;
  const Text text = TrimText(rest.substr(1));
  const std::int32_t comment = FindText(text, u"//", 1);
  Text value = comment > 0 ? LeftText(text, comment - 1) : text;
  (StringSlotIsSecondary ? SecondaryString : PrimaryString) = std::move(value);
  StringSlotIsSecondary = !StringSlotIsSecondary;
}

void AssembleDirectiveLine() {
  const Text rest = TrimText(TextView(CurrentLine).substr(1));
  if (rest.empty() || IsDecimalDigit(rest.front())) {
    PC = TextToInt(rest);  // origin
  } else if (rest.front() == u'"') {
    AssembleTextDirective(rest);
  } else {
    AssembleLabelDirective(rest);
  }
}

void AssembleCodeLine() {
  BeginCodeLine();
  for (CodeToken token = NextCodeToken(); token.Kind != CodeTokenKind::End; token = NextCodeToken()) {
    switch (token.Kind) {
      case CodeTokenKind::Character:
        if (CurrentPass == 1) MemoryAt(PC) = ToCell(token.Character);
        PC = WrapAdd(PC, 1);
        break;
      case CodeTokenKind::Bracket:
        if (CurrentPass == 1) MemoryAt(PC) = ToCell(BracketValue(token.Body));
        PC = WrapAdd(PC, 1);
        break;
      case CodeTokenKind::Label:
        AssembleLabelToken(token.Body);
        break;
      case CodeTokenKind::End:
        break;
    }
  }
}

void ReportOverflow() {
  ReportAssemblyError(u"Code exceeds maximum memory space of " + IntToText(MemorySize) + u" values.");
  Text lastCells;
  for (std::int64_t position = std::int64_t{PC} - 7; position <= PC; ++position) {
    if (position >= 0) lastCells += CharText(ValueOf(MemoryAt(position)));
  }
  ReportAssemblyError(u"Last 8 bytes: " + lastCells);
  ReportAssemblyError(u"Previous position in memory: " + IntToText(LineStartPC));
}

}  // namespace

void ReportAssemblyError(TextView message) { ReportAssemblyErrorAt(message, CurrentLineNumber); }

void AssemblePass(int pass) {
  CurrentPass = pass;
  CurrentLineNumber = 0;
  CurrentLine.clear();
  PC = 0;
  CommentMode = false;
  if (!SourceFile) return;
  Seek(*SourceFile, 0);
  // No line is longer than the source: room for one reserved up front
  // (bounded) spares a long line the copies of growing step by step.
  // Untouched capacity costs address space only.
  CurrentLine.reserve(static_cast<std::size_t>(std::min<std::int64_t>(SourceFile->Size, std::int64_t{1} << 26)));
  for (;;) {
    LineStartPC = PC;
    ReadSourceLine();
    if (!CurrentLine.empty()) {
      if (CurrentLine.front() == u'$') {
        AssembleDirectiveLine();
      } else {
        AssembleCodeLine();
        if (RecordSourceFacts && pass == 1) {
          SourceFacts.push_back(SourceFact{SourceFactKind::Code, CurrentLineNumber, {}, {}, 0, LineStartPC, PC});
        }
      }
    }
    if (PC > MemorySize - 1) {
      if (pass == 0) ReportOverflow();
      PC %= MemorySize;
    }
    if (Eof(*SourceFile)) break;
  }
  if (pass == 0 && CommentMode) {
    ReportAssemblyErrorAt(u"ERROR: File contains unclosed comment", CommentOpenLine);
  }
}

void ResetAssemblerState() {
  if (SourceFile) CloseFile(*SourceFile);
  SourceFile.reset();
  CurrentLine.clear();
  CommentMode = false;
  CurrentLineNumber = 0;
  WhitespaceLine = false;
  CommentOpenLine = 0;
  ClearLabels();
  StringSlotIsSecondary = false;
  RecordAssemblyMessages = false;
  AssemblyMessages.clear();
  RecordSourceFacts = false;
  SourceFacts.clear();
  CurrentPass = 0;
  LineStartPC = 0;
}

}  // namespace MACHINE_BUILD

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
#include <cstdint>

#include "assembler/Assembler.h"
#include "driver/MachineState.h"
#include "services/Console.h"

namespace MACHINE_BUILD {

bool StringSlotIsSecondary = false;
bool RecordAssemblyMessages = false;
std::vector<AssemblyMessage> AssemblyMessages;
bool RecordSourceFacts = false;
std::vector<ConstantFact> ConstantFacts;
std::vector<ReferenceFact> ForwardConstantReferences;
std::vector<CellSource> CellSources;
std::vector<CodeFact> CodeOutsideMemory;
std::vector<DefinitionFact> BareDefinitionValues;
std::vector<BracketFact> BracketNumbers;
LongComment FirstLongComment;
std::int64_t LastSourceLine = 0;
std::vector<SourceToken> SourceTokens;
int CurrentPass = 0;
std::int32_t LineStartPC = 0;

namespace {

// Definitions met so far in pass 1 while the tokens are recorded: the
// entry in LabelTable of the next one.
std::uint32_t TokenDefinitions = 0;

void ReportAssemblyErrorAt(AssemblyMessageKind kind, TextView message, std::int64_t line, std::int64_t column = 0,
                           TextView subject = {}) {
  PrintLine(message);
  if (RecordAssemblyMessages) {
    AssemblyMessages.push_back(AssemblyMessage{CurrentPass, line, Text(message), column, kind, Text(subject)});
  }
}

// The column (as in the source map) of a code of CurrentLine.
std::uint32_t ColumnAt(const char16_t* at) {
  const std::int64_t column = CurrentLineIndent + (at - CurrentLine.data()) + 1;
  return static_cast<std::uint32_t>(std::clamp<std::int64_t>(column, 0, INT32_MAX));
}

bool IsDecimalDigit(char16_t c) { return c >= u'0' && c <= u'9'; }

// A bracket body that surely reads as written: a sign at most, then one to
// nine decimal digits, with nothing around them.
bool IsPlainDecimal(TextView body) {
  std::size_t i = body.empty() || (body.front() != u'-' && body.front() != u'+') ? 0 : 1;
  const std::size_t digits = body.size() - i;
  if (digits == 0 || digits > 9) return false;
  for (; i < body.size(); ++i) {
    if (!IsDecimalDigit(body[i])) return false;
  }
  return true;
}

// The value a bracket token stores: its own cell number for "$$", the code
// of a lone "$", "|" or "[", otherwise the number it holds.
std::int32_t BracketValue(TextView body) {
  const TextView trimmed = TrimmedView(body);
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

// The tokens of an origin or text directive: the directive up to a "//",
// and the comment from there on.
void RecordDirectiveTokens(TokenKind kind) {
  const TextView line = CurrentLine;
  const std::size_t comment = FindCommentMark(line, 1);
  RecordSourceToken(kind, TrimmedView(line.substr(0, comment)), -1);
  if (comment < line.size()) RecordSourceToken(TokenKind::Comment, line.substr(comment), -1);
}

void AssembleDirectiveLine() {
  const TextView rest = TrimmedView(TextView(CurrentLine).substr(1));
  if (rest.empty() || IsDecimalDigit(rest.front())) {
    if (RecordSourceFacts && CurrentPass == 1) RecordDirectiveTokens(TokenKind::Origin);
    PC = TextToInt(rest);  // origin
  } else if (rest.front() == u'"') {
    if (RecordSourceFacts && CurrentPass == 1) RecordDirectiveTokens(TokenKind::TextDirective);
    AssembleTextDirective(rest);
  } else {
    AssembleLabelDirective(rest);
  }
}

// Plain characters, one cell each, from PC on. A run that does not reach
// the end of memory is one straight copy; otherwise each cell's position
// is reduced into memory in turn.
void StoreCharacters(TextView characters) {
  const std::uint32_t first = ReducePosition(PC);
  const std::size_t count = characters.size();
  if (count <= static_cast<std::size_t>(MemorySize) - first) {
    Cell* cells = Memory + first;
    const char16_t* codes = characters.data();
    for (std::size_t i = 0; i < count; ++i) cells[i] = ToCell(codes[i]);
  } else {
    for (std::size_t i = 0; i < count; ++i) {
      MemoryAt(std::int64_t{first} + static_cast<std::int64_t>(i)) = ToCell(characters[i]);
    }
  }
}

// Moves PC on by count cells, wrapping as count steps of one would.
void AdvancePC(std::size_t count) {
  PC = static_cast<std::int32_t>(static_cast<std::uint32_t>(PC) + static_cast<std::uint32_t>(count));
}

// The source map's entry for the cells from position on, filled by the
// count characters of CurrentLine from index on, one cell each.
void RecordCellSources(std::int64_t position, std::size_t index, std::size_t count) {
  for (std::size_t k = 0; k < count; ++k) {
    const std::int64_t column = CurrentLineIndent + static_cast<std::int64_t>(index + k) + 1;
    CellSources[ReducePosition(position + static_cast<std::int64_t>(k))] = CurrentCellSource(column, false);
  }
}

// Reads CurrentLine as a code line from left to right and carries out its
// tokens: at each position the first of these that applies is taken. With
// Record (pass 1 with the source facts kept), the source map takes each
// cell filled; without it this is the assembler's plain path.
template <bool Record>
void AssembleCodeLine() {
  // The final "$" of a line that keeps its spaces, recorded after the
  // line's other tokens.
  [[maybe_unused]] std::size_t spaceMark = 0;
  if constexpr (Record) spaceMark = CurrentLine.size() - 1;
  BeginCodeLine();
  const TextView line = CurrentLine;
  const std::size_t size = line.size();
  // Where the comment that runs at i began on this line.
  [[maybe_unused]] std::size_t commentStart = 0;
  // Outside a whitespace line a space ends a run of plain characters; in
  // one it is a plain character, and "[" stands in its place.
  const char16_t space = WhitespaceLine ? u'[' : u' ';
  std::size_t i = 0;
  while (i < size) {
    if (CommentMode) {
      // Only the "//" that ends the comment counts.
      i = FindCommentMark(line, i);
      if constexpr (Record) {
        RecordSourceToken(TokenKind::Comment, line.substr(commentStart, std::min(i + 2, size) - commentStart), -1);
      }
      if (i == size) break;
      if constexpr (Record) {
        if (CommentOpenLine < CurrentLineNumber && FirstLongComment.OpenLine == 0) {
          FirstLongComment = LongComment{CommentOpenLine, CommentOpenColumn, CurrentLineNumber};
        }
      }
      CommentMode = false;
      i += 2;
      continue;
    }
    const char16_t c = line[i];
    if (c == u'/' && i + 1 < size && line[i + 1] == u'/') {
      CommentMode = true;
      CommentOpenLine = CurrentLineNumber;
      if constexpr (Record) {
        commentStart = i;
        CommentOpenColumn = ColumnAt(line.data() + i);
      }
      i += 2;
      continue;
    }
    if (c == u'[') {
      if constexpr (Record) RecordCellSources(PC, i, 1);
      [[maybe_unused]] const std::size_t at = i;
      const TextView body = CollectToDelimiter(line, i + 1, u']', i);
      if constexpr (Record) {
        const bool closed = i > at + 1 && line[i - 1] == u']';
        RecordSourceToken(TokenKind::Bracket, line.substr(at, i - at), static_cast<std::int32_t>(ReducePosition(PC)), {},
                          !closed);
        if (closed && !IsPlainDecimal(body)) {
          BracketNumbers.push_back(BracketFact{CurrentLineNumber, ColumnAt(line.data() + at), Text(body),
                                               static_cast<std::int32_t>(ReducePosition(PC))});
        }
      }
      if (CurrentPass == 1) MemoryAt(PC) = ToCell(BracketValue(body));
      PC = WrapAdd(PC, 1);
      continue;
    }
    if (c == u'|') {
      if constexpr (Record) {
        // A reference fills a cell, an inline label none.
        const std::int32_t before = PC;
        const std::size_t at = i;
        const TextView body = CollectToDelimiter(line, i + 1, u'|', i);
        const bool closed = i > at + 1 && line[i - 1] == u'|';
        const TextView trimmed = TrimmedView(body);
        const bool inlineLabel = !trimmed.empty() && trimmed.front() == u'$';
        // The definition's entry is counted before AssembleLabelToken.
        if (inlineLabel) {
          RecordSourceToken(TokenKind::InlineLabel, line.substr(at, i - at), -1, TrimmedView(trimmed.substr(1)), !closed);
        } else {
          RecordSourceToken(TokenKind::Reference, line.substr(at, i - at), static_cast<std::int32_t>(ReducePosition(before)),
                            trimmed, !closed);
        }
        const std::size_t entry = AssembleLabelToken(body);
        if (!inlineLabel && entry != NoLabel) SourceTokens.back().Entry = static_cast<std::uint32_t>(entry);
        if (PC != before) RecordCellSources(before, at, 1);
      } else {
        AssembleLabelToken(CollectToDelimiter(line, i + 1, u'|', i));
      }
      continue;
    }
    if (c == space) {
      // Blanks mostly come one or two at a time; longer runs are searched.
      ++i;
      if (i < size && line[i] == u' ') i = FindNonSpace(line, i + 1);
      continue;
    }
    // Plain characters up to the next one that may begin something else: a
    // token, a "//", or (outside a whitespace line) a space. A "/" that is
    // not followed by another belongs to the run.
    std::size_t end = i + 1;
    // Most runs are one character long: the code after it is checked
    // before a search is started, and a search only runs when it continues
    // the run (a plain code, or a space in a whitespace line).
    if (end < size && line[end] != u' ' && line[end] != u'[' && line[end] != u'|' && line[end] != u'/') {
      end = FindAnyOf(line, end, u'[', u'|', u'/', space);
    } else if (end < size && line[end] == u' ' && space != u' ') {
      end = FindAnyOf(line, end, u'[', u'|', u'/', space);
    }
    while (end < size && line[end] == u'/' && !(end + 1 < size && line[end + 1] == u'/')) {
      end = FindAnyOf(line, end + 1, u'[', u'|', u'/', space);
    }
    if (CurrentPass == 1) StoreCharacters(line.substr(i, end - i));
    if constexpr (Record) {
      RecordCellSources(PC, i, end - i);
      RecordSourceToken(TokenKind::Characters, line.substr(i, end - i), static_cast<std::int32_t>(ReducePosition(PC)));
    }
    AdvancePC(end - i);
    i = end;
  }
  if constexpr (Record) {
    if (WhitespaceLine) RecordSourceToken(TokenKind::SpaceMark, TextView(CurrentLine.data() + spaceMark, 1), -1);
  }
}

// The code line just assembled in pass 1, when a cell it placed lies
// outside memory.
void RecordCodeLine() {
  const std::int32_t first = LineStartPC;
  const std::int32_t end = PC;
  if (first < end && (first < 0 || end > MemorySize)) {
    CodeOutsideMemory.push_back(CodeFact{CurrentLineNumber, first, end});
  }
}

void ReportOverflow() {
  ReportAssemblyError(AssemblyMessageKind::CodeExceedsMemory,
                      u"Code exceeds maximum memory space of " + IntToText(MemorySize) + u" values.");
  Text lastCells;
  for (std::int64_t position = std::int64_t{PC} - 7; position <= PC; ++position) {
    if (position >= 0) lastCells += CharText(ValueOf(MemoryAt(position)));
  }
  ReportAssemblyError(AssemblyMessageKind::OverflowDetail, u"Last 8 bytes: " + lastCells);
  ReportAssemblyError(AssemblyMessageKind::OverflowDetail, u"Previous position in memory: " + IntToText(LineStartPC));
}

}  // namespace

void RecordSourceToken(TokenKind kind, TextView span, std::int32_t cell, TextView name, bool unclosed) {
  SourceToken token;
  token.Line = static_cast<std::uint32_t>(std::min<std::int64_t>(CurrentLineNumber, UINT32_MAX));
  token.Column = ColumnAt(span.data());
  token.Length = static_cast<std::uint32_t>(std::min<std::size_t>(span.size(), INT32_MAX));
  token.Kind = kind;
  token.Unclosed = unclosed;
  token.Cell = cell;
  if (kind == TokenKind::InlineLabel || kind == TokenKind::LabelDirective || kind == TokenKind::Reference) {
    token.NameColumn = ColumnAt(name.data());
    token.NameLength = static_cast<std::uint32_t>(std::min<std::size_t>(name.size(), INT32_MAX));
  }
  if (kind == TokenKind::InlineLabel || kind == TokenKind::LabelDirective) token.Entry = TokenDefinitions++;
  SourceTokens.push_back(token);
}

bool NextCodeLine(std::int64_t line, std::int64_t& codeLine, std::uint32_t& cell) {
  codeLine = 0;
  for (std::size_t i = 0; i < CellSources.size(); ++i) {
    const CellSource& source = CellSources[i];
    if (source.Definition || source.Line < line || source.Line == 0) continue;
    if (codeLine == 0 || source.Line < codeLine) {
      codeLine = source.Line;
      cell = static_cast<std::uint32_t>(i);
    }
  }
  return codeLine != 0;
}

CellSource CurrentCellSource(std::int64_t column, bool definition) {
  CellSource source;
  source.Line = static_cast<std::uint32_t>(std::min<std::int64_t>(CurrentLineNumber, UINT32_MAX));
  source.Column = static_cast<std::uint32_t>(std::min<std::int64_t>(column, INT32_MAX));
  source.Definition = definition ? 1 : 0;
  return source;
}

// Messages of both passes: a missing "]" or "|" in a code line, a missing
// "]" in a "name = value" definition and "=" with ":" in one definition
// are printed once in each pass. Pass 0 alone reports the overflow, the
// unclosed comment and a missing "]" in "name: value"; pass 1 alone an
// undefined label.
void ReportAssemblyError(AssemblyMessageKind kind, TextView message) {
  ReportAssemblyErrorAt(kind, message, CurrentLineNumber);
}

void ReportAssemblyErrorAtCode(AssemblyMessageKind kind, TextView message, const char16_t* at, TextView subject) {
  const bool inLine = at >= CurrentLine.data() && at <= CurrentLine.data() + CurrentLine.size();
  ReportAssemblyErrorAt(kind, message, CurrentLineNumber, inLine ? ColumnAt(at) : 0, subject);
}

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
  const bool record = RecordSourceFacts && pass == 1;
  if (record) {
    CellSources.assign(static_cast<std::size_t>(MemorySize), CellSource{});
    SourceTokens.clear();
    TokenDefinitions = 0;
  }
  std::int64_t lastLine = 0;
  for (;;) {
    LineStartPC = PC;
    ReadSourceLine();
    if (!CurrentLine.empty()) {
      lastLine = CurrentLineNumber;
      if (CurrentLine.front() == u'$') {
        AssembleDirectiveLine();
      } else if (record) {
        AssembleCodeLine<true>();
        RecordCodeLine();
      } else {
        AssembleCodeLine<false>();
      }
    }
    if (PC > MemorySize - 1) {
      if (pass == 0) ReportOverflow();
      PC %= MemorySize;
    }
    if (Eof(*SourceFile)) break;
  }
  if (record) LastSourceLine = lastLine;
  if (pass == 0 && CommentMode) {
    ReportAssemblyErrorAt(AssemblyMessageKind::UnclosedComment, u"ERROR: File contains unclosed comment",
                          CommentOpenLine);
  }
}

namespace {

void AssembleOpenSource() {
  AssemblePass(0);
  AssemblePass(1);
  CloseFile(*SourceFile);
  SourceFile.reset();
}

}  // namespace

bool AssembleSourceFile(TextView path) {
  SourceFile = OpenRead(path);
  if (!SourceFile) return false;
  AssembleOpenSource();
  return true;
}

void AssembleSourceBytes(std::string_view bytes) {
  SourceFile = OpenReadBytes(bytes);
  AssembleOpenSource();
}

void ResetAssemblerState() {
  if (SourceFile) CloseFile(*SourceFile);
  SourceFile.reset();
  CurrentLine.clear();
  CommentMode = false;
  CurrentLineNumber = 0;
  CurrentLineIndent = 0;
  WhitespaceLine = false;
  CommentOpenLine = 0;
  CommentOpenColumn = 0;
  ClearLabels();
  StringSlotIsSecondary = false;
  RecordAssemblyMessages = false;
  AssemblyMessages.clear();
  RecordSourceFacts = false;
  ConstantFacts.clear();
  ForwardConstantReferences.clear();
  CellSources.clear();
  CellSources.shrink_to_fit();
  CodeOutsideMemory.clear();
  BareDefinitionValues.clear();
  BracketNumbers.clear();
  FirstLongComment = LongComment{};
  LastSourceLine = 0;
  SourceTokens.clear();
  SourceTokens.shrink_to_fit();
  TokenDefinitions = 0;
  CurrentPass = 0;
  LineStartPC = 0;
}

}  // namespace MACHINE_BUILD

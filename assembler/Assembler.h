// The assembler: source lines, the label table, the two passes and the
// listing file, for one build.
//
// The driver calls AssembleSourceFile (which opens SourceFile, runs
// AssemblePass(0) and AssemblePass(1) and closes the source) and then
// WriteListing("piled.txt"). Pass 0 enters
// labels and sets the text registers, pass 1 writes the cells; both read
// every line the same way and move PC by the same rules. Source errors are
// printed with PrintLine as they are met (through ReportAssemblyError) and
// never stop assembly.
#pragma once

#include <cstdint>
#include <vector>

#include "builds/Build.h"
#include "services/Files.h"
#include "services/Text.h"

namespace MACHINE_BUILD {

// --- source lines -----------------------------------------------------

extern FileRef SourceFile;     // the open source, read by both passes
extern Text CurrentLine;       // the normalised line being assembled
extern bool CommentMode;       // toggled by every "//" in a code line
extern std::int64_t CurrentLineNumber;  // 1-based number in the source of CurrentLine
extern std::int64_t CurrentLineIndent;  // blanks taken off the front of CurrentLine

// Fills CurrentLine with the next non-blank line (tabs made spaces, codes
// 0 to 32 trimmed from both ends), or with the empty text when the source
// ends first.
void ReadSourceLine();

// The characters of text from the 1-based position start up to, not
// including, the first delimiter at or after it. Without one, prints
// "ERROR: No closing <delimiter> character detected." and returns the rest.
Text ScanToDelimiter(TextView text, std::int32_t start, char16_t delimiter);

// Code lines. BeginCodeLine takes CurrentLine as a code line (a final "$"
// is removed and makes it a whitespace line); the pass then reads it from
// left to right with the searches below, switching CommentMode at every
// "//". The searches look at eight codes a step where the processor allows
// it; each returns an index at or after from, or text.size() when there is
// none.
extern bool WhitespaceLine;               // the current code line keeps its spaces
extern std::int64_t CommentOpenLine;      // line of the "//" that switched CommentMode on
extern std::int64_t CommentOpenColumn;    // and its column, as in the source map (kept
                                          // only while the source facts are recorded)
void BeginCodeLine();

// The first code equal to a, b, c or d.
std::size_t FindAnyOf(TextView text, std::size_t from, char16_t a, char16_t b, char16_t c, char16_t d);
// The first code that is not a space.
std::size_t FindNonSpace(TextView text, std::size_t from);
// The first "//".
std::size_t FindCommentMark(TextView text, std::size_t from);
// ScanToDelimiter from the 0-based index from, as a view into text; end
// becomes the index just past the delimiter, or text.size() when there is
// none (which is reported).
TextView CollectToDelimiter(TextView text, std::size_t from, char16_t delimiter, std::size_t& end);

// --- labels -------------------------------------------------------------

struct LabelEntry {
  TextView Name;        // lower-cased and trimmed; the table's own storage,
                        // valid until ClearLabels
  std::int32_t Value;   // a cell position or a constant
  std::int64_t Line;    // source line that defined it
};

// Entries in the order they were added; names may repeat, the first wins.
extern std::vector<LabelEntry> LabelTable;
// The index in LabelTable of the first entry named name (trimmed and
// lower-cased), or NoLabel. Constant time: a hash index of first entries
// stands beside the ordered table; entries added since the last look-up
// are entered into it at the next one.
inline constexpr std::size_t NoLabel = static_cast<std::size_t>(-1);
std::size_t FirstLabelEntry(TextView name);

// Empties the label table and its index.
void ClearLabels();

// Appends (LowerText then TrimText of name, value).
void AddLabel(TextView name, std::int32_t value);

// The value of the first entry named name (already trimmed and lower-cased),
// or nullptr when there is none. Valid until the next AddLabel.
const std::int32_t* LookupLabel(TextView name);

// The value of a definition's value text: TextToInt of a "[...]" number,
// else the code of its first character (-1 when it is empty).
std::int32_t DefinitionValue(TextView valueText);

// A label directive, given the line after its "$", trimmed: "name",
// "name = value" or "name: value". Runs in both passes (CurrentPass).
void AssembleLabelDirective(TextView rest);

// A label token of a code line, given its text between the two "|": an
// inline label "$name" or a reference. Runs in both passes (CurrentPass).
// Returns the entry in LabelTable that a reference takes in pass 1, else
// NoLabel.
std::size_t AssembleLabelToken(TextView body);

// --- passes -------------------------------------------------------------

// Which text register the next text directive sets; flips after each one.
extern bool StringSlotIsSecondary;

// PC when the current line was begun (for the overflow report).
extern std::int32_t LineStartPC;

// Assembles the whole of SourceFile, rewinding it first.
void AssemblePass(int pass);

// Opens path as SourceFile, runs both passes over it and closes it again.
// False, with nothing assembled or printed, when it cannot be opened.
bool AssembleSourceFile(TextView path);

// The same over source bytes held in memory (an editor's text), read by
// the same rules as a file's.
void AssembleSourceBytes(std::string_view bytes);

// Prints an assembler message with PrintLine. When RecordAssemblyMessages
// is set, the message is also kept in AssemblyMessages with what it is
// about (its kind, its line, the column of its code, the name it names),
// for tools that point at the code of each message without reading it.
enum class AssemblyMessageKind : std::uint8_t {
  CodeExceedsMemory,   // "Code exceeds maximum memory space of N values."
  OverflowDetail,      // the two lines after it: "Last 8 bytes: ...", "Previous position in memory: N"
  BothDefinitionMarks, // "=" and ":" in one label definition
  UndefinedLabel,      // a reference to no label; Subject: the name, lower-cased and trimmed
  NoClosingDelimiter,  // a "[" without "]" or a "|" without "|"; Subject: the missing character
  UnclosedComment,     // a "//" never closed; Line: the line where it opened
};
struct AssemblyMessage {
  int Pass;
  std::int64_t Line;
  Text Message;
  std::int64_t Column = 0;  // of the "[" or "|" that a message is about, as in the source map; 0: the line
  AssemblyMessageKind Kind = AssemblyMessageKind::CodeExceedsMemory;
  Text Subject;
};
extern bool RecordAssemblyMessages;
extern std::vector<AssemblyMessage> AssemblyMessages;
extern int CurrentPass;
void ReportAssemblyError(AssemblyMessageKind kind, TextView message);
// The same, about the code at of CurrentLine (a "[" or "|"): kept with its
// column when it lies in CurrentLine.
void ReportAssemblyErrorAtCode(AssemblyMessageKind kind, TextView message, const char16_t* at, TextView subject = {});

// Facts about the source for tools that point at its lines, kept only
// while RecordSourceFacts is set; with it off nothing is recorded. What is
// kept grows with the memory, the labels and the findings, not with the
// number of lines:
//   ConstantFacts  - every "name: value" definition, in pass 0, in order:
//                    its line, its entry in LabelTable and its value text
//                    (trimmed);
//   ForwardConstantReferences - in pass 1, each label reference whose
//                    name's first entry is a constant defined on a later
//                    line: its line and that entry;
//   CellSources    - the source map: for each cell, where the last line
//                    that filled it in pass 1 filled it (a code line, or a
//                    "name = value" definition); all of Memory's size from
//                    the start of pass 1;
//   CodeOutsideMemory - in pass 1, each code line that placed a cell
//                    outside 0 to MemorySize - 1: its line, and its cells
//                    First to End - 1 as PC counted them, before any
//                    reduction into memory (First is LineStartPC, End the
//                    PC after the line);
//   BareDefinitionValues - in pass 0, each definition ("name = value" or
//                    "name: value") whose value is neither bracketed nor
//                    one character other than a digit: a digit, or more
//                    than one character, of which only the first counts;
//   BracketNumbers - in pass 1, each closed "[...]" of a code line whose body is
//                    not a plain decimal number (a sign, one to nine
//                    digits): its line, the column of its "[", its body and
//                    the cell it filled;
//   FirstLongComment - in pass 1, the first comment of code lines that ran
//                    on past its line: where its "//" opened it, and the
//                    line whose "//" closed it;
//   LastSourceLine - the last line of the source that is not blank;
//   SourceTokens   - in pass 1, every token of every line in source order
//                    (SourceToken below), for editors that colour a line
//                    by what each part of it is.
struct ConstantFact {
  std::int64_t Line;
  std::size_t Entry;
  Text Value;
};
struct ReferenceFact {
  std::int64_t Line;
  std::size_t Entry;
};
struct CodeFact {
  std::int64_t Line;
  std::int32_t First;
  std::int32_t End;
};
// Where a cell came from, in eight bytes, so that the map of machine32's
// million cells takes 8 MiB. Columns count from 1 in the line as read,
// before blanks are taken off its ends (a tab is one column, a CR none):
// the column of the cell's character, of the "[" or "|" of its token, or
// of the value of its definition. A line or column too large to keep is
// kept as the largest one that fits (lines past 4,294,967,295, columns
// past 2,147,483,647).
struct CellSource {
  std::uint32_t Line = 0;            // 0: no line filled the cell
  std::uint32_t Column : 31 = 0;
  std::uint32_t Definition : 1 = 0;  // filled by "name = value", not by a code line
};
static_assert(sizeof(CellSource) == 8);
// The entry for a cell filled from the current line at its column (from 1).
CellSource CurrentCellSource(std::int64_t column, bool definition);
struct DefinitionFact {
  std::int64_t Line;
  Text Name;      // as written, trimmed
  Text Value;     // trimmed, without a trailing comment
  bool Variable;  // "name = value"; else "name: value"
};
struct BracketFact {
  std::int64_t Line;
  std::int64_t Column;
  Text Body;
  std::int32_t Cell;
};
struct LongComment {
  std::int64_t OpenLine = 0;  // 0: none
  std::int64_t OpenColumn = 0;
  std::int64_t CloseLine = 0;
};
extern bool RecordSourceFacts;
extern std::vector<ConstantFact> ConstantFacts;
extern std::vector<ReferenceFact> ForwardConstantReferences;
extern std::vector<CellSource> CellSources;
extern std::vector<CodeFact> CodeOutsideMemory;
extern std::vector<DefinitionFact> BareDefinitionValues;
extern std::vector<BracketFact> BracketNumbers;
extern LongComment FirstLongComment;
extern std::int64_t LastSourceLine;

// From the source map: the first code line from line on (line itself when
// it placed code), and its first cell; false when no line from there on
// placed code (a breakpoint set on a line).
bool NextCodeLine(std::int64_t line, std::int64_t& codeLine, std::uint32_t& cell);

// A token of a line as the assembler read it. Lines and columns count as
// in the source map (CellSource), and are kept as large as they fit.
enum class TokenKind : std::uint8_t {
  Characters,       // a run of plain characters of a code line, one cell each
  Bracket,          // "[...]", one cell
  Reference,        // "|name|", one cell
  InlineLabel,      // "|$name|", no cell
  Comment,          // "//" up to the next "//" or the end of the line; in a
                    // directive, "//" to the end of the line
  SpaceMark,        // the final "$" of a code line that keeps its spaces
  Origin,           // "$100" (a lone "$" too)
  TextDirective,    // '$"text', up to a comment
  LabelDirective,   // "$name", up to "=", ":" or a comment
  DefinitionValue,  // the value of "name = value" (one cell) or "name: value"
};
inline constexpr std::uint32_t NoTokenEntry = 0xFFFFFFFFu;
struct SourceToken {
  std::uint32_t Line = 0;
  std::uint32_t Column = 0;      // of the token's first character
  std::uint32_t Length = 0;      // in columns
  TokenKind Kind = TokenKind::Characters;
  bool Unclosed = false;         // a "[" or "|" token without its closing character
  std::int32_t Cell = -1;        // the first cell it filled, reduced into memory; -1: none
  std::uint32_t NameColumn = 0;  // label tokens and directives: the name, trimmed,
  std::uint32_t NameLength = 0;  // without its "$"
  std::uint32_t Entry = NoTokenEntry;  // a definition's entry in LabelTable; the
                                       // entry a reference takes (none: undefined)
};
extern std::vector<SourceToken> SourceTokens;
// Records a token of CurrentLine, given as views into it: its whole span
// and, for a label token or directive, its name. A definition (an inline
// label or a label directive) takes the entry that pass 0 gave it: the
// definitions are counted in the order both passes meet them.
void RecordSourceToken(TokenKind kind, TextView span, std::int32_t cell, TextView name = {}, bool unclosed = false);

// --- listing ------------------------------------------------------------

// Writes the image and the text registers to path in the notation of the
// source language.
void WriteListing(TextView path);

// Puts every piece of assembler state back to its start-up value.
void ResetAssemblerState();

}  // namespace MACHINE_BUILD

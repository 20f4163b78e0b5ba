// What an editor (the language server, the page) knows about one source:
// every token of every line with the role of each cell it filled, the
// labels, and check's findings. Each build fills it from its own assembler
// (AnalyseForEditor, reached through the build's BuildInterface); the
// editors, which are compiled once, read it. Lines and columns count from 1 as the
// assembler's source map does: lines end at LF, a column is a byte of the
// line as read, and a CR takes none.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "analysis/Findings.h"

namespace analysis {

// The kind of a token, as the assembler read it (its TokenKind).
enum class EditorTokenKind : std::uint8_t {
  Character,        // one plain character of a code line: one cell
  Bracket,          // "[...]": one cell
  Reference,        // "|name|": one cell
  InlineLabel,      // "|$name|"
  Comment,
  SpaceMark,        // the final "$" of a code line that keeps its spaces
  Origin,           // "$100"
  TextDirective,    // '$"text'
  LabelDirective,   // "$name"
  DefinitionValue,  // the value of "name = value" (one cell) or "name: value"
};

// What the cell a token filled is in the image, as the machine would run
// it from cell 0 (and from the labels right after a reached "j" or "_",
// as dump follows it, jumps as assembled).
enum class CellRole : std::uint8_t {
  None,           // the token fills no cell
  Instruction,    // a reached cell whose character is an instruction
  Operand,        // an operand cell of a reached instruction
  NoInstruction,  // a reached cell whose character is no instruction
  Data,           // a cell that no instruction reaches
  Overwritten,    // a later line filled the cell again
};

inline constexpr std::uint32_t NoEditorLabel = 0xFFFFFFFFu;

struct EditorToken {
  std::uint32_t Line = 0;
  std::uint32_t Column = 0;
  std::uint32_t Length = 0;
  EditorTokenKind Kind = EditorTokenKind::Character;
  CellRole Role = CellRole::None;
  std::uint8_t OperandNumber = 0;   // Operand: 1 or 2
  bool Unclosed = false;            // "[" or "|" without its closing character
  std::int32_t Cell = -1;           // the cell it filled, or -1
  std::int32_t Value = 0;           // that cell's value in the image
  std::int32_t Instruction = -1;    // Operand: the cell of its instruction
  std::int32_t InstructionValue = 0;
  std::uint32_t NameColumn = 0;     // labels: the name, trimmed, without "$"
  std::uint32_t NameLength = 0;
  std::uint32_t Label = NoEditorLabel;  // definitions: the index in Labels
};

enum class EditorLabelKind : std::uint8_t { Position, Variable, Constant };

struct EditorLabel {
  std::string Name;      // lower-cased and trimmed, as the label table keeps it
  std::int64_t Value = 0;
  std::int64_t Line = 0;
  EditorLabelKind Kind = EditorLabelKind::Position;
  bool First = true;     // the first definition of its name, the one used
};

struct EditorAnalysis {
  int CellBits = 0;
  std::int64_t MemorySize = 0;
  std::vector<EditorToken> Tokens;      // in source order
  std::vector<EditorLabel> Labels;      // in the order of their definitions
  std::vector<Finding> Findings;        // sorted by line, each once
};

}  // namespace analysis

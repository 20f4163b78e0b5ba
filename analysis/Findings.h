// What check finds in a source, as data: each finding has a kind (a stable
// identifier), a severity, where it is (line and columns) and what it is
// about (a label, a cell), beside its text. check's report lines, the
// language server's diagnostics and the page's problems are all made from
// these fields; no front end reads a message to learn what it is about.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace analysis {

// One list drives the kinds, their identifiers and their severities.
//   X(Kind, "identifier", Severity)
#define MACHINE_FINDING_KINDS(X)                                                     \
  /* the assembler's own messages, in its words */                                   \
  X(CodeExceedsMemory, "code-exceeds-memory", Error)                                 \
  X(OverflowDetail, "overflow-detail", Error)                                        \
  X(BothDefinitionMarks, "both-definition-marks", Error)                             \
  X(UndefinedLabel, "undefined-label", Error)                                        \
  X(NoClosingDelimiter, "no-closing-delimiter", Error)                               \
  X(UnclosedComment, "unclosed-comment", Error)                                      \
  /* the source as a whole */                                                        \
  X(SourceUnreadable, "source-unreadable", Error)                                    \
  /* check's warnings: what assembles but is almost surely a mistake */              \
  X(LabelDefinedAgain, "label-defined-again", Warning)                               \
  X(CharacterConstantUsedEarly, "character-constant-used-early", Warning)            \
  X(CellsBeforeMemory, "cells-before-memory", Warning)                               \
  X(OperandsPastEnd, "operands-past-end", Warning)                                   \
  X(RunsPastEnd, "runs-past-end", Warning)                                           \
  X(BareDefinitionValue, "bare-definition-value", Warning)                           \
  X(BareOperand, "bare-operand", Warning)                                            \
  X(BracketNumber, "bracket-number", Warning)                                        \
  X(CommentRunsOn, "comment-runs-on", Warning)                                       \
  X(NoStop, "no-stop", Warning)

enum class Severity : std::uint8_t { Error, Warning };

enum class FindingKind : std::uint8_t {
#define MACHINE_FINDING_ENUM(kind, identifier, severity) kind,
  MACHINE_FINDING_KINDS(MACHINE_FINDING_ENUM)
#undef MACHINE_FINDING_ENUM
};

// "undefined-label", ...: the kind as editors and the page show it.
std::string_view FindingIdentifier(FindingKind kind);
Severity SeverityOf(FindingKind kind);

// Lines and columns count from 1 as the assembler's source map does: a
// column is a byte of the line as read (a CR takes none).
struct Finding {
  FindingKind Kind = FindingKind::SourceUnreadable;
  std::int64_t Line = 0;       // 0: the source as a whole
  std::int64_t Column = 0;     // of the first byte it is about; 0: the line as a whole
  std::int64_t EndColumn = 0;  // just past the last byte; equal to Column when none
  std::string Label;           // the label it is about (UTF-8, as reported), or empty
  std::int64_t Cell = -1;      // the cell it is about, or -1
  std::string Message;         // UTF-8, one line
  // A fix an editor can apply: the bytes FixColumn to FixEndColumn of the
  // line become Fix. None when FixColumn is 0.
  std::int64_t FixColumn = 0;
  std::int64_t FixEndColumn = 0;
  std::string Fix;

  Severity Level() const { return SeverityOf(Kind); }
  bool IsWarning() const { return Level() == Severity::Warning; }
};

}  // namespace analysis

// What the debug adapter (machine-tool dap, tool/Dap.cpp) and the debugger
// of each build (tool/DebugAdapter.cpp) tell each other, in types that belong to
// no build: the adapter speaks the protocol, the build's debugger drives
// the debugger engine (machine/Debugger.h) and puts what it finds into
// words.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tool {

enum class AdapterAction { Continue, Step, Back, ReverseContinue };

// Where a run stopped. Reason is the protocol's word ("entry",
// "breakpoint", "data breakpoint", "step", "pause") or says why in a few
// words (AdapterWaitsReason, AdapterInputEndedReason); Ended is set when
// the program is on its stop instruction; Text says why in a sentence.
struct AdapterStop {
  std::string Reason;
  std::string Text;
  bool Ended = false;
  bool WaitsForLine = false;  // on "\" with no console line: the next one the user types is the program's
  std::int64_t Line = 0;    // the source line that placed the cell at PC; 0 for none
  std::int64_t Column = 0;  // of the cell's character in that line
  std::string Frame;        // "12 <loop>: ! 4 <loop>": PC and its instruction
  bool Running = false;     // a run in slices has done its steps and goes on
  std::int32_t PauseMs = 0; // Running: the program asked for this pause first
};

inline constexpr const char* AdapterWaitsReason = "the program waits for input";
inline constexpr const char* AdapterInputEndedReason = "the program's input has ended";

// A variable of a scope: its name, its value in words, the memory cell it
// stands for (a label's cell; -1 for registers and texts), and the
// expression that evaluates to it (AdapterEvaluate).
struct AdapterVariable {
  std::string Name;
  std::string Value;
  std::int64_t Cell = -1;
  std::string Expression;
};

// The scopes of the one frame; Expression stands for none, where a name is
// an expression of AdapterEvaluate.
enum class AdapterScope { Expression = 0, Registers = 1, Texts = 2, Labels = 3 };

// The expressions the adapter evaluates (for the editor's hover, Watch
// panel and Debug Console) and sets:
//   NAME          a label: "M[16] = 3" (its cell), or "5 (a constant)";
//                 in the Watch panel and the console, when no label has
//                 the name: a register A, B, C, PC or a text register
//                 primary, secondary (case ignored); on hover labels only,
//                 as a bare letter in the source is an instruction
//   $a $b $c $pc  a register: "84 'T'", PC "12 <loop>"
//   $primary $secondary
//                 a text register: "\"Hello\""
//   M[N] M[NAME]  the cell N, or the cell a label's value names: "84 'T'"
// A value set is a number the cells of the build hold, or a character in
// single quotes; after "=" when the text holds one (so that the shown
// "M[16] = 3" can be edited into "M[16] = 5"); PC takes a cell number or a
// label.

}  // namespace tool

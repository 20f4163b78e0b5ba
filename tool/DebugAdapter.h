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
// "breakpoint", "data breakpoint", "step", "pause"); Ended is set when the
// program is on its stop instruction; Text says why in a sentence.
struct AdapterStop {
  std::string Reason;
  std::string Text;
  bool Ended = false;
  std::int64_t Line = 0;    // the source line that placed the cell at PC; 0 for none
  std::int64_t Column = 0;  // of the cell's character in that line
  std::string Frame;        // "12 <loop>: ! 4 <loop>": PC and its instruction
  bool Running = false;     // a run in slices has done its steps and goes on
  std::int32_t PauseMs = 0; // Running: the program asked for this pause first
};

// A variable of a scope: its name, its value in words, and the memory cell
// it stands for (a label's cell; -1 for registers and texts).
struct AdapterVariable {
  std::string Name;
  std::string Value;
  std::int64_t Cell = -1;
};

// The scopes of the one frame.
enum class AdapterScope { Registers = 1, Texts = 2, Labels = 3 };

}  // namespace tool

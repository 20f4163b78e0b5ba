// The command line of machine-tool, as parsed by its main, and the entries
// every build offers the tool.
//
// The tool hosts every build of the machine in one process: the code of
// each build is compiled into that build's namespace (tool_<build>), and
// the main and the protocol servers, which are compiled once, reach each
// build through its table (analysis/BuildInterface.h), whose Tool entries
// are below.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

enum class ToolCommand { Check, Run, Trace, Dump, Debug };

struct ToolOptions {
  ToolCommand Command = ToolCommand::Run;
  int Bits = 16;                    // --bits: the CellBits of the build to use
  std::int64_t Steps = -1;          // --steps: the trace's step limit, -1 for none
  bool Writes = false;              // --writes: the trace shows the cells each step changed
  std::string Input;                // --input: debug's program console input, or empty
  std::string Commands;             // --commands: debug's first commands, or empty
  std::vector<std::string> Files;   // the source files, as given
};

// Exit statuses of the tool besides 0 and the stream failures' 255.
inline constexpr int ToolStatusErrors = 1;      // check: a source has errors; a source cannot be read
inline constexpr int ToolStatusUsage = 2;       // a bad command line
inline constexpr int ToolStatusStepLimit = 3;   // trace: --steps reached before the stop

namespace tool {
struct AdapterStop;
struct AdapterVariable;
enum class AdapterAction;
enum class AdapterScope;
}

// What each build offers machine-tool beside the shared analysis: the
// command run with that build, and the debugger that the debug adapter
// drives (tool/DebugAdapter.h, tool/DebugAdapter.cpp). Reached through the build's
// table (analysis/BuildInterface.h: FindBuild(bits)->Tool).
struct ToolEntries {
  int (*RunCommand)(const ToolOptions& options);
  // typed: the program's console input is input, then the lines the user
  // types (AdapterFeedLine); else input alone, after which it ends.
  bool (*AdapterLaunch)(const std::string& source, const std::string& input, bool typed, std::string& error);
  // The line each breakpoint was placed on (the next line with code from
  // the one asked for), 0 where none could be.
  std::vector<std::int64_t> (*AdapterSetBreakpoints)(const std::vector<std::int64_t>& lines);
  // The watches, numbered from 1 in the order given (-1 for an entry that
  // is no cell); whether each was set.
  std::vector<bool> (*AdapterSetWatches)(const std::vector<std::int64_t>& cells);
  void (*AdapterRun)(tool::AdapterAction action, std::uint64_t steps, bool continuing, tool::AdapterStop& stop);
  void (*AdapterWhere)(tool::AdapterStop& stop);
  std::vector<tool::AdapterVariable> (*AdapterVariables)(tool::AdapterScope scope);
  std::string (*AdapterOutput)();
  // A line the user typed for the program (its end added).
  void (*AdapterFeedLine)(const std::string& line);
  // An expression's value in words, or (false) why it has none.
  bool (*AdapterEvaluate)(const std::string& expression, bool hover, std::string& result);
  // Sets a variable of scope, or the place an expression names (scope
  // Expression), recorded so that going back undoes it: its new value in
  // words, or (false) why it cannot be set.
  bool (*AdapterSetValue)(tool::AdapterScope scope, const std::string& name, const std::string& value,
                          std::string& result);
};

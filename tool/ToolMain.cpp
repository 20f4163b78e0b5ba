// machine-tool: check, run, trace and dump for every build in one process.
//
// The builds are those this executable was linked with
// (analysis/BuildInterface.h), and --bits picks the build whose CellBits it
// names.
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "analysis/BuildInterface.h"
#include "services/Platform.h"
#include "tool/ToolOptions.h"
#include "tool/ToolOutput.h"
#ifdef MACHINE_LSP
#include "tool/Dap.h"
#include "tool/Lsp.h"
#endif

using namespace tool;

namespace {

// The range test comes before the cast because narrowing could turn a wrong number into a valid
// one: 4294967312 is 2^32 + 16 and would typically become 16 as an int. FindBuild then decides
// whether a build of that width was linked in.
bool IsBuildBits(std::int64_t bits) {
  return bits >= 1 && bits <= 64 && analysis::FindBuild(static_cast<int>(bits)) != nullptr;
}

// Leaves the build-independent part of the tool: the call through the build's table lands in that
// build's RunToolCommand, which creates the memory and picks the command. ToolMain has already
// tested the width, so the null case only guards other callers.
int RunWithBuild(const ToolOptions& options) {
  const analysis::BuildInterface* build = analysis::FindBuild(options.Bits);
  return build != nullptr ? build->Tool->RunCommand(options) : ToolStatusUsage;
}

// "8, 16 or 32" and "machine8, machine16 or machine32".
std::string BuildList(bool names) {
  std::string list;
  const auto builds = analysis::Builds();
  for (std::size_t i = 0; i < builds.size(); ++i) {
    // The separator is written before each entry but the first, and the last one gets " or ". With
    // three builds, i = 1 adds ", " and i = 2 adds " or "; with two, i = 1 is already the last,
    // giving "8 or 16".
    if (i > 0) list += i + 1 == builds.size() ? " or " : ", ";
    list += names ? std::string(builds[i]->Name) : std::to_string(builds[i]->CellBits);
  }
  return list;
}

// Shared by all the help texts that list --bits, so the widths they show follow the builds linked
// in. The default of 16 is fixed text and has to agree with ProtocolMain and ToolOptions. The
// result ends in a newline, so callers go on with a new line directly.
std::string BitsOptionHelp() {
  return Join({"  --bits N      the build, by its cell width: ", BuildList(false), "\n                (",
               BuildList(true), "); default 16\n"});
}

// The general help, also shown when help is asked for an unknown command. The exit statuses listed
// here are a promise to scripts, so a change to a ToolStatus value must be carried over to this
// text and to the texts of the commands.
std::string ToolHelp() {
  return Join({"Usage: machine-tool COMMAND [--bits N] [OPTIONS] FILE...\n"
         "\n"
         "A companion for programs of the machine: the assembler and the machine of\n"
         "every build, ", BuildList(true), ", in one program.\n"
         "\n"
         "Commands:\n"
         "  check FILE...  report every assembler message and likely mistake as\n"
         "                 FILE:LINE: error|warning: MESSAGE\n"
         "  run FILE       run as the program of the build does, without the final prompt\n"
         "  trace FILE     run, with one line per executed instruction on standard error\n"
         "  dump FILE      print the assembled image as instructions, with its labels\n"
         "  debug FILE     run under an interactive debugger: breakpoints, watches,\n"
         "                 stepping forward and backward\n"
         "  lsp            a language server for editors, on standard input and output\n"
         "  dap            a debug adapter for editors, on standard input and output\n"
         "  version        print the version of machine-tool and the programs\n"
         "\n"
         "Options:\n", BitsOptionHelp(),
         "  -h, --help    show help; 'machine-tool COMMAND --help' for one command\n"
         "  --version     show the version of machine-tool and the programs\n"
         "  --            the arguments after it are files\n"
         "\n"
         "Exit status: 0 done; 1 errors found (check) or a source that cannot be read;\n"
         "2 a bad command line; 3 trace stopped by --steps; 255 a stream failure.\n"});
}

std::string CommandHelp(ToolCommand command) {
  switch (command) {
    case ToolCommand::Check:
      return Join({"Usage: machine-tool check [--bits N] FILE...\n"
             "\n"
             "Assembles each file and prints one line per finding, sorted by line:\n"
             "  FILE:LINE: error: MESSAGE     a message of the assembler, in its own words,\n"
             "                                at the line where it arose (an unclosed comment\n"
             "                                at the line that opened it); once, though the\n"
             "                                program prints some in both passes\n"
             "  FILE:LINE: warning: MESSAGE   what assembles silently but is almost surely a\n"
             "                                mistake: a label defined twice; a reference to\n"
             "                                a label defined only further down by\n"
             "                                'name: value' with a bare character; code that\n"
             "                                runs past the end of memory (cells placed\n"
             "                                before its start, operands past its last cell,\n"
             "                                execution that nothing stops before the last\n"
             "                                cell, following jumps as assembled); a\n"
             "                                definition value of which only its first\n"
             "                                character counts, or that is a bare digit;\n"
             "                                a program without any stop instruction\n"
             "  FILE: error: cannot open source file: REASON\n"
             "Prints nothing for a clean file. Nothing is written or run.\n"
             "\n"
             "Options:\n", BitsOptionHelp(),
             "\n"
             "Exit status: 0 no errors (warnings allowed); 1 an error in any file;\n"
             "2 a bad command line.\n"});
    // Status 1 is RunCommand's early return when AssembleProgram fails. A run that reaches its
    // stop instruction ends in EndProcess and does not come back through main.
    case ToolCommand::Run:
      return Join({"Usage: machine-tool run [--bits N] FILE\n"
             "\n"
             "Assembles FILE, writes the listing piled.txt and runs the program exactly as\n"
             "the program of the build does (\"Reading code..\", the assembler's messages,\n"
             "\"Executing.\", an empty line, the program's output, an empty line), but ends\n"
             "after the stop instruction without the final prompt.\n"
             "\n"
             "Options:\n", BitsOptionHelp(),
             "\n"
             "Exit status: 0 the program stopped; 1 FILE cannot be read; 2 a bad command\n"
             "line; 255 a stream failure (\"Error reading from stream\" or \"Error writing\n"
             "to stream\" on standard error).\n"});
    // Repeats by hand what TraceCommand prints: the headings, the 'stepped over:' text, the labels
    // before the written cells, and the line for --steps. Change both together.
    case ToolCommand::Trace:
      return Join({"Usage: machine-tool trace [--bits N] [--steps K] [--writes] FILE\n"
             "\n"
             "Runs FILE as 'run' does and writes to standard error a heading and one line\n"
             "per executed instruction:\n"
             "    step     PC  line  instruction              A      B      C\n"
             "       1      0     1  4 1                      1      0      0\n"
             "       3      4     3  s                        1      3      0  <loop>\n"
             "       7      8     3  stepped over: 0          2      3      0\n"
             "       9     10     4  i 20                     2      3      0  M[20] 0 -> 1\n"
             "the step number, the PC of the instruction, the source line that placed its\n"
             "cell, its character and the values of its operand cells (or 'stepped over:'\n"
             "and the value of a cell that is no instruction), the registers A, B and C\n"
             "after it, and the labels that name its PC.\n"
             "\n"
             "Options:\n", BitsOptionHelp(),
             "  --steps K     stop after K steps with the line\n"
             "                'stopped after K steps (--steps K); next PC P'\n"
             "  --writes      add the cells each step changed, as M[cell] old -> new\n"
             "\n"
             "Exit status: as 'run', and 3 when --steps stopped the run.\n"});
    case ToolCommand::Debug:
      return Join({"Usage: machine-tool debug [--bits N] [--input FILE] [--commands FILE] FILE\n"
             "\n"
             "Assembles FILE (reporting the assembler's messages as 'check' does, writing\n"
             "no listing) and runs it under a debugger with the prompt '(debug) ': set\n"
             "breakpoints on labels, lines and cells, watch cells, step and continue,\n"
             "and go back step by step or to the previous breakpoint or watch. Every stop\n"
             "shows the instruction at PC as 'dump' decodes it, the registers and the\n"
             "source line. The program's output goes to standard output; it reads its\n"
             "console lines from the terminal, after its own '>' prompt. 'help' at the\n"
             "prompt lists the commands.\n"
             "\n"
             "Options:\n", BitsOptionHelp(),
             "  --input FILE     the program's console lines come from FILE\n"
             "  --commands FILE  the first debugger commands come from FILE, each shown\n"
             "                   after the prompt; then standard input\n"
             "\n"
             "Exit status: 0 after 'quit' or the end of the commands; 1 FILE, the input or\n"
             "the command file cannot be read; 2 a bad command line.\n"});
    // The sample is consistent in itself and should stay so: 'j' at 13 has its operand in cell 14,
    // so the next line starts at 15, and zeros from 17 to 65535 are 65535 - 17 + 1 = 65519 cells.
    case ToolCommand::Dump:
      return Join({"Usage: machine-tool dump [--bits N] FILE\n"
             "\n"
             "Assembles FILE and prints the image from cell 0 as the machine decodes it:\n"
             "  address  value  line  instruction\n"
             "  loop:                                    a label of the next address\n"
             "        4    115     5  s                  an instruction, at its address, with\n"
             "        8     33     6  ! 4 <loop>         its value, its source line and its\n"
             "                                           operand values; an address or\n"
             "                                           target a label names\n"
             "  back: (operand cell 14)                  a label on an operand cell\n"
             "       13    106     8  j 0\n"
             "       15     84    10  data 'T'           a cell no instruction reaches\n"
             "       16      0        --                 a reached cell of no instruction\n"
             "       17      0        (zeros to 65535: 65519 cells)\n"
             "Instructions are those reached from cell 0 as the machine would run it,\n"
             "following jumps as assembled, and from labels right after a reached 'j' or\n"
             "'_' (code reached through a rewritten jump); every other cell is data. An\n"
             "instruction's operand cells are shown on its line, and the next line starts\n"
             "after them. Runs of zeros fold into one line. Constants ('name: value') are\n"
             "not shown; a name defined twice is shown where its first definition puts it.\n"
             "The assembler's messages go to standard error as 'check' prints them; no\n"
             "listing is written.\n"
             "\n"
             "Options:\n", BitsOptionHelp(),
             "\n"
             "Exit status: 0 dumped; 1 FILE cannot be read; 2 a bad command line.\n"});
  }
  // Reached only for a value that no case names. The switch has no default, so a compiler can warn
  // when a new command lacks its help.
  return "";
}

// The one place that spells the command words for parsing: ParseCommand compares against these
// names, and ToolMain builds the prefix of its messages from them.
const char* CommandName(ToolCommand command) {
  switch (command) {
    case ToolCommand::Check: return "check";
    case ToolCommand::Run: return "run";
    case ToolCommand::Trace: return "trace";
    case ToolCommand::Dump: return "dump";
    case ToolCommand::Debug: return "debug";
  }
  return "";
}

// The match is exact and case-sensitive, and command is left untouched when nothing matches. lsp
// and dap are not ToolCommand values, so they are refused here and must be handled before.
bool ParseCommand(std::string_view word, ToolCommand& command) {
  // A new command has to be added to this list as well as to CommandName, or its word stays
  // unknown.
  for (const ToolCommand candidate : {ToolCommand::Check, ToolCommand::Run, ToolCommand::Trace, ToolCommand::Dump,
                                         ToolCommand::Debug}) {
    if (word == CommandName(candidate)) {
      command = candidate;
      return true;
    }
  }
  return false;
}

// Returns the status so that a caller can report and leave in one statement. With who and
// helpCommand both "machine-tool run", a missing file prints "machine-tool run: no FILE given" and
// then "Try 'machine-tool run --help'."
int UsageError(const std::string& who, const std::string& message, const std::string& helpCommand) {
  WriteToolError(Join({who, ": ", message, "\nTry '", helpCommand, " --help'.\n"}));
  FlushToolError();
  return ToolStatusUsage;
}

// A whole decimal number without sign, at most max.
bool ParseCount(std::string_view text, std::int64_t max, std::int64_t& value) {
  // At most 18 digits keep the arithmetic below within std::int64_t, since 999999999999999999 is
  // under its maximum of about 9.2 * 10^18. Leading zeros count towards the 18.
  if (text.empty() || text.size() > 18) return false;
  // From here on value is overwritten even if the result is false: "12x" leaves 12 in it, and "65"
  // with max 64 leaves 65. Callers may use it only after true.
  value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
  }
  return value <= max;
}

std::string LspHelp() {
  return Join({"Usage: machine-tool lsp [--bits N]\n"
               "\n"
               "A language server (the Language Server Protocol, JSON-RPC with Content-Length\n"
               "headers) on standard input and output, for editors: every check finding as\n"
               "a diagnostic while the file is edited, the role of each cell (instruction,\n"
               "operand, label, number, directive, comment) as semantic tokens, hover,\n"
               "go to definition, references and rename of labels, and the labels as\n"
               "document symbols. The setting \"bits\" (initialization options, or the\n"
               "\"machine\" section of the configuration) picks the build as --bits does.\n"
               "\n"
               "Options:\n", BitsOptionHelp(),
               "  --stdio       standard input and output (the only way; taken for editors\n"
               "                that pass it)\n"
               "\n"
               "Exit status: 0 after 'shutdown' and 'exit'; 1 when the input ended or 'exit'\n"
               "came without 'shutdown'; 2 a bad command line.\n"});
}

std::string DapHelp() {
  return Join({"Usage: machine-tool dap [--bits N]\n"
               "\n"
               "A debug adapter (the Debug Adapter Protocol, Content-Length headers) on\n"
               "standard input and output, for editors: launch a program with its console\n"
               "input (\"program\", \"input\", \"stopOnEntry\", \"bits\"), breakpoints on source\n"
               "lines, watches on the cells of labels (data breakpoints), continue, step,\n"
               "step back and reverse continue, one frame (the instruction at PC and its\n"
               "source line), the registers, both text registers and the labels as\n"
               "variables, and the program's output as output events. It drives the same\n"
               "debugger as 'machine-tool debug'.\n"
               "\n"
               "Options:\n", BitsOptionHelp(),
               "\n"
               "Exit status: 0 after 'disconnect' or the end of the input; 2 a bad command\n"
               "line.\n"});
}

// machine-tool lsp|dap [--bits N] [--stdio]
int ProtocolMain(int argc, char** argv, std::string_view name) {
  // ToolMain calls this only with "lsp" or "dap", so whatever is not dap is lsp.
  const bool adapter = name == "dap";
  const std::string who = Join({"machine-tool ", name});
  [[maybe_unused]] int bits = 16;  // read only when the servers are built (MACHINE_LSP)
  // Starts at 2 because argv[1] is the protocol's name. Arguments are taken from left to right, so
  // an error before --help is reported instead of the help, and of several --bits the last one
  // counts.
  for (int i = 2; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      WriteToolOutput(adapter ? DapHelp() : LspHelp());
      FlushToolOutput();
      return 0;
    }
    if (arg == "--stdio") continue;
    std::string_view value;
    // Both spellings end up in value. The prefix "--bits=" is seven characters long; with nothing
    // after it value is empty, which ParseCount refuses.
    if (arg.starts_with("--bits=")) {
      value = arg.substr(7);
    } else if (arg == "--bits") {
      // The bound is tested before argv is read, and ++i consumes the value so that the loop does
      // not take it for an argument of its own.
      if (i + 1 >= argc) return UsageError(who, "option '--bits' needs a value", who);
      value = argv[++i];
    } else {
      // The servers get their programs over the protocol, so a file name is an error here, with
      // its own message to tell it from a misspelt option.
      return UsageError(who, arg.starts_with("-") ? Join({"unknown option '", arg, "'"})
                                                   : Join({"takes no FILE (given '", arg, "')"}), who);
    }
    std::int64_t number = 0;
    // Stays false both for text that is no number and for a number without a build, so the two
    // share one message that lists the valid widths.
    bool found = false;
    if (ParseCount(value, 64, number)) {
      found = IsBuildBits(number);
    }
    if (!found) return UsageError(who, Join({"--bits ", value, ": the cell width must be ", BuildList(false)}), who);
    bits = static_cast<int>(number);
  }
#ifdef MACHINE_LSP
  // The arguments have been checked by now in either configuration, so --help and errors in the
  // options behave the same whether or not the servers were compiled in.
  return adapter ? tool::DebugAdapterCommand(bits) : tool::LanguageServerCommand(bits);
#else
  WriteToolError(Join({who, ": this machine-tool was built without the language server and the debug adapter "
                 "(nlohmann-json3-dev was not found when it was configured)\n"}));
  FlushToolError();
  return ToolStatusUsage;
#endif
}

int ToolMain(int argc, char** argv) {
  // Calling the tool without a command is an error, so the short usage goes to standard error with
  // the usage status, whereas help that was asked for goes to standard output with status 0.
  if (argc < 2) {
    WriteToolError("Usage: machine-tool COMMAND [--bits N] [OPTIONS] FILE...\n"
                   "Commands: check, run, trace, dump, debug, version. Try 'machine-tool --help'.\n");
    FlushToolError();
    return ToolStatusUsage;
  }
  const std::string_view first = argv[1];
  if (first == "--version" || first == "version") {
    WriteToolOutput(Join({"machine-tool ", MACHINE_VERSION, "\n"}));
    FlushToolOutput();
    return 0;
  }
  // Must come before ParseCommand, which does not know these two words and would lead to "unknown
  // command".
  if (first == "lsp" || first == "dap") return ProtocolMain(argc, argv, first);
  // "help trace" and "--help trace" show the help of trace. A missing or unknown second word falls
  // through to the general help and still returns 0.
  if (first == "--help" || first == "-h" || first == "help") {
    ToolCommand command{};
    if (argc > 2 && std::string_view(argv[2]) == "lsp") {
      WriteToolOutput(LspHelp());
    } else if (argc > 2 && std::string_view(argv[2]) == "dap") {
      WriteToolOutput(DapHelp());
    } else if (argc > 2 && ParseCommand(argv[2], command)) {
      WriteToolOutput(CommandHelp(command));
    } else {
      WriteToolOutput(ToolHelp());
    }
    FlushToolOutput();
    return 0;
  }

  ToolOptions options;
  // A first word with a dash gets its own message, because "--bits 8 run FILE" is a natural slip:
  // options are accepted only after the command.
  if (!ParseCommand(first, options.Command)) {
    const std::string message =
        first.starts_with("-")
            ? Join({"unknown option '", first, "' (the command comes first: check, run, trace, dump or debug)"})
            : Join({"unknown command '", first, "' (commands: check, run, trace, dump, debug, version)"});
    return UsageError("machine-tool", message, "machine-tool");
  }
  const std::string who = std::string("machine-tool ") + CommandName(options.Command);

  // Set by "--" and never cleared: in "run -- --bits", the last word is a file name.
  bool filesOnly = false;
  for (int i = 2; i < argc; ++i) {
    const std::string_view arg = argv[i];
    // A lone "-" counts as a file name, not as an option. Files and options may be mixed in any
    // order, since files are only collected here and counted after the loop.
    if (filesOnly || arg == "-" || !arg.starts_with("-")) {
      options.Files.emplace_back(arg);
      continue;
    }
    if (arg == "--") {
      filesOnly = true;
      continue;
    }
    // Help ends the parse at once with status 0, even if no FILE was given, but only if the
    // arguments before it were accepted.
    if (arg == "--help" || arg == "-h") {
      WriteToolOutput(CommandHelp(options.Command));
      FlushToolOutput();
      return 0;
    }
    // --name VALUE or --name=VALUE
    std::string_view name = arg;
    std::string_view value;
    bool hasValue = false;
    // Cuts at the first '=', so a value may contain more of them: "--input=a=b" gives the name
    // "--input" and the value "a=b". hasValue is kept apart from value to tell "--steps=" with an
    // empty value from "--steps" with its value in the next argument.
    if (const std::size_t equals = arg.find('='); equals != std::string_view::npos) {
      name = arg.substr(0, equals);
      value = arg.substr(equals + 1);
      hasValue = true;
    }
    const bool traceOption = name == "--steps" || name == "--writes";
    const bool debugOption = name == "--input" || name == "--commands";
    // An option is known only together with its command. The two flags above are computed for
    // every command so that "run --steps 5" can be answered with "(an option of trace)" instead of
    // a bare refusal.
    const bool known = name == "--bits" || (traceOption && options.Command == ToolCommand::Trace) ||
                       (debugOption && options.Command == ToolCommand::Debug);
    if (!known) {
      return UsageError(who, Join({"unknown option '", name,
                                   traceOption ? "' (an option of trace)" : debugOption ? "' (an option of debug)" : "'"}),
                        who);
    }
    // Handled before the value is fetched, because --writes has none and would otherwise swallow
    // the next argument, often the FILE itself.
    if (name == "--writes") {
      if (hasValue) return UsageError(who, "option '--writes' takes no value", who);
      options.Writes = true;
      continue;
    }
    // The next argument is taken as the value whatever it looks like, even if it starts with a
    // dash.
    if (!hasValue) {
      if (i + 1 >= argc) return UsageError(who, Join({"option '", name, "' needs a value"}), who);
      value = argv[++i];
    }
    // From here on the command is debug, since known was tested above. The conditional picks the
    // member to assign, and a repeated option replaces the earlier file name.
    if (debugOption) {
      if (value.empty()) return UsageError(who, Join({"option '", name, "' needs a file name"}), who);
      (name == "--input" ? options.Input : options.Commands) = value;
      continue;
    }
    // Only --bits and --steps get this far; both need a number.
    std::int64_t number = 0;
    if (name == "--bits") {
      bool found = false;
      if (ParseCount(value, 64, number)) {
        found = IsBuildBits(number);
      }
      if (!found) {
        return UsageError(who, Join({"--bits ", value, ": the cell width must be ", BuildList(false)}), who);
      }
      options.Bits = static_cast<int>(number);
    } else {
      // The limit is 922337203685477580, so the largest 18-digit numbers are refused too, and
      // trace can count one step past the limit without overflow. "--steps 0" is valid: trace then
      // stops before its first instruction. ParseCount takes no sign, so a negative count, which
      // trace treats as no limit, cannot be given here.
      if (!ParseCount(value, INT64_MAX / 10, number)) {
        return UsageError(who, Join({"--steps ", value, ": the number of steps must be a whole number, 0 or more"}),
                          who);
      }
      options.Steps = number;
    }
  }

  if (options.Files.empty()) {
    return UsageError(who, "no FILE given", who);
  }
  // Only check goes through a list of files. The others work on one, as run and trace do with
  // Files.front(), so further names are refused rather than ignored.
  if (options.Command != ToolCommand::Check && options.Files.size() > 1) {
    return UsageError(who, Join({"one FILE only (given ", std::to_string(options.Files.size()), ")"}), who);
  }
  // A width given with --bits was tested in the loop. This catches the default of ToolOptions when
  // the executable was linked without that build.
  if (!IsBuildBits(options.Bits)) return UsageError(who, Join({"no build has cells of ", std::to_string(options.Bits), " bits"}), who);
  // For run, and for trace that reaches a stop instruction, this call does not return, because
  // they finish in EndProcess. Work needed at the end of such a run cannot be placed after it.
  return RunWithBuild(options);
}

}  // namespace

int main(int argc, char** argv) {
  // Has to run before ToolMain, which reads its words and file names only from the argv returned
  // here.
  argv = ProgramArguments(argc, argv);
  return ToolMain(argc, argv);
}

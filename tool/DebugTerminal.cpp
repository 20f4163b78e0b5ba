// debug: the debugger on the terminal, a command language over the debug
// session (tool/DebugSession.h) with the habits people bring from other
// debuggers: a command word may be any unique beginning of its name, an
// empty line runs step, next, continue, back, reverse-continue or list
// again (list showing the lines that follow), and on a terminal the line
// is edited and the lines typed before come back with the arrow keys
// (tool/LineEditor.h).
//
// The program runs on the console as it would in the programs: its output
// goes to standard output between the debugger's own lines, and it reads
// its console lines from the terminal (with its own ">" prompt) or from the
// file --input names, each shown after the prompt as a terminal shows a
// typed line. The debugger's prompt is "(debug) ". Its commands come from
// the file --commands names first, each echoed after the prompt so that a
// session reads as it was typed, then from standard input; the end of both
// ends the session. Typed text that the debugger shows again (an echoed
// line, a word it does not know) has its control characters escaped.
#include <algorithm>
#include <array>

#include "assembler/Assembler.h"
#include "machine/Execute.h"
#include "services/Console.h"
#include "services/Files.h"
#include "services/Platform.h"
#include "tool/DebugSession.h"
#include "tool/LineEditor.h"
#include "tool/ToolCommands.h"

using namespace tool;

namespace MACHINE_BUILD {
namespace {

constexpr std::uint64_t Unlimited = ~std::uint64_t{0};
constexpr std::string_view Prompt = "(debug) ";

// What the terminal keeps beside the session.
struct TerminalState {
  FileRef Commands;                 // --commands, until its end
  std::string InputPath;            // --input, or empty
  std::string InputBytes;           // the --input file, read at each start
  std::size_t InputStart = 0;       // its next line
  ByteBuffer StandardInputBuffer;   // standard input, read by the debugger
  std::size_t StandardInputStart = 0;
  bool Editing = false;             // lines are read through the line editor
  std::string Repeat;               // what an empty line runs, or empty
  std::int64_t NextListLine = 0;    // where a bare list goes on; 0: around PC
};
TerminalState Terminal;

void Write(std::string_view text) { WriteToolOutput(text); }

// text without the blanks (spaces and tabs) at its ends.
std::string_view TrimBytes(std::string_view text) {
  const std::size_t first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// The first word of text (up to a blank), and in rest what follows it,
// trimmed.
std::string_view FirstWord(std::string_view text, std::string_view& rest) {
  const std::size_t blank = text.find_first_of(" \t");
  rest = blank == std::string_view::npos ? std::string_view() : TrimBytes(text.substr(blank + 1));
  return text.substr(0, blank);
}

// A whole number of at least 1, or 1 when text is empty.
bool ParseRepeat(std::string_view text, std::uint64_t& count, std::string& error) {
  if (text.empty()) {
    count = 1;
    return true;
  }
  if (!AllDigits(text) || std::stoll(std::string(text)) == 0) {
    error = Join({"'", ShownInput(text), "' is not a count (a whole number from 1)"});
    return false;
  }
  count = static_cast<std::uint64_t>(std::stoll(std::string(text)));
  return true;
}

// --- the program's console input ----------------------------------------------

enum class TerminalRead { Line, Ended, Interrupted };

// The next line from standard input (commands, and the program's lines
// when it has no --input), through a buffer of the debugger's own. An
// interruptible read gives up when Ctrl-C comes before the line; a line
// typed on a terminal only reaches the debugger whole, so nothing of it is
// lost then.
TerminalRead ReadStandardInputLine(std::string& line, bool interruptible) {
  line.clear();
  ByteBuffer& buffer = Terminal.StandardInputBuffer;
  for (;;) {
    if (Terminal.StandardInputStart == buffer.size()) {
      while (interruptible && SystemWaitReadable(StandardInput, -1) < 0) {
        if (line.empty()) return TerminalRead::Interrupted;
        TakeInterrupt();
      }
      buffer.resize(4096);
      const std::ptrdiff_t got = ConsoleRead(StandardInput, buffer.data(), buffer.size());
      buffer.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
      Terminal.StandardInputStart = 0;
      if (got <= 0) return line.empty() ? TerminalRead::Ended : TerminalRead::Line;
    }
    const char byte = static_cast<char>(buffer[Terminal.StandardInputStart++]);
    if (byte == '\n') return TerminalRead::Line;
    if (byte != '\r') line += byte;
  }
}

// The next line of the --input file with the byte that ended it (LF, or a
// zero byte, which ends a console line too; none at the file's end). False
// when the file has no more.
bool NextInputFileLine(std::string& line) {
  const std::string& bytes = Terminal.InputBytes;
  if (Terminal.InputStart >= bytes.size()) return false;
  std::size_t end = Terminal.InputStart;
  while (end < bytes.size() && bytes[end] != '\n' && bytes[end] != '\0') ++end;
  end = std::min(end + 1, bytes.size());
  line = bytes.substr(Terminal.InputStart, end - Terminal.InputStart);
  Terminal.InputStart = end;
  return true;
}

// A line from --input, after the program's prompt, as a terminal shows a
// typed line: the line's text and its end.
void EchoInputLine(std::string_view line) {
  std::string shown;
  for (const char byte : line) {
    if (byte == '\n' || byte == '\0') break;
    if (byte != '\r') shown += byte;
  }
  Write(Join({ShownInput(shown), "\n"}));
  FlushToolOutput();
  ConsoleLineLeftOpen();  // the echo ended the prompt's line
}

// Console input of the program: handed to the console line by line as it
// asks (RunOnTerminal), from the --input file when there is one, else
// from standard input, through the same buffer as the commands, so that
// the two keep their order and Ctrl-C can end the wait. False when the
// --input file cannot be read.
bool OpenProgramInput() {
  FeedConsoleInput("");
  if (Terminal.InputPath.empty()) return true;
  std::int64_t size = 0;
  const SystemFile input = SystemOpenRead(Terminal.InputPath, size);
  if (input == NoSystemFile) return false;
  Terminal.InputBytes.clear();
  Terminal.InputStart = 0;
  char chunk[4096];
  for (;;) {
    const std::ptrdiff_t got = SystemRead(input, chunk, sizeof chunk);
    if (got <= 0) break;
    Terminal.InputBytes.append(chunk, static_cast<std::size_t>(got));
  }
  SystemClose(input);
  StopAtEndedInput = true;
  return true;
}

// --- running ----------------------------------------------------------------

// The engine's pauses and console input on the terminal's behalf: a pause
// is waited here and a line for the program read here, both ended by
// Ctrl-C, which leaves the read undone (PC still on "\").
DebugOutcome RunOnTerminal(bool backward, std::uint64_t steps, std::int64_t until) {
  DebugOutcome total;
  bool continuing = false;
  for (;;) {
    DebugOutcome outcome = RunEngine(backward, steps - total.Steps, until, continuing);
    continuing = true;
    outcome.Steps += total.Steps;
    total = outcome;
    if (outcome.Stop == DebugStop::Paused) {
      if (SystemWaitReadable(NoSystemFile, outcome.PauseMs) < 0) break;
      if (total.Steps < steps) continue;
      total.Stop = DebugStop::StepsDone;
      return total;
    }
    if (outcome.Stop != DebugStop::NeedsLine) return total;
    if (!Terminal.InputPath.empty()) {
      std::string line;
      if (!NextInputFileLine(line)) {
        EndConsoleInput();  // the run then stops before the read it cannot do
        continue;
      }
      WritePromptAhead(InputPrompt);
      EchoInputLine(line);
      FeedConsoleInput(line);
      continue;
    }
    WritePromptAhead(InputPrompt);
    std::string line;
    const TerminalRead read = ReadStandardInputLine(line, true);
    if (read == TerminalRead::Interrupted) {
      ForgetPromptAhead();
      break;
    }
    if (read == TerminalRead::Ended) {
      EndConsoleInput();
    } else {
      FeedConsoleInput(line + "\n");
    }
  }
  TakeInterrupt();
  total.Stop = DebugStop::Interrupted;
  return total;
}

// Output of the debugger is complete before the program writes or waits.
void Run(bool backward, std::uint64_t steps, std::int64_t until = NoCell) {
  FlushToolOutput();
  const DebugOutcome outcome = RunOnTerminal(backward, steps, until);
  if (ConsoleLineLeftOpen()) Write("\n");  // after a prompt or text of the program
  Write(StopSentence(outcome, backward));
  Write(Location());
  Terminal.NextListLine = 0;
}

void Restart() {
  RestartDebugSession();
  OpenProgramInput();
  Terminal.NextListLine = 0;
}

// --- commands ---------------------------------------------------------------

enum class Verb {
  Break, Watch, Delete, Step, Next, Continue, Until, Back, ReverseContinue, Run, Restart,
  Print, Examine, Strings, Info, List, Where, Backtrace, Help, Quit, Unknown,
};

struct VerbName {
  std::string_view Name;
  Verb Does;
};

// Every command by its name; any unique beginning of a name names it too.
constexpr std::array VerbNames{
    VerbName{"break", Verb::Break},     VerbName{"watch", Verb::Watch},
    VerbName{"delete", Verb::Delete},   VerbName{"step", Verb::Step},
    VerbName{"next", Verb::Next},       VerbName{"continue", Verb::Continue},
    VerbName{"until", Verb::Until},     VerbName{"back", Verb::Back},
    VerbName{"reverse-continue", Verb::ReverseContinue},
    VerbName{"run", Verb::Run},         VerbName{"restart", Verb::Restart},
    VerbName{"print", Verb::Print},     VerbName{"x", Verb::Examine},
    VerbName{"strings", Verb::Strings}, VerbName{"info", Verb::Info},
    VerbName{"list", Verb::List},       VerbName{"where", Verb::Where},
    VerbName{"backtrace", Verb::Backtrace}, VerbName{"help", Verb::Help},
    VerbName{"quit", Verb::Quit},
};

// Short names, which win over the other names they begin.
constexpr std::array ShortNames{
    VerbName{"b", Verb::Break},   VerbName{"w", Verb::Watch},    VerbName{"d", Verb::Delete},
    VerbName{"s", Verb::Step},    VerbName{"n", Verb::Next},     VerbName{"c", Verb::Continue},
    VerbName{"u", Verb::Until},   VerbName{"rc", Verb::ReverseContinue}, VerbName{"r", Verb::Run},
    VerbName{"p", Verb::Print},   VerbName{"i", Verb::Info},     VerbName{"l", Verb::List},
    VerbName{"bt", Verb::Backtrace}, VerbName{"h", Verb::Help},  VerbName{"q", Verb::Quit},
};

// The command a word names: a short name, a name, or the one name it
// begins. Unknown otherwise, with error saying why.
template <std::size_t N>
Verb FindByPrefix(std::string_view word, const std::array<VerbName, N>& names, std::string& matches) {
  Verb found = Verb::Unknown;
  int count = 0;
  for (const VerbName& name : names) {
    if (name.Name == word) return name.Does;
    if (!name.Name.starts_with(word)) continue;
    found = name.Does;
    ++count;
    matches += Join({matches.empty() ? "" : ", ", name.Name});
  }
  return count == 1 ? found : Verb::Unknown;
}

Verb FindVerb(std::string_view word, std::string& error) {
  for (const VerbName& name : ShortNames) {
    if (name.Name == word) return name.Does;
  }
  std::string matches;
  const Verb verb = word.empty() ? Verb::Unknown : FindByPrefix(word, VerbNames, matches);
  if (verb != Verb::Unknown) return verb;
  error = matches.empty() ? Join({"Unknown command '", ShownInput(word), "'. Try 'help'.\n"})
                          : Join({"Ambiguous command '", ShownInput(word), "': ", matches, ".\n"});
  return Verb::Unknown;
}

std::string DebugHelp() {
  return Join({"Commands (a word may be shortened to any beginning that names one command,\n"
               "and to the letters in brackets):\n"
               "  break LABEL|LINE|*CELL  [b]  stop before the instruction there\n"
               "  watch LABEL|CELL        [w]  stop after any step that changes that cell\n"
               "  delete [N]              [d]  delete breakpoint or watch N, or all of them\n"
               "  step [N]                [s]  run N instructions (1)\n"
               "  next [N]                [n]  as step: there are no calls to step over\n"
               "  continue                [c]  run to a breakpoint, a watch or the stop\n"
               "  until LABEL|LINE|*CELL  [u]  continue, stopping also before that instruction\n"
               "  back [N]                     undo the last N steps (1)\n"
               "  reverse-continue        [rc] undo steps back to a breakpoint or watch\n"
               "  run                     [r]  start again from the beginning and continue\n"
               "  restart                      start again from the beginning and stop there\n"
               "  print A|B|C|PC|LABEL|CELL [p] a register (also $a .. $pc), a label or a cell\n"
               "  x LABEL|CELL [COUNT]         COUNT cells from there (1): numbers, characters;\n"
               "  x/COUNT LABEL|CELL           the same\n"
               "  strings                      show both text registers\n"
               "  info WHAT               [i]  WHAT: labels, breakpoints, watches, registers\n"
               "                               or datafile (any beginning: i b, i r)\n"
               "  list [LINE|LABEL]       [l]  show the source lines around the instruction,\n"
               "                               then the lines after them\n"
               "  where, backtrace        [bt] show the instruction at PC and its source line\n"
               "  help                    [h]  this list\n"
               "  quit                    [q]  leave the debugger\n"
               "A LINE is a source line number (a line without code stands for the next line\n"
               "with code); *CELL is a cell number; $pc is the cell at PC. An empty line runs\n"
               "step, next, continue, back, reverse-continue or list again. Going back undoes\n"
               "up to the last ",
               Decimal(HistoryLimit),
               " steps exactly; a step that read a console line or used a\n"
               "data file cannot be undone, and output once printed stays printed.\n"
               "Ctrl-C stops a running program and comes back to the prompt.\n"});
}

// A cell named by the user, saying so when a line without code stood for
// the next line with code.
bool FindCellSaying(std::string_view word, std::string_view args, bool lines, std::uint32_t& cell) {
  NamedCell found;
  std::string error;
  if (!FindCell(args, lines, found, error)) {
    Write(Join({word, ": ", error, "\n"}));
    return false;
  }
  if (found.MovedFrom != 0) {
    Write(Join({"Line ", Decimal(found.MovedFrom), " has no code; line ", Decimal(LineOf(found.Cell)),
                " is the next line with code.\n"}));
  }
  cell = found.Cell;
  return true;
}

void DeleteStops(std::string_view args) {
  if (args.empty()) return Write(DeleteAllStops());
  if (!AllDigits(args)) return Write(Join({"delete: '", ShownInput(args), "' is not a breakpoint or watch number\n"}));
  Write(DeleteStop(std::stoll(std::string(args))));
}

void PrintValue(std::string_view args) {
  std::string upper(args.starts_with('$') ? args.substr(1) : args);
  for (char& c : upper) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c);
  if (upper == "A" || upper == "B" || upper == "C") return Write(RegisterValue(upper.front()));
  if (upper == "PC") return Write(RegisterValue('P'));
  if (args.starts_with('$')) {
    return Write(Join({"print: '", ShownInput(args), "' is no register ($a, $b, $c or $pc)\n"}));
  }
  std::string error;
  if (!args.empty() && args.front() != '*' && !AllDigits(args)) {
    std::size_t entry = 0;
    if (!FindNamedLabel(args, entry, error)) return Write(Join({"print: ", error, "\n"}));
    return Write(LabelValue(entry));
  }
  NamedCell found;
  if (!FindCell(args, false, found, error)) return Write(Join({"print: ", error, "\n"}));
  Write(CellValue(found.Cell));
}

// x WHERE [COUNT], or x/COUNT WHERE.
void ExamineCells(std::string_view args, std::string_view slashCount, bool slashed) {
  std::string_view countText;
  const std::string_view where = FirstWord(args, countText);
  std::string error;
  if (slashed) {
    if (!countText.empty()) return Write(Join({"x: give the count once (x/COUNT WHERE or x WHERE COUNT)\n"}));
    countText = slashCount;
    if (countText.empty()) return Write("x: give a count after '/'\n");
  }
  NamedCell found;
  std::uint64_t count = 1;
  if (!FindCell(where, false, found, error) || !ParseRepeat(countText, count, error)) {
    return Write(Join({"x: ", error, "\n"}));
  }
  Write(ExamineView(found.Cell, count));
}

void ShowInfo(std::string_view what) {
  static constexpr std::array<std::string_view, 5> Topics{"labels", "breakpoints", "watches", "registers", "datafile"};
  std::string_view topic;
  for (const std::string_view name : Topics) {
    if (!what.empty() && name.starts_with(what)) topic = name;
  }
  if (topic == "labels") return Write(LabelsView());
  if (topic == "breakpoints" || topic == "watches") return Write(StopsView(topic == "watches"));
  if (topic == "registers") return Write(RegistersView());
  if (topic == "datafile") return Write(DataFileView());
  Write("info: say 'info labels', 'info breakpoints', 'info watches', 'info registers' or 'info datafile'\n");
}

void ListSource(std::string_view args) {
  const auto last = static_cast<std::int64_t>(Session.SourceLines.size());
  std::int64_t first = 0;
  if (args.empty() && Terminal.NextListLine > 0) {
    first = Terminal.NextListLine;
    if (first > last) return Write(Join({"The source ends at line ", Decimal(last), ".\n"}));
  } else {
    std::int64_t centre = LineOf(static_cast<std::uint32_t>(PC));
    if (!args.empty()) {
      if (AllDigits(args)) {
        centre = std::stoll(std::string(args));
      } else {
        NamedCell found;
        std::string error;
        if (!FindCell(args, true, found, error)) return Write(Join({"list: ", error, "\n"}));
        centre = LineOf(found.Cell);
      }
    }
    if (centre <= 0 || last == 0) return Write("No source line to list here.\n");
    first = std::max<std::int64_t>(1, std::min(centre, last) - 5);
  }
  const std::int64_t end = std::min(last, first + 10);
  Write(SourceView(first, end));
  Terminal.NextListLine = end + 1;
}

// Runs one command line; false for quit. An empty line runs the last
// line that ran a repeatable command again.
bool RunCommandLine(std::string_view line) {
  line = TrimBytes(line);
  if (line.empty()) {
    if (Terminal.Repeat.empty()) return true;
    line = Terminal.Repeat;
  }
  std::string_view args;
  std::string_view word = FirstWord(line, args);
  // x/COUNT: the count is part of the word.
  std::string_view slashCount;
  const std::size_t slash = word.find('/');
  const bool slashed = slash != std::string_view::npos;
  if (slashed) {
    slashCount = word.substr(slash + 1);
    word = word.substr(0, slash);
  }
  std::string error;
  const Verb verb = FindVerb(word, error);
  if (slashed && verb != Verb::Examine && verb != Verb::Unknown) {
    Terminal.Repeat.clear();
    Write(Join({"Only x takes '/COUNT'. Try 'help'.\n"}));
    return true;
  }
  std::string repeat;  // the line an empty line runs next
  std::uint32_t cell = 0;
  std::uint64_t count = 0;

  switch (verb) {
    case Verb::Quit:
      return false;
    case Verb::Unknown:
      Write(error);
      break;
    case Verb::Help:
      Write(DebugHelp());
      break;
    case Verb::Break:
    case Verb::Watch:
      if (FindCellSaying(word, args, verb == Verb::Break, cell)) Write(AddStop(verb == Verb::Watch, cell));
      break;
    case Verb::Delete:
      DeleteStops(args);
      break;
    case Verb::Step:
    case Verb::Next:
    case Verb::Back:
      if (!ParseRepeat(args, count, error)) {
        Write(Join({word, ": ", error, "\n"}));
      } else {
        Run(verb == Verb::Back, count);
        repeat = line;
      }
      break;
    case Verb::Continue:
    case Verb::ReverseContinue:
      Run(verb == Verb::ReverseContinue, Unlimited);
      repeat = line;
      break;
    case Verb::Until:
      if (FindCellSaying(word, args, true, cell)) Run(false, Unlimited, cell);
      break;
    case Verb::Run:
    case Verb::Restart:
      Restart();
      Write("Started again from the beginning.\n");
      if (verb == Verb::Restart) {
        Write(Location());
      } else {
        Run(false, Unlimited);
      }
      break;
    case Verb::Print:
      PrintValue(args);
      break;
    case Verb::Examine:
      ExamineCells(args, slashCount, slashed);
      break;
    case Verb::Strings:
      Write(StringsView());
      break;
    case Verb::Info:
      ShowInfo(args);
      break;
    case Verb::List:
      ListSource(args);
      repeat = "list";  // the lines after those
      break;
    case Verb::Where:
    case Verb::Backtrace:
      Write(Location());
      break;
  }
  Terminal.Repeat = repeat;
  return true;
}

// --- reading commands ---------------------------------------------------------

// The next command: from --commands (echoed), then standard input, edited
// there when it is a terminal. False when both have ended.
bool NextCommand(std::string& line) {
  if (Terminal.Commands) {
    if (Eof(*Terminal.Commands) == 0) {
      line = TextToBytes(ReadLine(*Terminal.Commands));
      Write(Join({Prompt, ShownInput(line), "\n"}));
      return true;
    }
    Terminal.Commands.reset();
    Terminal.Editing = StartLineEditing();
  }
  FlushToolOutput();
  // Lines that a read of the program's left in the buffer come first.
  if (Terminal.Editing && Terminal.StandardInputStart == Terminal.StandardInputBuffer.size()) {
    if (!ReadEditedLine(Prompt, line)) return false;
    AddToHistory(TrimBytes(line));
    return true;
  }
  Write(Prompt);
  FlushToolOutput();
  // Ctrl-C at the prompt stops nothing: the prompt goes on waiting.
  return ReadStandardInputLine(line, false) == TerminalRead::Line;
}

}  // namespace

int DebugCommand(const ToolOptions& options) {
  Terminal = TerminalState{};
  Terminal.InputPath = options.Input;
  const std::string& file = options.Files.front();
  // Waiting to see whether input has ended shows no prompt: not on a terminal.
  StopAtEndedInput = !IsInteractive(StandardInput);

  // Assembled as check does, the messages reported by line; nothing is
  // listed.
  std::vector<Diagnostic> errors;
  if (!OpenDebugSession(file, errors)) {
    WriteToolError(DiagnosticLines(file, {DiagnosticOf(UnreadableSource(file))}));
    FlushToolStreams();
    return ToolStatusErrors;
  }
  WriteToolError(DiagnosticLines(file, errors));
  FlushToolError();
  ConsoleOutputDescriptor = StandardOutput;
  if (!options.Commands.empty()) {
    Terminal.Commands = OpenRead(BytesToText(options.Commands));
    if (!Terminal.Commands) {
      WriteToolError(Join({"machine-tool debug: cannot open command file \"", options.Commands,
                           "\": ", OpenFailureReason(BytesToText(options.Commands)), "\n"}));
      FlushToolError();
      return ToolStatusErrors;
    }
  }
  OpenConsole();
  if (!OpenProgramInput()) {
    WriteToolError(Join({"machine-tool debug: cannot open input file \"", options.Input, "\": ",
                         OpenFailureReason(BytesToText(options.Input)), "\n"}));
    FlushToolError();
    return ToolStatusErrors;
  }
  DeferPauses(true);  // waited in RunOnTerminal, where Ctrl-C ends them
  CatchEndSignals();
  CatchInterrupts();  // Ctrl-C stops a run and comes back to the prompt
  if (!Terminal.Commands) Terminal.Editing = StartLineEditing();

  Write(Join({"Debugging ", file, " with ", BuildName, ". Type 'help' for the commands.\n"}));
  Write(Location());
  std::string line;
  bool quit = false;
  while (!quit && NextCommand(line)) quit = !RunCommandLine(line);
  if (!quit) Write("\n");  // the input ended after a prompt
  FlushToolOutput();
  StopLineEditing();
  CloseDataFile();
  return 0;
}

}  // namespace MACHINE_BUILD

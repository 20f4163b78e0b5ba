// machine-tool dap: a debug adapter on standard input and output, for
// editors that speak the Debug Adapter Protocol.
//
// Messages are framed as the language server's are (tool/JsonRpc.h) but
// are the protocol's own: requests {"seq", "type": "request", "command",
// "arguments"} answered by responses {"request_seq", "success", "command",
// "body" or "message"}, and events. The adapter drives the debugger of the
// chosen build (tool/DebugAdapter.h) one request at a time:
//
//   initialize          capabilities: step back, data breakpoints,
//                       evaluate (hovers too), setVariable, setExpression;
//                       then the "initialized" event
//   launch              {"program": FILE, "input": TEXT, "typedInput",
//                       "stopOnEntry"}: assembles; the program's console
//                       input is TEXT, then the lines typed in the
//                       Debug Console (or, with "typedInput": false,
//                       TEXT alone, then the end); its output becomes
//                       "output" events
//   setBreakpoints      lines of the program's source; a line without
//                       code takes the next line with code; a
//                       breakpoint's id is its line, named in the
//                       stopped event's hitBreakpointIds
//   dataBreakpointInfo, setDataBreakpoints
//                       watches on the cells of labels (scope "Labels")
//   configurationDone   runs to the first stop (or stops on entry)
//   continue, next, stepIn, stepOut, stepBack, reverseContinue
//                       each answered, then "stopped" (or, at the stop
//                       instruction, "exited" and "terminated"); continue
//                       and reverseContinue run in slices, between which
//                       requests are read and answered, and the program's
//                       pauses are waited the same way
//   pause               stops a run at once ("stopped", reason "pause")
//   evaluate            a label, M[N], a register or a text register
//                       (tool/DebugAdapter.h) for hovers, the Watch
//                       panel and the Debug Console; in the console while
//                       the program waits at "\" for a line (stopped with
//                       reason "the program waits for input"), the
//                       expression is that line: the run that waited
//                       goes on with it ("continued", then its stop)
//   setVariable, setExpression
//                       A, B, C, PC and cells, recorded: going back
//                       undoes the change
//   threads, stackTrace, scopes, variables
//                       one thread, one frame (PC and its source line),
//                       the scopes Registers, Texts and Labels
//   disconnect, terminate
//                       end the session, at once even while the program
//                       runs, writing out its open data file
//
// Stop texts number watches as the client lists its data breakpoints,
// from 1.
//
// A message that cannot be read gets an error response (or an "output"
// event when it has no seq), and the session goes on.
#include <chrono>
#include <string>
#include <vector>

#include "analysis/BuildInterface.h"
#include "services/Files.h"
#include "tool/Dap.h"
#include "tool/DebugAdapter.h"
#include "tool/JsonRpc.h"
#include "tool/ToolOptions.h"
#include "tool/ToolOutput.h"

namespace tool {
namespace {

// The state of the adapter, all in one place.
struct AdapterSession {
  int Bits = 16;
  std::int64_t Seq = 1;      // of the next message the adapter sends
  bool Launched = false;
  bool Terminated = false;
  bool StopOnEntry = false;
  bool Invalidated = false;  // the client takes "invalidated" events
  std::string Program;
  // Stopped on "\" with no line: the action that waits for it, which goes
  // on when the user types one.
  bool Waiting = false;
  // A run in slices: its action, whether its first slice is done, and the
  // end of a pause the program asked for, waited between requests.
  bool Running = false;
  AdapterAction Action = AdapterAction::Continue;
  bool Continuing = false;
  bool Pausing = false;
  std::chrono::steady_clock::time_point PauseEnd;
};
AdapterSession Adapter;

// Steps of one slice of a run: a few milliseconds of recording, so that a
// request waits no longer than that.
constexpr std::uint64_t SliceSteps = std::uint64_t{1} << 16;

// The build's debugger, by the adapter's --bits.
const ToolEntries& Debugger() { return *analysis::FindBuild(Adapter.Bits)->Tool; }

bool Launch(const std::string& source, const std::string& input, bool typed, std::string& error) {
  if (analysis::FindBuild(Adapter.Bits) == nullptr) {
    error = "no build has cells of " + Decimal(Adapter.Bits) + " bits";
    return false;
  }
  return Debugger().AdapterLaunch(source, input, typed, error);
}

std::vector<std::int64_t> SetBreakpoints(const std::vector<std::int64_t>& lines) {
  return Debugger().AdapterSetBreakpoints(lines);
}

std::vector<bool> SetWatches(const std::vector<std::int64_t>& cells) { return Debugger().AdapterSetWatches(cells); }

AdapterStop RunDebugger(AdapterAction action, std::uint64_t steps, bool continuing) {
  AdapterStop stop;
  Debugger().AdapterRun(action, steps, continuing, stop);
  return stop;
}

AdapterStop Where() {
  AdapterStop stop;
  Debugger().AdapterWhere(stop);
  return stop;
}

std::vector<AdapterVariable> Variables(AdapterScope scope) { return Debugger().AdapterVariables(scope); }

std::string ProgramOutput() { return Debugger().AdapterOutput(); }

void FeedLine(const std::string& line) { Debugger().AdapterFeedLine(line); }

bool Evaluate(const std::string& expression, bool hover, std::string& result) {
  return Debugger().AdapterEvaluate(expression, hover, result);
}

bool SetValue(AdapterScope scope, const std::string& name, const std::string& value, std::string& result) {
  return Debugger().AdapterSetValue(scope, name, value, result);
}

// --- messages ---------------------------------------------------------------

void Send(Json message) {
  message["seq"] = Adapter.Seq++;
  WriteMessage(message);
}

// The seq and command of a request, as far as it has them of the right
// type (0 and "" otherwise), so that any message can be answered.
std::int64_t SeqOf(const Json& request) {
  if (!request.is_object() || !request.contains("seq") || !request["seq"].is_number_integer()) return 0;
  return request["seq"].get<std::int64_t>();
}

std::string CommandOf(const Json& request) {
  if (!request.is_object() || !request.contains("command") || !request["command"].is_string()) return "";
  return request["command"].get<std::string>();
}

void Respond(const Json& request, Json body = Json::object()) {
  Send(Json{{"type", "response"},
            {"request_seq", SeqOf(request)},
            {"success", true},
            {"command", CommandOf(request)},
            {"body", std::move(body)}});
}

void RespondError(const Json& request, const std::string& message) {
  Send(Json{{"type", "response"},
            {"request_seq", SeqOf(request)},
            {"success", false},
            {"command", CommandOf(request)},
            {"message", message},
            {"body", Json{{"error", Json{{"id", 1}, {"format", message}}}}}});
}

void SendEvent(const std::string& event, Json body = Json::object()) {
  Send(Json{{"type", "event"}, {"event", event}, {"body", std::move(body)}});
}

void SendOutput(const std::string& category, const std::string& text) {
  if (!text.empty()) SendEvent("output", Json{{"category", category}, {"output", text}});
}

// The program's output since the last look, as an output event.
void ForwardProgramOutput() { SendOutput("stdout", ProgramOutput()); }

// After a run: the program's output, then where it stopped.
void ReportRun(const AdapterStop& stop) {
  ForwardProgramOutput();
  if (stop.Ended) {
    SendOutput("console", "The program has reached its stop instruction.\n");
    SendEvent("exited", Json{{"exitCode", 0}});
    SendEvent("terminated");
    Adapter.Terminated = true;
    return;
  }
  Adapter.Waiting = stop.WaitsForLine;
  Json body{{"reason", stop.Reason}, {"threadId", 1}, {"allThreadsStopped", true}};
  // A breakpoint's id is the line it is placed on (setBreakpoints).
  if (stop.Reason == "breakpoint" && stop.Line > 0) body["hitBreakpointIds"] = Json::array({stop.Line});
  if (!stop.Text.empty()) {
    body["description"] = stop.Text;
    body["text"] = stop.Text;
  }
  SendEvent("stopped", std::move(body));
}

// Starts a run: a step at once, a run to the next stop in slices
// (RunSlice), with requests answered between them.
void StartRun(AdapterAction action) {
  Adapter.Waiting = false;
  Adapter.Action = action;
  if (action == AdapterAction::Step || action == AdapterAction::Back) {
    ReportRun(RunDebugger(action, 1, false));
    return;
  }
  Adapter.Running = true;
  Adapter.Continuing = false;
  Adapter.Pausing = false;
}

void RunSlice() {
  const AdapterStop stop = RunDebugger(Adapter.Action, SliceSteps, Adapter.Continuing);
  Adapter.Continuing = true;
  if (stop.Running) {
    ForwardProgramOutput();
    if (stop.PauseMs > 0) {
      Adapter.Pausing = true;
      Adapter.PauseEnd = std::chrono::steady_clock::now() + std::chrono::milliseconds(stop.PauseMs);
    }
    return;
  }
  Adapter.Running = false;
  ReportRun(stop);
}

// How long the adapter may wait for a request: without end while the
// program is stopped, until a pause ends, not at all while it runs.
std::int32_t RequestWait() {
  if (!Adapter.Running) return -1;
  if (!Adapter.Pausing) return 0;
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(Adapter.PauseEnd - std::chrono::steady_clock::now());
  if (left.count() <= 0) {
    Adapter.Pausing = false;
    return 0;
  }
  return static_cast<std::int32_t>(left.count());
}

Json Capabilities() {
  return Json{{"supportsConfigurationDoneRequest", true},
              {"supportsStepBack", true},
              {"supportsDataBreakpoints", true},
              {"supportsEvaluateForHovers", true},
              {"supportsSetVariable", true},
              {"supportsSetExpression", true},
              {"supportsRestartRequest", false},
              {"supportsTerminateRequest", false}};
}

Json SourceOfProgram() {
  return Json{{"name", Adapter.Program.substr(Adapter.Program.find_last_of("/\\") + 1)}, {"path", Adapter.Program}};
}

// A data breakpoint's id: the cell of a label of the Labels scope.
Json DataBreakpointInfo(const Json& arguments) {
  const std::string name = arguments.at("name").get<std::string>();
  if (arguments.value("variablesReference", 0) == static_cast<int>(AdapterScope::Labels)) {
    for (const AdapterVariable& variable : Variables(AdapterScope::Labels)) {
      if (variable.Name == name && variable.Cell >= 0) {
        return Json{{"dataId", "cell:" + Decimal(variable.Cell)},
                    {"description", "M[" + Decimal(variable.Cell) + "] <" + name + ">"},
                    {"accessTypes", Json::array({"write"})},
                    {"canPersist", false}};
      }
    }
  }
  return Json{{"dataId", nullptr}, {"description", "only the cells of labels (scope Labels) can be watched"}};
}

std::int64_t CellOfDataId(const Json& id) {
  if (!id.is_string()) return -1;
  const std::string text = id.get<std::string>();
  if (text.rfind("cell:", 0) != 0 || text.size() > 15 || text.size() == 5) return -1;
  std::int64_t cell = 0;
  for (std::size_t i = 5; i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') return -1;
    cell = cell * 10 + (text[i] - '0');
  }
  return cell;
}

// Handles one request; false when the session ends.
// Answers a request that needs the program stopped with an error, and
// says so, when it has ended or is running.
bool RefusedUnlessStopped(const Json& request) {
  if (Adapter.Terminated) {
    RespondError(request, "the program has ended");
    return true;
  }
  if (Adapter.Running) {
    RespondError(request, "the program is running: pause it first");
    return true;
  }
  return false;
}

bool HandleRequest(const Json& request) {
  const std::string command = request.at("command").get<std::string>();
  const Json arguments = request.contains("arguments") && request["arguments"].is_object() ? request["arguments"]
                                                                                             : Json::object();
  if (command == "initialize") {
    Adapter.Invalidated = arguments.value("supportsInvalidatedEvent", false);
    Respond(request, Capabilities());
    SendEvent("initialized");
    return true;
  }
  if (command == "disconnect" || command == "terminate") {
    Respond(request);
    return false;
  }
  if (command == "launch") {
    if (Adapter.Launched) {
      RespondError(request, "the program is launched already");
      return true;
    }
    if (arguments.contains("bits")) {
      const int bits = arguments.at("bits").get<int>();
      if (analysis::FindBuild(bits) == nullptr) {
        RespondError(request, "no build has cells of " + Decimal(bits) + " bits");
        return true;
      }
      Adapter.Bits = bits;
    }
    Adapter.Program = arguments.at("program").get<std::string>();
    Adapter.StopOnEntry = arguments.value("stopOnEntry", false);
    std::string messages;
    if (!Launch(Adapter.Program, arguments.value("input", std::string()), arguments.value("typedInput", true),
                messages)) {
      RespondError(request, messages);
      return true;
    }
    Adapter.Launched = true;
    Respond(request);
    SendOutput("stderr", messages);
    return true;
  }
  if (command == "threads") {
    Respond(request, Json{{"threads", Json::array({Json{{"id", 1}, {"name", "machine"}}})}});
    return true;
  }
  if (!Adapter.Launched) {
    RespondError(request, "'" + command + "' needs a launched program");
    return true;
  }
  if (command == "setBreakpoints") {
    std::vector<std::int64_t> lines;
    if (arguments.contains("breakpoints")) {
      for (const Json& breakpoint : arguments.at("breakpoints")) lines.push_back(breakpoint.at("line").get<std::int64_t>());
    } else if (arguments.contains("lines")) {
      for (const Json& line : arguments.at("lines")) lines.push_back(line.get<std::int64_t>());
    }
    const std::vector<std::int64_t> placed = SetBreakpoints(lines);
    Json breakpoints = Json::array();
    for (std::size_t i = 0; i < lines.size(); ++i) {
      Json breakpoint{{"verified", placed[i] > 0}, {"line", placed[i] > 0 ? placed[i] : lines[i]},
                      {"source", SourceOfProgram()}};
      if (placed[i] > 0) breakpoint["id"] = placed[i];
      if (placed[i] == 0) breakpoint["message"] = "no line from " + Decimal(lines[i]) + " on has code";
      if (placed[i] > lines[i]) {
        breakpoint["message"] = "line " + Decimal(lines[i]) + " has no code: moved to line " + Decimal(placed[i]);
      }
      breakpoints.push_back(std::move(breakpoint));
    }
    Respond(request, Json{{"breakpoints", std::move(breakpoints)}});
    return true;
  }
  if (command == "dataBreakpointInfo") {
    Respond(request, DataBreakpointInfo(arguments));
    return true;
  }
  if (command == "setDataBreakpoints") {
    std::vector<std::int64_t> cells;
    for (const Json& breakpoint : arguments.at("breakpoints")) cells.push_back(CellOfDataId(breakpoint.at("dataId")));
    Json breakpoints = Json::array();
    for (const bool set : SetWatches(cells)) breakpoints.push_back(Json{{"verified", set}});
    Respond(request, Json{{"breakpoints", std::move(breakpoints)}});
    return true;
  }
  if (command == "configurationDone") {
    Respond(request);
    if (Adapter.StopOnEntry) {
      SendEvent("stopped", Json{{"reason", "entry"}, {"threadId", 1}, {"allThreadsStopped", true}});
    } else {
      StartRun(AdapterAction::Continue);
    }
    return true;
  }
  if (command == "stackTrace") {
    const AdapterStop where = Where();
    Json frame{{"id", 1}, {"name", where.Frame}, {"line", where.Line}, {"column", where.Column}};
    if (where.Line > 0) frame["source"] = SourceOfProgram();
    Respond(request, Json{{"stackFrames", Json::array({frame})}, {"totalFrames", 1}});
    return true;
  }
  if (command == "scopes") {
    Json scopes = Json::array();
    for (const auto& [name, scope] : {std::pair{"Registers", AdapterScope::Registers},
                                      std::pair{"Texts", AdapterScope::Texts},
                                      std::pair{"Labels", AdapterScope::Labels}}) {
      scopes.push_back(Json{{"name", name}, {"variablesReference", static_cast<int>(scope)}, {"expensive", false}});
    }
    Respond(request, Json{{"scopes", std::move(scopes)}});
    return true;
  }
  if (command == "variables") {
    const int reference = arguments.at("variablesReference").get<int>();
    if (reference < 1 || reference > 3) {
      RespondError(request, "no variables with reference " + Decimal(reference));
      return true;
    }
    Json variables = Json::array();
    for (const AdapterVariable& variable : Variables(static_cast<AdapterScope>(reference))) {
      Json shown{{"name", variable.Name}, {"value", variable.Value}, {"variablesReference", 0}};
      if (!variable.Expression.empty()) shown["evaluateName"] = variable.Expression;
      variables.push_back(std::move(shown));
    }
    Respond(request, Json{{"variables", std::move(variables)}});
    return true;
  }
  if (command == "evaluate") {
    const std::string expression = arguments.at("expression").get<std::string>();
    const std::string context = arguments.value("context", std::string("repl"));
    if (context == "repl" && Adapter.Waiting) {
      // The line the program waits for: the run that stopped for it goes on.
      FeedLine(expression);
      Respond(request, Json{{"result", ""}, {"variablesReference", 0}});
      SendEvent("continued", Json{{"threadId", 1}, {"allThreadsContinued", true}});
      StartRun(Adapter.Action);
      return true;
    }
    std::string result;
    if (!Evaluate(expression, context == "hover", result)) {
      RespondError(request, result);
      return true;
    }
    Respond(request, Json{{"result", result}, {"variablesReference", 0}});
    return true;
  }
  if (command == "setVariable" || command == "setExpression") {
    if (RefusedUnlessStopped(request)) return true;
    const bool variable = command == "setVariable";
    const int reference = variable ? arguments.at("variablesReference").get<int>() : 0;
    if (reference < (variable ? 1 : 0) || reference > 3) {
      RespondError(request, "no variables with reference " + Decimal(reference));
      return true;
    }
    std::string result;
    if (!SetValue(static_cast<AdapterScope>(reference), arguments.at(variable ? "name" : "expression").get<std::string>(),
                  arguments.at("value").get<std::string>(), result)) {
      RespondError(request, result);
      return true;
    }
    Respond(request, Json{{"value", result}, {"variablesReference", 0}});
    if (Adapter.Invalidated) SendEvent("invalidated", Json{{"areas", Json::array({"variables"})}, {"threadId", 1}});
    return true;
  }
  if (command == "pause") {
    Respond(request);
    if (Adapter.Running) {
      Adapter.Running = false;
      Adapter.Pausing = false;
      AdapterStop paused;
      paused.Reason = "pause";
      paused.Text = "Paused.";
      ReportRun(paused);
    }
    return true;
  }
  const bool run = command == "continue" || command == "next" || command == "stepIn" || command == "stepOut" ||
                   command == "stepBack" || command == "reverseContinue";
  if (run) {
    if (RefusedUnlessStopped(request)) return true;
    Respond(request, command == "continue" ? Json{{"allThreadsContinued", true}} : Json::object());
    const AdapterAction action = command == "continue"          ? AdapterAction::Continue
                                 : command == "stepBack"        ? AdapterAction::Back
                                 : command == "reverseContinue" ? AdapterAction::ReverseContinue
                                                                : AdapterAction::Step;
    StartRun(action);
    return true;
  }
  RespondError(request, "unsupported request '" + command + "'");
  return true;
}

}  // namespace

int DebugAdapterCommand(int bits) {
  SilenceConsole();
  Adapter = AdapterSession{};
  Adapter.Bits = bits;
  for (;;) {
    const Frame frame = ReadFrameWithin(RequestWait());
    if (frame.Status == FrameStatus::NeedMore) {
      if (Adapter.Running && !Adapter.Pausing) RunSlice();
      continue;
    }
    if (frame.Status == FrameStatus::End) break;
    if (frame.Status == FrameStatus::Malformed) {
      SendOutput("console", "machine-tool dap: a malformed message was passed over: " + frame.Problem + "\n");
      continue;
    }
    Json request;
    try {
      request = Json::parse(frame.Body);
    } catch (const Json::exception& error) {
      RespondError(Json(), std::string("not JSON: ") + error.what());
      continue;
    }
    try {
      if (!request.is_object() || !request.contains("type") || request["type"] != "request" ||
          CommandOf(request).empty()) {
        RespondError(request, "not a request: a request has \"type\": \"request\" and a \"command\"");
        continue;
      }
      if (!HandleRequest(request)) break;
    } catch (const Json::exception& error) {
      RespondError(request, std::string("bad arguments: ") + error.what());
    }
  }
  // The session ends as any ending does: the program's open data file is
  // written out.
  FlushOpenFiles();
  return 0;
}

}  // namespace tool

#!/usr/bin/env python3
"""machine-tool dap driven as an editor drives a debug adapter: a session
that stops at a breakpoint, reads the variables, steps back, watches a cell
that the program rewrites, and runs to the end with the program's output;
the expressions of hovers, the Watch panel and the Debug Console, and
values set (and undone by going back); the program's console input typed
while it waits, or ended;
a session whose program pauses for a minute and then runs for ever, which
the adapter answers all the while: "pause" stops it at once, "disconnect"
ends the adapter with its data file written out; and a table of malformed
messages, none of which ends the adapter.

    dap_test.py --tool build/default/tool/machine-tool
"""
import argparse
import os
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from lsp_client import FramedClient  # noqa: E402

# Asks for a count, then counts down from it in cell |n|, printing each
# value: "d" rewrites the cell that the watch looks at.
PROGRAM = """\
\\  U  < |n|
|$loop|
s  0 |n|  ;
d |n|  > |n|  b  N |loop|
_
$n = [0]
$top: [5]
"""


class Adapter(FramedClient):
    def __init__(self, tool, folder, *args):
        super().__init__(tool, "dap", *args, cwd=folder)
        self.seq = 0
        self.events = []

    def read(self):
        message = self.read_message()
        if os.environ.get("DAP_TRACE"):  # DAP_TRACE=1 shows every message
            print("<-", message, file=sys.stderr)
        return message

    def request(self, command, arguments=None):
        """Sends a request; its response (events on the way are kept)."""
        self.seq += 1
        message = {"seq": self.seq, "type": "request", "command": command}
        if arguments is not None:
            message["arguments"] = arguments
        self.send(message)
        return self.response_to(self.seq)

    def response_to(self, seq):
        while True:
            message = self.read()
            if message is None:
                raise AssertionError("the adapter ended before answering request %d" % seq)
            if message["type"] == "event":
                self.events.append(message)
            elif message.get("request_seq") == seq:
                return message

    def event(self, name):
        """The first kept or next event of that name."""
        for i, event in enumerate(self.events):
            if event["event"] == name:
                return self.events.pop(i)
        while True:
            message = self.read()
            if message is None:
                raise AssertionError("the adapter ended before the event %r" % name)
            if message["type"] == "event" and message["event"] == name:
                return message
            if message["type"] == "event":
                self.events.append(message)

    def output(self):
        text = "".join(e["body"]["output"] for e in self.events if e["event"] == "output"
                       and e["body"]["category"] == "stdout")
        self.events = [e for e in self.events if not (e["event"] == "output" and e["body"]["category"] == "stdout")]
        return text

    def close(self):
        self.__exit__(None, None, None)


FAILURES = []


def expect(what, actual, expected):
    if actual != expected:
        FAILURES.append("%s: %r, expected %r" % (what, actual, expected))


def variables(adapter, scope):
    scopes = adapter.request("scopes", {"frameId": 1})["body"]["scopes"]
    reference = next(s["variablesReference"] for s in scopes if s["name"] == scope)
    found = adapter.request("variables", {"variablesReference": reference})["body"]["variables"]
    return {v["name"]: v["value"] for v in found}, reference


def session(tool, folder):
    adapter = Adapter(tool, folder)
    try:
        capabilities = adapter.request("initialize", {"adapterID": "machine"})["body"]
        expect("supportsStepBack", capabilities.get("supportsStepBack"), True)
        expect("supportsDataBreakpoints", capabilities.get("supportsDataBreakpoints"), True)
        adapter.event("initialized")
        launched = adapter.request("launch", {"program": "count.txt", "input": "3\n", "bits": 16})
        expect("launch", launched["success"], True)
        placed = adapter.request("setBreakpoints", {"source": {"path": "count.txt"},
                                                    "breakpoints": [{"line": 4}, {"line": 6}]})
        expect("breakpoints verified", [b["verified"] for b in placed["body"]["breakpoints"]], [True, False])
        expect("breakpoint ids", [b.get("id") for b in placed["body"]["breakpoints"]], [4, None])
        adapter.request("configurationDone")

        stopped = adapter.event("stopped")["body"]
        expect("first stop", stopped["reason"], "breakpoint")
        expect("the breakpoint hit", stopped.get("hitBreakpointIds"), [4])
        frame = adapter.request("stackTrace", {"threadId": 1})["body"]["stackFrames"][0]
        expect("frame line", frame["line"], 4)
        expect("frame name", frame["name"], "8: d 16 <n>")
        registers, _ = variables(adapter, "Registers")
        expect("registers at the breakpoint", (registers["A"], registers["step"]), ("3", "6"))
        expect("output before the breakpoint", adapter.output(), ">3\r\n")

        adapter.request("next", {"threadId": 1})
        adapter.event("stopped")
        labels, reference = variables(adapter, "Labels")
        expect("n after d", labels["n"], "M[16] = 2")
        adapter.request("stepBack", {"threadId": 1})
        expect("step back", adapter.event("stopped")["body"]["reason"], "step")
        labels, reference = variables(adapter, "Labels")
        expect("n after stepping back", labels["n"], "M[16] = 3")

        info = adapter.request("dataBreakpointInfo", {"variablesReference": reference, "name": "n"})["body"]
        expect("data breakpoint id", info["dataId"], "cell:16")
        adapter.request("setBreakpoints", {"source": {"path": "count.txt"}, "breakpoints": []})
        # Numbered as the client lists them: the one that is no cell counts.
        watches = adapter.request("setDataBreakpoints", {"breakpoints": [{"dataId": "cell:x"},
                                                                         {"dataId": info["dataId"]}]})
        expect("watches verified", [b["verified"] for b in watches["body"]["breakpoints"]], [False, True])
        adapter.request("continue", {"threadId": 1})
        stopped = adapter.event("stopped")["body"]
        expect("watch stop", stopped["reason"], "data breakpoint")
        expect("watch text", stopped.get("description"), "Watch 2: M[16] <n> 3 -> 2, written by \"d\" at cell 8 (line 4).")

        adapter.request("reverseContinue", {"threadId": 1})
        stopped = adapter.event("stopped")["body"]
        expect("reverse watch stop", stopped["reason"], "data breakpoint")
        registers, _ = variables(adapter, "Registers")
        expect("step after reverse-continue", registers["step"], "6")

        adapter.request("setDataBreakpoints", {"breakpoints": []})
        adapter.request("continue", {"threadId": 1})
        expect("exit code", adapter.event("exited")["body"]["exitCode"], 0)
        adapter.event("terminated")
        expect("program output", adapter.output(), "2\r\n1\r\n")
        expect("continue after the end", adapter.request("continue", {"threadId": 1})["success"], False)
        expect("disconnect", adapter.request("disconnect")["success"], True)
        adapter.process.wait(timeout=30)
        expect("exit status", adapter.process.returncode, 0)
    finally:
        adapter.close()


# Expressions at the first breakpoint (line 3, cell 4, step 3: n holds 3,
# A 3, the primary text "3"), in each context: the value, or None for an error whose message
# holds the text given.
EVALUATIONS = [
    ("n", "hover", "M[16] = 3"),
    ("  N ", "watch", "M[16] = 3"),
    ("M[16]", "watch", "3"),
    ("m[ n ]", "repl", "3"),
    ("M[0]", "repl", "92 '\\'"),
    ("top", "watch", "5 (a constant)"),
    ("M[top]", "watch", "48 '0'"),
    ("$a", "watch", "3"),
    ("a", "repl", "3"),
    ("$PC", "watch", "4 <loop>"),
    ("pc", "watch", "4 <loop>"),
    ("$primary", "watch", '"3"'),
    ("secondary", "repl", '""'),
    ("a", "hover", "no label named 'a'"),
    ("M[65536]", "watch", "cell 65536 is outside memory (0 to 65535)"),
    ("M[nothing]", "watch", "no label named 'nothing'"),
    ("$d", "repl", "no register or text named '$d'"),
    ("what", "watch", "'what' is no label"),
]

# Values set at the same breakpoint: (scope or None for setExpression,
# name, value, the value shown after, or an error's text).
SETS = [
    ("Registers", "B", "1", "1"),
    ("Registers", "C", "'x'", "120 'x'"),
    ("Registers", "B", "65536", "65536 does not fit a cell, which holds 0 to 65535"),
    ("Registers", "B", "-1", "-1 does not fit a cell"),
    ("Registers", "B", "seven", "'seven' is not a number"),
    ("Registers", "step", "1", "'step' cannot be set"),
    ("Texts", "primary", "1", "the text registers cannot be set"),
    ("Labels", "top", "1", "'top' is a constant, not a cell"),
    (None, "M[20]", "M[20] = 7", "7"),
    (None, "$pc", "loop", "4 <loop>"),
]


def evaluate(adapter, expression, context):
    answer = adapter.request("evaluate", {"expression": expression, "context": context, "frameId": 1})
    return answer["body"]["result"] if answer["success"] else answer.get("message", "")


def expressions(tool, folder):
    adapter = Adapter(tool, folder)
    try:
        adapter.request("initialize", {"adapterID": "machine", "supportsInvalidatedEvent": True})
        adapter.request("launch", {"program": "count.txt", "input": "3\n"})
        placed = adapter.request("setBreakpoints", {"source": {"path": "count.txt"}, "breakpoints": [{"line": 2}]})
        expect("a breakpoint moved to the next line with code",
               [(b["verified"], b["line"]) for b in placed["body"]["breakpoints"]], [(True, 3)])
        adapter.request("configurationDone")
        expect("stop at the moved breakpoint", adapter.event("stopped")["body"]["reason"], "breakpoint")
        for expression, context, expected in EVALUATIONS:
            expect("evaluate %r (%s)" % (expression, context), evaluate(adapter, expression, context)[:len(expected)],
                   expected)
        _, registers = variables(adapter, "Registers")
        scopes = {s["name"]: s["variablesReference"] for s in adapter.request("scopes", {"frameId": 1})["body"]["scopes"]}
        for scope, name, value, expected in SETS:
            if scope is None:
                answer = adapter.request("setExpression", {"expression": name, "value": value, "frameId": 1})
            else:
                answer = adapter.request("setVariable", {"variablesReference": scopes[scope], "name": name,
                                                         "value": value})
            shown = answer["body"]["value"] if answer["success"] else answer.get("message", "")
            expect("set %s to %r" % (name, value), shown[:len(expected)], expected)
        expect("invalidated after a set", adapter.event("invalidated")["body"]["areas"], ["variables"])
        values, _ = variables(adapter, "Registers")
        expect("registers after the sets", (values["B"], values["C"], values["step"]), ("1", "120 'x'", "3"))

        # n set at step 3, then a step: back once shows the set, back again
        # undoes it with the step before; forward again runs the program
        # as it was.
        labels = adapter.request("setVariable", {"variablesReference": scopes["Labels"], "name": "n", "value": "9"})
        expect("n set", labels["body"]["value"], "M[16] = 9")
        adapter.request("next", {"threadId": 1})
        adapter.event("stopped")
        adapter.request("stepBack", {"threadId": 1})
        adapter.event("stopped")
        values, _ = variables(adapter, "Registers")
        expect("back to the set", (evaluate(adapter, "n", "watch"), values["B"], values["step"]),
               ("M[16] = 9", "1", "3"))
        adapter.request("stepBack", {"threadId": 1})
        adapter.event("stopped")
        values, _ = variables(adapter, "Registers")
        expect("back past the sets", (evaluate(adapter, "n", "watch"), evaluate(adapter, "M[20]", "watch"),
                                      values["B"], values["C"], values["PC"], values["step"]),
               ("M[16] = 0", "0", "0", "0", "2", "2"))
        adapter.request("next", {"threadId": 1})
        adapter.event("stopped")
        expect("forward again", evaluate(adapter, "n", "watch"), "M[16] = 3")
        adapter.request("disconnect")
    finally:
        adapter.close()


def typed_input(tool, folder):
    """The launch's input, then lines typed in the console while the
    program waits; without typed input, its end."""
    adapter = Adapter(tool, folder)
    try:
        adapter.request("initialize", {"adapterID": "machine"})
        adapter.request("launch", {"program": "twice.txt", "input": "5"})
        adapter.request("configurationDone")
        stopped = adapter.event("stopped")["body"]
        expect("waits for the second line", (stopped["reason"], stopped.get("description")),
               ("the program waits for input",
                "The program waits for a console line: type it in the Debug Console."))
        expect("output while waiting", adapter.output(), ">5\r\n>")
        expect("a watch while waiting", evaluate(adapter, "$primary", "watch"), '"5"')
        # Stepping while it waits stops again at once.
        adapter.request("next", {"threadId": 1})
        expect("a step while waiting", adapter.event("stopped")["body"]["reason"], "the program waits for input")
        answer = adapter.request("evaluate", {"expression": "six", "context": "repl"})
        expect("the typed line's answer", (answer["success"], answer["body"]["result"]), (True, ""))
        adapter.event("continued")
        expect("after the typed line", adapter.event("stopped")["body"]["reason"], "step")
        expect("the line read", evaluate(adapter, "$primary", "watch"), '"six"')
        adapter.request("continue", {"threadId": 1})
        adapter.event("terminated")
        expect("output at the end", adapter.output(), "six\r\n")
        adapter.request("disconnect")
    finally:
        adapter.close()

    adapter = Adapter(tool, folder)
    try:
        adapter.request("initialize", {"adapterID": "machine"})
        adapter.request("launch", {"program": "twice.txt", "input": "5\n", "typedInput": False})
        adapter.request("configurationDone")
        stopped = adapter.event("stopped")["body"]
        expect("input ended", stopped["reason"], "the program's input has ended")
        frame = adapter.request("stackTrace", {"threadId": 1})["body"]["stackFrames"][0]
        expect("input ended at", frame["line"], 2)
        answer = adapter.request("evaluate", {"expression": "six", "context": "repl"})
        expect("the console after the input's end", answer["success"], False)
        adapter.request("disconnect")
    finally:
        adapter.close()


# Messages an adapter must survive: each gets an error response or is
# passed over, and the adapter answers a good request after it.
def framed(body):
    return b"Content-Length: %d\r\n\r\n" % len(body) + body


BAD_MESSAGES = [
    framed(b"{oops"),
    framed(b"[]"),
    framed(b'{"seq": "one"}'),
    framed(b'{"seq": 1, "type": "request", "command": 17}'),
    framed(b'{"seq": 1, "type": "request", "command": "launch"}'),
    framed(b'{"seq": 1, "type": "request", "command": "variables", "arguments": {"x": 1}}'),
    framed(b'{"seq": 1, "type": "request", "command": "frobnicate"}'),
    framed(b'{"seq": 1, "type": "request", "command": "launch", "arguments": {"program": 5}}'),
    framed(b"\xff\xfe"),
    b"Content-Length: nine\r\n\r\n",
    b"no header at all\r\n\r\n",
]


def malformed(tool, folder):
    adapter = Adapter(tool, folder)
    try:
        for bad in BAD_MESSAGES:
            adapter.write_raw(bad)
            answer = adapter.request("threads")
            if not answer["success"]:
                FAILURES.append("threads after %r failed" % bad)
        launched = adapter.request("launch", {"program": "nowhere.txt"})
        expect("launch of a missing file", (launched["success"], "No such file" in launched.get("message", "")),
               (False, True))
        launched = adapter.request("launch", {"program": "count.txt", "bits": 12})
        expect("launch with a bad build", launched["success"], False)
        expect("disconnect", adapter.request("disconnect")["success"], True)
        adapter.process.wait(timeout=30)
        expect("exit status", adapter.process.returncode, 0)
    finally:
        adapter.close()


# Reads a line and prints it, twice.
TWICE = """\
\\ ;
\\ ;
_
"""


# Writes its data file, pauses for a minute, then runs for ever.
ENDLESS = """\
F [1]  w |v| [0]  D [60000]
|$loop| o  j |loop|
$v = [9]
"""


def pause_takes(adapter):
    """Seconds from the pause request to the stopped event."""
    started = time.monotonic()
    adapter.seq += 1
    adapter.send({"seq": adapter.seq, "type": "request", "command": "pause"})
    stopped = adapter.event("stopped")
    took = time.monotonic() - started
    expect("the reason of a pause", stopped["body"]["reason"], "pause")
    return took


def endless(tool, folder):
    os.makedirs(os.path.join(folder, "Data"), exist_ok=True)
    adapter = Adapter(tool, folder)
    try:
        adapter.request("initialize", {"adapterID": "machine"})
        adapter.request("launch", {"program": "endless.txt"})
        adapter.request("configurationDone")
        times = []
        # In the minute's pause, then twice in the endless loop: each run is
        # answered while it goes on.
        for _ in range(3):
            time.sleep(0.3)
            threads = adapter.request("threads")
            expect("threads while the program runs", threads["success"], True)
            times.append(pause_takes(adapter))
            expect("continue after a pause", adapter.request("continue")["success"], True)
        # A machine shared with other work may be slow now and then: the
        # fastest answer shows what the adapter does.
        if min(times) > 0.1 or max(times) > 2:
            FAILURES.append("pause took %s s" % ", ".join("%.3f" % t for t in times))
        time.sleep(0.2)
        expect("evaluate while the program runs", evaluate(adapter, "v", "watch")[-4:], " = 9")
        expect("a set while the program runs",
               adapter.request("setExpression", {"expression": "$a", "value": "1"}).get("message"),
               "the program is running: pause it first")
        started = time.monotonic()
        expect("disconnect while the program runs", adapter.request("disconnect")["success"], True)
        try:
            adapter.process.wait(timeout=5)
        except Exception:
            FAILURES.append("the adapter still runs 5 s after disconnect")
            return
        took = time.monotonic() - started
        if took > 1:
            FAILURES.append("the adapter ended %.2f s after disconnect" % took)
        with open(os.path.join(folder, "Data", "1.dat"), "rb") as f:
            expect("the data file after disconnect", f.read(2), b"\x09\x00")
    finally:
        adapter.close()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--tool", required=True)
    args = parser.parse_args()
    tool = os.path.abspath(args.tool)
    with tempfile.TemporaryDirectory() as folder:
        with open(os.path.join(folder, "count.txt"), "w", encoding="ascii", newline="\n") as f:
            f.write(PROGRAM)
        with open(os.path.join(folder, "endless.txt"), "w", encoding="ascii", newline="\n") as f:
            f.write(ENDLESS)
        with open(os.path.join(folder, "twice.txt"), "w", encoding="ascii", newline="\n") as f:
            f.write(TWICE)
        session(tool, folder)
        expressions(tool, folder)
        typed_input(tool, folder)
        if tool.lower().endswith(".exe") and os.name != "nt":
            # Wine cannot look into a POSIX pipe without reading it, so
            # there the adapter hears requests only when the program stops.
            print("not run under an emulator: the requests answered while the program runs")
        else:
            endless(tool, folder)
        malformed(tool, folder)
    for failure in FAILURES:
        print("FAIL " + failure)
    if not FAILURES:
        print("ok: a debug session and %d malformed messages" % len(BAD_MESSAGES))
    return 1 if FAILURES else 0


if __name__ == "__main__":
    sys.exit(main())

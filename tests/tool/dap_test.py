#!/usr/bin/env python3
"""machine-tool dap driven as an editor drives a debug adapter: a session
that stops at a breakpoint, reads the variables, steps back, watches a cell
that the program rewrites, and runs to the end with the program's output;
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
                                                    "breakpoints": [{"line": 4}, {"line": 2}]})
        expect("breakpoints verified", [b["verified"] for b in placed["body"]["breakpoints"]], [True, False])
        adapter.request("configurationDone")

        stopped = adapter.event("stopped")["body"]
        expect("first stop", stopped["reason"], "breakpoint")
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
        adapter.request("setDataBreakpoints", {"breakpoints": [{"dataId": info["dataId"]}]})
        adapter.request("continue", {"threadId": 1})
        stopped = adapter.event("stopped")["body"]
        expect("watch stop", stopped["reason"], "data breakpoint")
        expect("watch text", stopped.get("description"), "Watch 3: M[16] <n> 3 -> 2, written by \"d\" at cell 8 (line 4).")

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
        session(tool, folder)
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

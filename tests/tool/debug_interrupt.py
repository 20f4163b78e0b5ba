#!/usr/bin/env python3
"""Ctrl-C in machine-tool debug comes back to the prompt, where the session
goes on:
  - in a program that runs for ever: the state can be looked at, and the
    steps before the interrupt undone;
  - in a long pause: at once, the pause cut short;
  - while the program waits for a console line: the read is not done (PC
    still on the "\\"), and continuing asks for the line again.

    debug_interrupt.py --tool build/default/tool/machine-tool
"""
import argparse
import os
import re
import signal
import subprocess
import sys
import tempfile
import time

LOOP = "|$loop|\no  j |loop|\n"


def start_debugger(tool, folder, source_name):
    # The debugger starts with the default action for SIGINT, even when this
    # script runs as a background job that ignores it.
    return subprocess.Popen(
        [os.path.abspath(tool), "debug", source_name], cwd=folder, stdin=subprocess.PIPE,
        stdout=subprocess.PIPE, stderr=subprocess.PIPE,
        preexec_fn=lambda: signal.signal(signal.SIGINT, signal.SIG_DFL))


# (name, source, commands before Ctrl-C, seconds before it, commands after,
#  what the output must hold, the longest the whole session may take)
WAITS = [
    ("a pause of a minute", "D [60000]\n_\n", b"continue\n", 0.5, b"print PC\nquit\n",
     ["Interrupted.", "PC = 2"], 20),
    ("a console read", "\\ ; _\n", b"continue\n", 0.5, b"print PC\ncontinue\nhello\nquit\n",
     ["Interrupted.", "PC = 0", ">hello"], 20),
]


def check_waits(tool):
    failures = []
    for name, source, before, delay, after, expected, limit in WAITS:
        with tempfile.TemporaryDirectory() as folder:
            with open(os.path.join(folder, "wait.txt"), "w", encoding="ascii") as f:
                f.write(source)
            started = time.monotonic()
            process = start_debugger(tool, folder, "wait.txt")
            process.stdin.write(before)
            process.stdin.flush()
            time.sleep(delay)
            process.send_signal(signal.SIGINT)
            time.sleep(0.3)
            try:
                out, err = process.communicate(after, timeout=limit)
            except subprocess.TimeoutExpired:
                process.kill()
                failures.append(f"{name}: the debugger did not come back to the prompt")
                continue
            text = out.decode("utf-8", errors="replace")
            missing = [e for e in expected if e not in text]
            took = time.monotonic() - started
            if process.returncode != 0 or missing or took > limit / 2:
                failures.append(f"{name}: status {process.returncode}, missing {missing}, "
                                f"{took:.1f} s\n{text}{err.decode(errors='replace')}")
    return failures


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--tool", required=True)
    args = parser.parse_args()
    if args.tool.lower().endswith(".exe") and os.name != "nt":
        # A Windows tool runs under an emulator, to which a signal is no Ctrl-C.
        print("skipped: the case needs what only POSIX systems have (a signal)")
        return 0
    failures = check_waits(args.tool)
    if failures:
        print("FAIL: " + "\n".join(failures))
        return 1
    with tempfile.TemporaryDirectory() as folder:
        source = os.path.join(folder, "loop.txt")
        with open(source, "w", encoding="ascii") as f:
            f.write(LOOP)
        # The debugger starts with the default action for SIGINT, even when
        # this script runs as a background job that ignores it.
        process = subprocess.Popen(
            [os.path.abspath(args.tool), "debug", "loop.txt"], cwd=folder, stdin=subprocess.PIPE,
            stdout=subprocess.PIPE, stderr=subprocess.PIPE,
            preexec_fn=lambda: signal.signal(signal.SIGINT, signal.SIG_DFL))
        process.stdin.write(b"continue\n")
        process.stdin.flush()
        time.sleep(1.0)
        process.send_signal(signal.SIGINT)
        time.sleep(0.5)
        try:
            out, err = process.communicate(b"back 2\nprint PC\nquit\n", timeout=30)
        except subprocess.TimeoutExpired:
            process.kill()
            print("FAIL: the debugger did not come back to the prompt after the interrupt")
            return 1
        text = out.decode("utf-8", errors="replace")
        problems = []
        if process.returncode != 0:
            problems.append("status %d (stderr %r)" % (process.returncode, err[:200]))
        if "Interrupted." not in text:
            problems.append("no 'Interrupted.'")
        steps = [int(n) for n in re.findall(r"step (\d+)\n", text)]
        if len(steps) < 3 or steps[1] < 1000 or steps[2] != steps[1] - 2:
            problems.append("steps at the stops: %r" % steps)
        if not re.search(r"PC = [0-9]+", text):
            problems.append("no PC after the interrupt")
        if problems:
            print("FAIL: " + "; ".join(problems) + "\n" + text)
            return 1
        print("ok: interrupted after %d steps, back 2 to step %d" % (steps[1], steps[2]))
        return 0


if __name__ == "__main__":
    sys.exit(main())

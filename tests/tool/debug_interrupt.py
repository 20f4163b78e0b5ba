#!/usr/bin/env python3
"""Ctrl-C in machine-tool debug stops a program that runs for ever and comes
back to the prompt, where the session goes on: the state can be looked at,
and the steps before the interrupt undone.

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


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--tool", required=True)
    args = parser.parse_args()
    if args.tool.lower().endswith(".exe") and os.name != "nt":
        # A Windows tool runs under an emulator, to which a signal is no Ctrl-C.
        print("skipped: the case needs what only POSIX systems have (a signal)")
        return 0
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

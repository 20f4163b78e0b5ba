#!/usr/bin/env python3
"""Going back in machine-tool debug restores the exact state of a fresh run
stopped at the same step, in every build.

For each program and build: one session runs to the end to learn how many
steps the program takes; then, for a few random step counts K and J, one
session steps K + J and goes back J (in several 'back' commands, or by
'reverse-continue' to a breakpoint), and a fresh session steps K. Both then
show the whole state (PC, registers, both text registers and every cell up
to the end of the program's image) and must show it byte for byte the same.

    debug_back.py --tool build/default/tool/machine-tool --root .
"""
import argparse
import os
import random
import re
import shlex
import subprocess
import sys
import tempfile

PROGRAMS = [
    "examples/fizzbuzz.txt",
    "examples/primes.txt",
    "bench/programs/sieve.txt",     # rewrites its own operand cells
    "bench/programs/strings.txt",   # builds and clears texts
    "bench/programs/mixed.txt",
]
BUILDS = (8, 16, 32)
SHOWN_CELLS = 256
# Going back reaches the last million steps (less a few thousand that the
# history drops at a time): stay inside.
MOST_BACK = 900_000


def emulator_for(tool):
    """A Windows tool (.exe) on another system runs under MACHINE_TEST_EMULATOR
    (default: wine)."""
    if tool.lower().endswith(".exe") and os.name != "nt":
        return shlex.split(os.environ.get("MACHINE_TEST_EMULATOR", "wine"))
    return []


def session(tool, bits, source, commands, folder):
    path = os.path.join(folder, "commands.txt")
    with open(path, "w", encoding="utf-8") as f:
        f.write("\n".join(commands + ["quit"]) + "\n")
    run = subprocess.run(emulator_for(tool) + [tool, "debug", "--bits", str(bits), "--commands", path, source],
                         stdin=subprocess.DEVNULL, capture_output=True, cwd=folder, timeout=120)
    if run.returncode != 0:
        sys.exit("debug ended with status %d:\n%s" % (run.returncode, run.stderr.decode(errors="replace")))
    return run.stdout.decode("utf-8", errors="replace")


STATE = ["where", "print A", "print B", "print C", "print PC", "strings", "x 0 %d" % SHOWN_CELLS]


def state_shown(output):
    """What the session printed from its first state command on."""
    at = output.find("(debug) where\n")
    if at < 0:
        sys.exit("no state in:\n" + output)
    return output[at:]


def total_steps(tool, bits, source, folder):
    output = session(tool, bits, source, ["continue"], folder)
    steps = re.findall(r"step (\d+)\n", output)
    if "stop instruction" not in output or not steps:
        sys.exit("%s did not reach its stop instruction:\n%s" % (source, output))
    return int(steps[-1])


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--tool", required=True)
    parser.add_argument("--root", required=True)
    parser.add_argument("--seed", type=int, default=2026)
    args = parser.parse_args()
    tool = os.path.abspath(args.tool)
    rng = random.Random(args.seed)
    failures = 0
    checks = 0
    with tempfile.TemporaryDirectory() as folder:
        for program in PROGRAMS:
            source = os.path.join(os.path.abspath(args.root), program)
            for bits in BUILDS:
                steps = total_steps(tool, bits, source, folder)
                for _ in range(3):
                    k = rng.randrange(0, steps)
                    j = rng.randrange(1, min(steps - k, MOST_BACK) + 1)
                    # Back J steps in a few commands of random size.
                    back = []
                    left = j
                    while left > 0:
                        n = rng.randrange(1, left + 1)
                        back.append("back %d" % n)
                        left -= n
                    went_back = session(tool, bits, source, ["step %d" % (k + j)] + back + STATE, folder)
                    fresh = session(tool, bits, source, ["step %d" % k] + STATE, folder)
                    checks += 1
                    if state_shown(went_back) != state_shown(fresh):
                        failures += 1
                        print("FAIL %s --bits %d: step %d, back %d differs from step %d" % (program, bits, k + j, j, k))

                # reverse-continue to a breakpoint on the cell of the K-th
                # step: the fresh run stops at its latest visit before K + J.
                k = rng.randrange(1, steps)
                j = rng.randrange(1, min(steps - k, MOST_BACK) + 1)
                where = session(tool, bits, source, ["step %d" % k, "where"], folder)
                pc = int(re.findall(r"=> (\d+)", where)[-1])
                went_back = session(tool, bits, source,
                                    ["step %d" % (k + j), "break *%d" % pc, "reverse-continue"] + STATE, folder)
                stopped = int(re.findall(r"step (\d+)\n", went_back.split("reverse-continue")[1])[0])
                fresh = session(tool, bits, source, ["step %d" % stopped] + STATE, folder)
                checks += 1
                if not k <= stopped < k + j or state_shown(went_back) != state_shown(fresh):
                    failures += 1
                    print("FAIL %s --bits %d: reverse-continue from step %d to cell %d stopped at step %d"
                          % (program, bits, k + j, pc, stopped))
    print("%d of %d comparisons agree" % (checks - failures, checks))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())

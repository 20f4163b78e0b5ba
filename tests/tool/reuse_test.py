#!/usr/bin/env python3
"""machine-tool runs many programs in one process as each would run in a
process of its own:
  - the language server: the sources of the end-to-end cases and random
    programs, opened in a random order in one server per build, each get
    the findings that a fresh server gives that source alone;
  - the terminal debugger: a program run again and again from the start
    ("restart") shows the same steps, registers, texts and output each time.

    reuse_test.py --tool build/default/tool/machine-tool [--seed N]
"""
import argparse
import os
import random
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))
from lsp_client import LspClient  # noqa: E402
import run_case  # noqa: E402

# Instructions of random programs: for the debugger, none that reads the
# console, pauses or uses data files, whose effects outlive a restart.
EVERY = "><}){(456#SxyzYabconutfeidLRj?!=NAOBC&X+-*/%vlrm;HI\\~s:.,123@0UVW789^`'DFwpP"
QUIET = "".join(c for c in EVERY if c not in "\\DFwpP^`'")
OPERANDS = {"#": 2, "S": 2, "w": 2, "p": 2}
ONE = "><}){(456idLRj?!=N@0^`'DFP"


def random_program(rng, alphabet):
    count = rng.randint(3, 12)
    lines = []
    for line in range(count):
        text = f"|$l{line}| "
        for _ in range(rng.randint(1, 6)):
            op = rng.choice(alphabet)
            text += op
            for _ in range(OPERANDS.get(op, 1 if op in ONE else 0)):
                text += f" |l{rng.randrange(count)}|" if rng.random() < 0.5 else f" [{rng.randint(-8, 40)}]"
            text += " "
        lines.append(text)
    lines.append("_")
    return "\n".join(lines) + "\n"


def case_sources():
    folder = os.path.join(ROOT, "tests", "e2e", "cases")
    sources = []
    for name in sorted(os.listdir(folder)):
        if not name.endswith(".case"):
            continue
        path = os.path.join(folder, name)
        _, sections = run_case.parse_case(path)
        for section in sections:
            if section.kind != "source" or "from" in section.attrs or section.build or section.run:
                continue
            data = run_case.body(section, path)
            if len(data) <= 1 << 16:
                sources.append((name, data.decode("utf-8", errors="replace")))
    return sources


def findings(client, uri, text):
    client.open(uri, text)
    published = client.diagnostics(uri)
    return [(d["severity"], d["range"]["start"]["line"], d["range"]["start"]["character"],
             d["range"]["end"]["line"], d["range"]["end"]["character"], d["message"])
            for d in published["diagnostics"]]


def check_language_server(tool, rng, failures):
    sources = case_sources() + [(f"random {i}", random_program(rng, EVERY)) for i in range(30)]
    for bits in ("8", "16", "32"):
        fresh = {}
        for i, (name, text) in enumerate(sources):
            with LspClient(tool, "--bits", bits) as client:
                client.initialize()
                fresh[i] = findings(client, "file:///fresh.txt", text)
        order = list(range(len(sources))) * 2
        rng.shuffle(order)
        with LspClient(tool, "--bits", bits) as client:
            client.initialize()
            for n, i in enumerate(order):
                got = findings(client, f"file:///doc{n}.txt", sources[i][1])
                if got != fresh[i]:
                    failures.append(f"lsp --bits {bits}: {sources[i][0]} after {n} other analyses: "
                                    f"{got!r}, alone {fresh[i]!r}")
                    return
        print(f"ok: lsp --bits {bits}: {len(order)} analyses in one server equal fresh ones")


def check_debugger_restart(tool, rng, failures):
    with tempfile.TemporaryDirectory() as folder:
        for i in range(12):
            with open(os.path.join(folder, "program.txt"), "w", encoding="ascii", newline="\n") as f:
                f.write(random_program(rng, QUIET))
            rounds = "step 3000\nprint A\nprint B\nprint C\nprint PC\nstrings\nrestart\n" * 3
            with open(os.path.join(folder, "commands.txt"), "w", encoding="ascii", newline="\n") as f:
                f.write("restart\n" + rounds + "quit\n")
            done = subprocess.run([tool, "debug", "--commands", "commands.txt", "program.txt"], cwd=folder,
                                  stdin=subprocess.DEVNULL, capture_output=True, timeout=60)
            text = done.stdout.decode("utf-8", errors="replace")
            blocks = text.split("Started again from the beginning.\n")[1:-1]
            if done.returncode != 0 or len(blocks) != 3 or len(set(blocks)) != 1:
                failures.append(f"debug restart, program {i}: status {done.returncode}, "
                                f"{len(set(blocks))} different runs of {len(blocks)}\n{text}")
                return
    print("ok: debug: 12 programs run three times each from the start, the same each time")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--tool", required=True)
    parser.add_argument("--seed", type=int, default=random.randrange(1 << 30))
    args = parser.parse_args()
    tool = os.path.abspath(args.tool)
    if tool.lower().endswith(".exe") and os.name != "nt":
        # Hundreds of fresh servers under an emulator take minutes; the
        # reset they check is the same code in every build.
        print("skipped: a Windows tool under an emulator starts too slowly for hundreds of fresh servers")
        return 0
    rng = random.Random(args.seed)
    failures = []
    check_debugger_restart(tool, rng, failures)
    check_language_server(tool, rng, failures)
    for failure in failures:
        print(f"FAIL (seed {args.seed}): {failure}")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())

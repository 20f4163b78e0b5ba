#!/usr/bin/env python3
"""Host instructions per VM instruction, counted with callgrind.

    cmake --preset bench && cmake --build --preset bench
    python3 bench/callgrind.py               # the table (about two minutes)
    python3 bench/callgrind.py --annotate    # ... and where the host instructions go
    python3 bench/callgrind.py --assembly    # ... and host instructions per source byte

Each benchmark program of bench/programs/ runs under
`valgrind --tool=callgrind` at two sizes. The difference of the two
instruction totals divided by the difference of the VM instructions executed
is the figure: start-up, assembly, the listing and the end cancel out. The
VM instruction counts come from the programs' structure (bench/benchlib.py)
and are checked against machine32_steps, which counts the steps of the run
loop one by one. Every run must print the program's known result. The
counts are deterministic, so one run of each size is enough.

--assembly does the same for the assembler: host instructions per source
byte, from generated sources of two sizes (a whole run, stopping at once).
"""

import argparse
import datetime
import os
import re
import shutil
import subprocess
import sys

sys.dont_write_bytecode = True  # no __pycache__ in the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import benchlib as bl  # noqa: E402

# name: (smaller size, larger size, target host instructions per VM instruction)
SIZES = {
    "count": (100_000, 1_100_000, 8),
    "nested": (10, 210, None),
    "sieve": (20_000, 200_000, 10),
    "strings": (1_000, 101_000, None),
    "mixed": (1_000, 31_000, None),
    "datafile": (10_000, 110_000, None),
    "patch": (10_000, 210_000, None),
    "rewrite": (10_000, 310_000, None),
}

# Host instructions per VM instruction of the compiled run loop, at most.
COMPILED_TARGETS = {"count": 2.5, "nested": 2.5, "sieve": 2.5, "mixed": 2.5}

TITLES = {
    "count": "counting loop (o, N)",
    "nested": "nested loops, counters in memory",
    "sieve": "self-modifying prime sieve",
    "strings": "string building",
    "mixed": "mixed arithmetic",
    "datafile": "data-file writes",
    "patch": "an operand rewritten every pass",
    "rewrite": "the opcode jumped back to, rewritten every pass",
}


def progress(message):
    print(message, file=sys.stderr, flush=True)


def callgrind_total(machine, source, workdir, tag):
    """Runs machine on source under callgrind; the instruction total, the
    output file and the run's result."""
    out = os.path.join(workdir, "callgrind.%s.out" % tag)
    bl.fresh_data_folder(workdir)
    result = bl.run_process(["valgrind", "--tool=callgrind", "--callgrind-out-file=" + out,
                             machine, source], workdir, timeout=1800)
    if result.status != 0:
        bl.fail("callgrind run of %s: exit status %d\n%s" % (source, result.status,
                                                          result.stderr.decode("latin-1")[-2000:]))
    with open(out) as f:
        for line in f:
            if line.startswith("summary:") or line.startswith("totals:"):
                return int(line.split()[1]), out, result
    bl.fail("%s: no totals line" % out)


def counted_steps(steps_tool, source, workdir):
    bl.fresh_data_folder(workdir)
    result = bl.run_process([steps_tool, source], workdir)
    found = re.search(rb"steps: (\d+)", result.stderr)
    if result.status != 0 or not found:
        bl.fail("machine32_steps %s failed" % source)
    return int(found.group(1))


def annotate(out, lines):
    text = subprocess.run(["callgrind_annotate", "--inclusive=no", out], stdout=subprocess.PIPE,
                          stderr=subprocess.DEVNULL, text=True, check=False).stdout
    rows = [l for l in text.splitlines() if re.match(r"^\s*[\d,]+ \(\s*[\d.]+%\)\s+\S", l)
            and "PROGRAM TOTALS" not in l]
    return rows[:lines]


def render(rows):
    header = ("benchmark", "sizes n", "VM instructions", "host instructions", "host per VM", "target", "met")
    cells = [header] + rows
    widths = [max(len(r[i]) for r in cells) for i in range(len(header))]
    lines = []
    for k, row in enumerate(cells):
        lines.append("| " + " | ".join(row[i].ljust(widths[i]) for i in range(len(header))) + " |")
        if k == 0:
            lines.append("|" + "|".join("-" * (w + 2) for w in widths) + "|")
    return "\n".join(lines)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--build", default=bl.DEFAULT_BUILD, help="the bench build folder")
    parser.add_argument("--annotate", action="store_true",
                        help="show the functions with the most host instructions in each larger run")
    parser.add_argument("--assembly", action="store_true", help="also host instructions per source byte")
    parser.add_argument("--only", nargs="*", choices=sorted(SIZES), help="these programs only")
    parser.add_argument("--readme", action="store_true", help="write the table into bench/README.md")
    args = parser.parse_args()
    if shutil.which("valgrind") is None:
        bl.fail("valgrind is missing (apt-get install valgrind)")

    started = datetime.datetime.now()
    machine = bl.find_tool(args.build, "machine32")
    # The programs run the compiled run loop where the build has it
    # (MACHINE_JIT); bench/machine32_interpreted then runs the interpreter's.
    interpreted = os.path.join(args.build, "bench", "machine32_interpreted")
    loops = [("compiled", machine), ("interpreted", interpreted)] if os.path.isfile(interpreted) else [("", machine)]
    steps_tool = bl.find_tool(args.build, "bench/machine32_steps")
    workdir = bl.make_workdir("machine_callgrind_")
    rows, notes = [], []
    try:
        for name in args.only or list(SIZES):
            n1, n2, target = SIZES[name]
            progress("callgrind: %s (n = %d and %d)" % (name, n1, n2))
            steps = []
            for n in (n1, n2):
                source = bl.write_program(workdir, name, n)
                counted = counted_steps(steps_tool, source, workdir)
                if counted != bl.program_steps(name, n):
                    bl.fail("%s at n = %d: machine32_steps counts %d VM instructions, benchlib.py %d"
                            % (name, n, counted, bl.program_steps(name, n)))
                steps.append(counted)
            vm = steps[1] - steps[0]
            for kind, program in loops:
                totals, outs = [], []
                for n in (n1, n2):
                    source = bl.write_program(workdir, name, n)
                    total, out, result = callgrind_total(program, source, workdir, "%s_%d" % (name, n))
                    bl.check_output(result, bl.program_expected(name, n), "%s at n = %d" % (name, n))
                    totals.append(total)
                    outs.append(out)
                host = totals[1] - totals[0]
                per = host / vm
                limit = COMPILED_TARGETS.get(name) if kind == "compiled" else target
                title = TITLES[name] + (", " + kind if kind else "")
                rows.append((title, "%d, %d" % (n1, n2), "{:,}".format(vm), "{:,}".format(host),
                             "%.2f" % per, "<= %g" % limit if limit else "",
                             ("yes" if per <= limit else "NO") if limit else ""))
                if args.annotate:
                    notes.append("%s, n = %d (self cost by function):\n%s"
                                 % (title, n2, "\n".join("    " + l for l in annotate(outs[1], 8))))

        if args.assembly:
            cases = [
                ("assembly: ordinary source", lambda size: bl.large_source(size)),
                ("assembly: one single line", lambda size: bl.large_source(size, single_line=True)),
                ("assembly: labels and references",
                 lambda size: bl.many_labels_source(count=size // 37)),
            ]
            for title, make in cases:
                progress("callgrind: " + title)
                totals, sizes, outs = [], [], []
                for k, size in enumerate((500_000, 1_500_000)):
                    text = make(size)
                    path = os.path.join(workdir, "assembly_%d.txt" % k)
                    with open(path, "w", encoding="latin-1", newline="\n") as f:
                        f.write(text)
                    total, out, result = callgrind_total(machine, path, workdir, "assembly_%d" % k)
                    if result.messages():
                        bl.fail("%s printed %r" % (title, result.messages()[:3]))
                    totals.append(total)
                    sizes.append(len(text))
                    outs.append(out)
                per = (totals[1] - totals[0]) / (sizes[1] - sizes[0])
                rows.append((title + " (per source byte)", "%d, %d bytes" % tuple(sizes),
                             "", "{:,}".format(totals[1] - totals[0]), "%.1f" % per, "", ""))
                if args.annotate:
                    notes.append("%s, %d bytes (self cost by function):\n%s"
                                 % (title, sizes[1], "\n".join("    " + l for l in annotate(outs[1], 10))))
    finally:
        bl.remove_workdir(workdir)

    block = "\n".join([
        "Run of %s, `python3 bench/callgrind.py%s`, build `%s`, %s." % (
            started.strftime("%Y-%m-%d %H:%M"), " --assembly" if args.assembly else "",
            os.path.relpath(args.build, bl.ROOT), bl.machine_description()),
        "",
        render(rows),
    ])
    print(block)
    for note in notes:
        print()
        print(note)
    if args.readme:
        bl.write_readme_block("callgrind.py", block)
        progress("bench/README.md updated")


if __name__ == "__main__":
    main()

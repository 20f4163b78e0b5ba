#!/usr/bin/env python3
"""Wall-clock benchmarks of machine8/16/32: one table of every figure, its
target and whether the target is met.

    cmake --preset bench && cmake --build --preset bench
    python3 bench/run.py                 # the table (about two minutes)
    python3 bench/run.py --readme        # ... and put it into bench/README.md

Options: --build DIR (default build/bench), --runs N (runs of each program
size; the median counts), --skip-micro (leave out the Google Benchmark
micro-benchmarks), --skip-compiled / --only-compiled (leave out, or run
only, the compiled run loop against the interpreter's run loop, which
needs a build with MACHINE_JIT for bench/machine32_interpreted).

Every program runs in a scratch folder with one empty line as its input
(the final prompt) and must print its known result. Figures per VM
instruction are differences between two sizes of one program, so start-up,
assembly and the listing cancel out: (median time at size 2 - median time
at size 1) / (instructions at size 2 - instructions at size 1).
"""

import argparse
import datetime
import json
import os
import re
import statistics
import subprocess
import sys

sys.dont_write_bytecode = True  # no __pycache__ in the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import benchlib as bl  # noqa: E402

COUNT_LOOP_TARGET_NS = 1.2
PROGRAM_TARGET_NS = 1.5 * COUNT_LOOP_TARGET_NS

# Program sizes (the constant n of each program) for the wall clock: the
# larger size runs some 0.1 to 0.3 s, the smaller one much less.
PROGRAM_SIZES = {
    "count": (1_000_000, 101_000_000),
    "nested": (100, 30_100),
    "sieve": (100_000, 1_000_000),
    "mixed": (10_000, 1_510_000),
    "datafile": (100_000, 1_100_000),
}
STRING_SIZES = (1, 100_000, 500_000, 1_000_000)   # 10 characters a pass

PROGRAM_TITLES = {
    "count": "counting loop (o, N)",
    "nested": "nested loops, counters in memory",
    "sieve": "self-modifying prime sieve",
    "strings": "string building (10 appends a pass)",
    "mixed": "mixed arithmetic",
    "datafile": "data-file writes (w, four i, o, N)",
}


class Table:
    def __init__(self):
        self.rows = []

    def add(self, group, name, value, target="", met=None):
        self.rows.append((group, name, value, target, met))

    def render(self):
        header = ("group", "benchmark", "measured", "target", "met")
        cells = [header] + [(g, n, v, t, "" if m is None else ("yes" if m else "NO"))
                            for g, n, v, t, m in self.rows]
        widths = [max(len(row[i]) for row in cells) for i in range(5)]
        lines = []
        for k, row in enumerate(cells):
            lines.append("| " + " | ".join(row[i].ljust(widths[i]) for i in range(5)) + " |")
            if k == 0:
                lines.append("|" + "|".join("-" * (w + 2) for w in widths) + "|")
        return "\n".join(lines)


def progress(message):
    print(message, file=sys.stderr, flush=True)


# --- programs ------------------------------------------------------------

def time_sizes(machine, workdir, name, sizes, runs):
    """Median wall and CPU time of each size of program name, every run
    checked."""
    sources = {n: bl.write_program(workdir, name, n) for n in sizes}
    expected = {n: bl.program_expected(name, n) for n in sizes}
    wall = {n: [] for n in sizes}
    cpu = {n: [] for n in sizes}
    faults = {}
    for _ in range(runs):
        for n in sizes:      # sizes in turn, so slow spells of the machine hit all alike
            result = bl.run_machine(machine, sources[n], workdir)
            bl.check_output(result, expected[n], "%s at n = %d" % (name, n))
            wall[n].append(result.seconds)
            cpu[n].append(result.cpu_seconds)
            faults[n] = result.minor_faults
    TIMED_FAULTS[name] = faults
    return ({n: statistics.median(wall[n]) for n in sizes},
            {n: statistics.median(cpu[n]) for n in sizes})


TIMED_FAULTS = {}  # program name: {size: minor page faults of its last run}


def time_sizes_alternated(machines, workdir, name, sizes, runs):
    """time_sizes for several machines at once, their runs alternated one by
    one (the order turned round on every other run), so that a slow spell
    of the shared machine, or what one run leaves the next (the kernel's
    free pages), falls on each alike. {machine: (wall medians, cpu
    medians)}."""
    sources = {n: bl.write_program(workdir, name, n) for n in sizes}
    expected = {n: bl.program_expected(name, n) for n in sizes}
    wall = {(m, n): [] for m in machines for n in sizes}
    cpu = {(m, n): [] for m in machines for n in sizes}
    for k in range(runs):
        for n in sizes:
            for machine in (machines if k % 2 == 0 else machines[::-1]):
                result = bl.run_machine(machine, sources[n], workdir)
                bl.check_output(result, expected[n], "%s at n = %d" % (name, n))
                wall[machine, n].append(result.seconds)
                cpu[machine, n].append(result.cpu_seconds)
    return {m: ({n: statistics.median(wall[m, n]) for n in sizes},
                {n: statistics.median(cpu[m, n]) for n in sizes}) for m in machines}


def per_instruction_ns(name, medians, n1, n2):
    steps = bl.program_steps(name, n2) - bl.program_steps(name, n1)
    return (medians[n2] - medians[n1]) / steps * 1e9


def bench_programs(table, machine, workdir, runs):
    wall_ns, cpu_ns = {}, {}
    for name in ("count", "nested", "sieve", "mixed", "datafile"):
        n1, n2 = PROGRAM_SIZES[name]
        progress("program %s (n = %d and %d)" % (name, n1, n2))
        wall, cpu = time_sizes(machine, workdir, name, (n1, n2), runs)
        wall_ns[name] = per_instruction_ns(name, wall, n1, n2)
        cpu_ns[name] = per_instruction_ns(name, cpu, n1, n2)

    progress("program strings (n = %s)" % ", ".join(str(n) for n in STRING_SIZES))
    medians, cpu = time_sizes(machine, workdir, "strings", STRING_SIZES, runs)
    s0, s1, s2, s3 = STRING_SIZES
    wall_ns["strings"] = per_instruction_ns("strings", medians, s1, s3)
    cpu_ns["strings"] = per_instruction_ns("strings", cpu, s1, s3)

    count_ns = wall_ns["count"]
    table.add("run loop", "%s: ns per VM instruction, wall (cpu)" % PROGRAM_TITLES["count"],
              "%.2f (%.2f)" % (count_ns, cpu_ns["count"]), "about %.1f" % COUNT_LOOP_TARGET_NS,
              count_ns <= COUNT_LOOP_TARGET_NS * 1.1)
    for name in ("nested", "sieve", "strings", "mixed"):
        ns = wall_ns[name]
        table.add("run loop", "%s: ns per VM instruction, wall (cpu)" % PROGRAM_TITLES[name],
                  "%.2f (%.2f), %.2fx count" % (ns, cpu_ns[name], ns / count_ns),
                  "<= %.1f" % PROGRAM_TARGET_NS, ns <= PROGRAM_TARGET_NS)

    # Buffered data-file writes: an ending signal writes the buffer out, so
    # "w" needs no write to the system of its own.
    ns = wall_ns["datafile"]
    table.add("run loop", "%s: ns per VM instruction, wall (cpu)" % PROGRAM_TITLES["datafile"],
              "%.2f (%.2f), %.2fx count" % (ns, cpu_ns["datafile"], ns / count_ns), "", None)

    # Text: appends one at a time. Each pass is ten appends and two loop
    # instructions; the figures below count a pass as ten appends.
    early = (medians[s2] - medians[s1]) / ((s2 - s1) * 10) * 1e9
    late = (medians[s3] - medians[s2]) / ((s3 - s2) * 10) * 1e9
    total = medians[s3] - medians[s0]
    table.add("text", "ns per append, text at 1M to 5M / 5M to 10M characters",
              "%.2f / %.2f" % (early, late), "constant (ratio <= 1.5)", late <= 1.5 * max(early, 1e-3))
    faults = TIMED_FAULTS["strings"][s3] - TIMED_FAULTS["strings"][s0]
    table.add("text", "10M appends to PrimaryString, in all: s (page faults)",
              "%.3f (%d)" % (total, faults), "well under 0.2", total < 0.2)


# --- the debugger ----------------------------------------------------------

DEBUG_RATIO_LIMIT = 5.0  # debug's recorded run forward, at most this times machine-tool run


def bench_debug(table, build, workdir, runs):
    """machine-tool debug running forward ('continue', every step recorded
    for going back) beside machine-tool run, per VM instruction: the
    difference between two sizes of each program, so that start-up and
    assembly cancel out."""
    tool = bl.find_tool(build, os.path.join("tool", "machine-tool"))
    # machine-tool run takes the compiled run loop where the build has it;
    # the debugger records with the interpreter, whose run loop is then the
    # measure (the program with the interpreter's run loop).
    interpreted = os.path.join(build, "bench", "machine32_interpreted")
    base = "interpreter's run loop" if os.path.isfile(interpreted) else "machine-tool run"
    commands = os.path.join(workdir, "continue.txt")
    with open(commands, "w", encoding="ascii", newline="\n") as f:
        f.write("continue\nquit\n")
    for name in ("count", "sieve"):
        n1, n2 = PROGRAM_SIZES[name]
        progress("debug: %s (n = %d and %d), run and debug" % (name, n1, n2))
        sources = {n: bl.write_program(workdir, name, n) for n in (n1, n2)}
        times = {(kind, n): [] for kind in ("run", "debug") for n in (n1, n2)}
        for _ in range(runs):
            for n in (n1, n2):
                for kind in ("run", "debug"):
                    args = [tool, kind, "--bits", "32"] + (["--commands", commands] if kind == "debug" else [])
                    if kind == "run" and os.path.isfile(interpreted):
                        args = [interpreted]
                    bl.fresh_data_folder(workdir)
                    result = bl.run_process(args + [sources[n]], workdir)
                    if result.status != 0:
                        bl.fail("%s: status %d" % (" ".join(args), result.status))
                    times[(kind, n)].append(result.seconds)
        steps = bl.program_steps(name, n2) - bl.program_steps(name, n1)
        ns = {kind: (statistics.median(times[(kind, n2)]) - statistics.median(times[(kind, n1)])) / steps * 1e9
              for kind in ("run", "debug")}
        ratio = ns["debug"] / ns["run"]
        table.add("debug", "%s: ns per VM instruction, %s / debug recording" % (PROGRAM_TITLES[name], base),
                  "%.2f / %.2f (%.1fx)" % (ns["run"], ns["debug"], ratio), "<= %gx" % DEBUG_RATIO_LIMIT,
                  ratio <= DEBUG_RATIO_LIMIT)


# --- assembly ------------------------------------------------------------

def bench_assembly(table, machine, workdir, runs):
    cases = [
        ("10 MB source, %d lines", lambda: bl.large_source(10_000_000)),
        ("10 MB source, one single line", lambda: bl.large_source(10_000_000, single_line=True)),
        ("200,000 labels and 200,000 references (%.1f MB)", bl.many_labels_source),
    ]
    for title, make in cases:
        text = make()
        path = os.path.join(workdir, "assembly.txt")
        with open(path, "w", encoding="latin-1", newline="\n") as f:
            f.write(text)
        size = len(text)
        if "%d" in title:
            title = title % text.count("\n")
        elif "%.1f" in title:
            title = title % (size / 1e6)
        progress("assembly: " + title)
        results = []
        for _ in range(runs):
            result = bl.run_machine(machine, path, workdir)
            if result.messages() or result.output_lines():
                bl.fail("assembly case %r printed %r" % (title, result.messages()[:3] + result.output_lines()[:3]))
            results.append(result)
        seconds = bl.median_seconds(results)
        cpu = statistics.median(r.cpu_seconds for r in results)
        faults = statistics.median(r.minor_faults for r in results)
        rate = size / seconds / 1e6
        table.add("assembly", "%s: MB/s; whole process ms wall (cpu), page faults" % title,
                  "%.1f; %.0f (%.0f), %d" % (rate, seconds * 1e3, cpu * 1e3, faults), ">= 50", rate >= 50)
        os.remove(path)


# --- memory of machine-tool check -----------------------------------------

CHECK_MEMORY_LIMIT = 2.0  # check's peak resident set, at most this times the program's


def bench_check_memory(table, build, workdir):
    """Peak resident set of machine-tool check beside that of the program of
    the same build, on the same 10 MB source: check assembles as the
    program does and keeps what its warnings need."""
    tool = bl.find_tool(build, os.path.join("tool", "machine-tool"))
    cases = [
        ("machine16", 16, "10 MB of short lines (%d lines)", lambda: bl.short_lines_source(10_000_000)),
        ("machine32", 32, "10 MB source (%d lines)", lambda: bl.large_source(10_000_000)),
    ]
    for machine, bits, title, make in cases:
        text = make()
        title = title % text.count("\n")
        path = os.path.join(workdir, "check-memory.txt")
        with open(path, "w", encoding="latin-1", newline="\n") as f:
            f.write(text)
        progress("memory: %s, %s and machine-tool check --bits %d" % (title, machine, bits))
        check = [tool, "check", "--bits", str(bits), path]
        result = bl.run_process(check, workdir)
        if result.status != 0 or result.stdout or result.stderr:
            bl.fail("%s: status %d, printed %r" % (" ".join(check), result.status, (result.stdout + result.stderr)[:300]))
        program = [bl.find_tool(build, machine), path]
        program_mib = max(bl.peak_rss_kib(program, workdir) for _ in range(3)) / 1024
        check_mib = max(bl.peak_rss_kib(check, workdir) for _ in range(3)) / 1024
        ratio = check_mib / program_mib
        table.add("memory", "%s: peak resident set (MiB), %s / machine-tool check --bits %d"
                  % (title, machine, bits), "%.1f / %.1f (%.2fx)" % (program_mib, check_mib, ratio),
                  "check <= %gx the program" % CHECK_MEMORY_LIMIT, ratio <= CHECK_MEMORY_LIMIT)
        os.remove(path)


# --- Google Benchmark programs -------------------------------------------

def google_benchmark(tool, extra):
    out = subprocess.run([tool, "--benchmark_format=json"] + extra, check=True,
                         stdout=subprocess.PIPE, stderr=subprocess.DEVNULL).stdout
    return json.loads(out)["benchmarks"]


def to_ms(entry, key):
    scale = {"ns": 1e-6, "us": 1e-3, "ms": 1.0, "s": 1e3}[entry["time_unit"]]
    return entry[key] * scale


def bench_listing(table, build):
    progress("listing: WriteListing of a full machine32 image")
    tool = bl.find_tool(build, "bench/listing_bench")
    kinds = {"0": "program text", "1": "text and numbers", "2": "wide numbers only"}
    for entry in google_benchmark(tool, ["--benchmark_min_time=0.3"]):
        kind = kinds[entry["name"].rsplit("/", 1)[1]]
        wall = to_ms(entry, "real_time")
        cpu = to_ms(entry, "cpu_time")
        table.add("listing", "full image of non-zero cells, %s (%.1f MB): ms wall (cpu)"
                  % (kind, entry["listing_bytes"] / 1e6), "%.1f (%.1f)" % (wall, cpu), "< 50", wall < 50)


def bench_services(table, build):
    progress("micro-benchmarks: text services and ReadLine")
    tool = bl.find_tool(build, "bench/services_bench")
    picked = "/1048576$|Short|IntToText|ReadLine"
    for entry in google_benchmark(tool, ["--benchmark_min_time=0.1", "--benchmark_filter=" + picked]):
        name = entry["name"].replace("BM_", "")
        if "bytes_per_second" in entry:
            value = "%.0f MB/s" % (entry["bytes_per_second"] / 1e6)
            if "lines" in entry and "8388608/8388608" not in name:
                value += ", %.1fM lines/s" % (entry["lines"] / 1e6)
        else:
            value = "%.1f ns" % (to_ms(entry, "real_time") * 1e6)
        name = name.replace("ReadLine/8388608/8388608", "ReadLine 8 MB, one line") \
                   .replace("ReadLine/8388608/", "ReadLine 8 MB, lines of ").replace("/1048576", " 1M chars")
        table.add("services", name, value)


# --- the compiled run loop -------------------------------------------------

COMPILED_SPEEDUP_TARGET = 2.5   # interpreted / compiled time per VM instruction, at least
STARTUP_RATIO_LIMIT = 1.2       # compiled / interpreted start-up, at most
REWRITE_RATIO_LIMIT = 2.0       # compiled / interpreted on code rewritten every pass, at most
COMPILED_SIZES = {
    "count": (1_000_000, 101_000_000),
    "nested": (100, 30_100),
    "sieve": (100_000, 1_000_000),
    "mixed": (10_000, 1_510_000),
    "patch": (100_000, 5_100_000),
    "rewrite": (100_000, 5_100_000),
    "strings": (100_000, 1_000_000),
}
COMPILED_TITLES = dict(PROGRAM_TITLES, patch="an operand rewritten every pass (patch.txt)",
                       rewrite="the opcode jumped back to, rewritten every pass (rewrite.txt)")


def bench_compiled(table, build, workdir, runs):
    """machine32 (the compiled run loop) beside machine32_interpreted (the
    interpreter's), per VM instruction, and their start-up."""
    interpreted = os.path.join(build, "bench", "machine32_interpreted")
    if not os.path.isfile(interpreted):
        progress("compiled run loop: no bench/machine32_interpreted (a MACHINE_JIT=OFF build): left out")
        return
    compiled = bl.find_tool(build, "machine32")
    for name, (n1, n2) in COMPILED_SIZES.items():
        ns, cpu_ns = {}, {}
        progress("compiled run loop: %s (n = %d and %d), compiled and interpreted in turn" % (name, n1, n2))
        timed = time_sizes_alternated([compiled, interpreted], workdir, name, (n1, n2), runs)
        for kind, machine in (("compiled", compiled), ("interpreted", interpreted)):
            wall, cpu = timed[machine]
            ns[kind] = per_instruction_ns(name, wall, n1, n2)
            cpu_ns[kind] = per_instruction_ns(name, cpu, n1, n2)
        ratio = ns["interpreted"] / ns["compiled"]
        cpu_ratio = cpu_ns["interpreted"] / cpu_ns["compiled"]
        value = "%.2f / %.2f (%.2f / %.2f): %.2fx (%.2fx)" % (
            ns["compiled"], ns["interpreted"], cpu_ns["compiled"], cpu_ns["interpreted"], ratio, cpu_ratio)
        title = "%s: ns per VM instruction, compiled / interpreted, wall (cpu); interpreted / compiled"
        if name == "strings":
            table.add("compiled", title % COMPILED_TITLES[name], value, "compiled <= interpreted", ratio >= 1)
        elif name in ("patch", "rewrite"):
            table.add("compiled", title % COMPILED_TITLES[name], value,
                      "compiled <= %.0fx interpreted" % REWRITE_RATIO_LIMIT, ratio >= 1 / REWRITE_RATIO_LIMIT)
        else:
            table.add("compiled", title % COMPILED_TITLES[name], value,
                      ">= %.1fx" % COMPILED_SPEEDUP_TARGET, ratio >= COMPILED_SPEEDUP_TARGET)
    bench_self_modifying(table, build, runs)
    hello = os.path.join(bl.ROOT, "examples", "hello.txt")
    ms = {}
    progress("compiled run loop: start-up, hello.txt")
    samples = {"compiled": [], "interpreted": []}
    for k in range(2 * runs + 1):
        kinds = (("compiled", compiled), ("interpreted", interpreted))
        for kind, machine in (kinds if k % 2 == 0 else kinds[::-1]):
            result = bl.run_machine(machine, hello, workdir)
            bl.check_output(result, ["Hello, world!"], kind + " hello.txt")
            samples[kind].append(result)
    for kind in samples:
        ms[kind] = bl.median_seconds(samples[kind]) * 1e3
    table.add("compiled", "machine32 hello world: ms wall, compiled / interpreted; median of %d" % (2 * runs + 1),
              "%.2f / %.2f (%.2fx)" % (ms["compiled"], ms["interpreted"], ms["compiled"] / ms["interpreted"]),
              "<= %.1fx" % STARTUP_RATIO_LIMIT, ms["compiled"] <= STARTUP_RATIO_LIMIT * ms["interpreted"])


SELF_MODIFYING_TOTAL_LIMIT = 1.2   # compiled / interpreted, all the programs together, at most
SELF_MODIFYING_ONE_LIMIT = 2.0     # compiled / interpreted, any one program of 1 ms or more, at most
# Random loops of each build (programs tried, cells each run through).
SELF_MODIFYING = {"machine8": (2000, 20_000), "machine16": (600, 500_000), "machine32": (200, 2_000_000)}


def bench_self_modifying(table, build, runs):
    """<build>_self_modifying: random loops that rewrite their opcodes,
    operands and jump targets, and the patterns that once made the compiled
    run loop many times slower than the interpreter, each timed through
    both run loops in one process; the sums of the medians."""
    pattern = re.compile(r"everything: interpreted ([0-9.]+) ms, compiled ([0-9.]+) ms in all: ([0-9.]+)x; "
                         r"slowest compiled \(of runs >= 1 ms\): ([0-9.]+)x")
    for name, (programs, cells) in SELF_MODIFYING.items():
        tool = os.path.join(build, "bench", name + "_self_modifying")
        if not os.path.isfile(tool):
            progress("compiled run loop: no bench/%s_self_modifying: left out" % name)
            continue
        progress("compiled run loop: %s, self-modifying programs" % name)
        out = subprocess.run([tool, "--programs", str(programs), "--cells", str(cells), "--runs", str(max(5, runs // 2))],
                             capture_output=True, text=True)
        found = pattern.search(out.stdout)
        if out.returncode != 0 or not found:
            bl.fail("%s_self_modifying failed:\n%s%s" % (name, out.stdout, out.stderr))
        interpreted, compiled, ratio, slowest = (float(found.group(k)) for k in range(1, 5))
        count = re.search(r"(\d+) random loops that stop", out.stdout).group(1)
        table.add("compiled", "%s: %s random self-modifying loops and 8 patterns: ms in all, compiled / interpreted "
                  "(medians); slowest one of 1 ms or more" % (name, count),
                  "%.1f / %.1f (%.2fx); %.2fx" % (compiled, interpreted, ratio, slowest),
                  "<= %.1fx; <= %.0fx" % (SELF_MODIFYING_TOTAL_LIMIT, SELF_MODIFYING_ONE_LIMIT),
                  ratio <= SELF_MODIFYING_TOTAL_LIMIT and slowest <= SELF_MODIFYING_ONE_LIMIT)


# --- start-up and memory ------------------------------------------------

def bench_startup(table, build, workdir, runs):
    hello = os.path.join(bl.ROOT, "examples", "hello.txt")
    for machine, rss_limit in (("machine32", 16), ("machine16", 6), ("machine8", None)):
        progress("start-up: %s hello.txt" % machine)
        path = bl.find_tool(build, machine)
        results = []
        for _ in range(runs):
            result = bl.run_machine(path, hello, workdir)
            bl.check_output(result, ["Hello, world!"], machine + " hello.txt")
            results.append(result)
        ms = bl.median_seconds(results) * 1e3
        cpu = statistics.median(r.cpu_seconds for r in results) * 1e3
        rss = max(bl.peak_rss_kib([path, hello], workdir) for _ in range(3)) / 1024
        faults = statistics.median(r.minor_faults for r in results)
        table.add("start-up", "%s hello world: ms wall (cpu), page faults; median of %d" % (machine, runs),
                  "%.1f (%.1f), %d" % (ms, cpu, faults),
                  "a few (<= 5)" if machine == "machine32" else "",
                  ms <= 5 if machine == "machine32" else None)
        table.add("start-up", "%s hello world: peak resident set (MiB)" % machine, "%.1f" % rss,
                  "<= %d" % rss_limit if rss_limit else "", rss <= rss_limit if rss_limit else None)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--build", default=bl.DEFAULT_BUILD, help="the bench build folder")
    parser.add_argument("--runs", type=int, default=15, help="runs of each program size")
    parser.add_argument("--skip-micro", action="store_true", help="no Google Benchmark programs")
    parser.add_argument("--skip-compiled", action="store_true",
                        help="no rows of the compiled run loop against the interpreter's")
    parser.add_argument("--only-compiled", action="store_true",
                        help="the rows of the compiled run loop against the interpreter's only")
    parser.add_argument("--readme", action="store_true", help="write the table into bench/README.md")
    args = parser.parse_args()

    machine32 = bl.find_tool(args.build, "machine32")
    started = datetime.datetime.now()
    load_before = bl.load_average()
    table = Table()
    workdir = bl.make_workdir()
    try:
        if args.only_compiled:
            bench_compiled(table, args.build, workdir, args.runs)
            return finish(args, started, load_before, table)
        bench_programs(table, machine32, workdir, args.runs)
        if not args.skip_compiled:
            bench_compiled(table, args.build, workdir, args.runs)
        bench_debug(table, args.build, workdir, max(3, args.runs // 2))
        bench_assembly(table, machine32, workdir, max(3, args.runs // 2))
        bench_listing(table, args.build)
        bench_startup(table, args.build, workdir, 2 * args.runs + 1)
        bench_check_memory(table, args.build, workdir)
        if not args.skip_micro:
            bench_services(table, args.build)
    finally:
        bl.remove_workdir(workdir)
    finish(args, started, load_before, table)


def finish(args, started, load_before, table):
    seconds = (datetime.datetime.now() - started).total_seconds()
    block = "\n".join([
        "Run of %s (%.0f s), `python3 bench/run.py`, build `%s`." % (
            started.strftime("%Y-%m-%d %H:%M"), seconds, os.path.relpath(args.build, bl.ROOT)),
        "",
        "Machine: %s; load average %s before the run, %s after it." % (
            bl.machine_description(), load_before, bl.load_average()),
        "",
        table.render(),
    ])
    print(block)
    if args.readme and not args.only_compiled:
        bl.write_readme_block("run.py", block)
        progress("bench/README.md updated")
    met = [m for *_, m in table.rows if m is not None]
    progress("%d of %d targets met" % (sum(met), len(met)))


if __name__ == "__main__":
    main()

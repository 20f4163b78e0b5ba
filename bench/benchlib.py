"""Shared parts of bench/run.py and bench/callgrind.py.

The benchmark programs in bench/programs/ take their size from the constant
line "$n: [...]" near their end. A program is run at a size by writing a
copy with that line filled in. Every program has a formula for the number of
VM instructions it executes at a size, worked out from its structure (the
stop instruction counts as one); callgrind.py checks the formulas against
machine32_steps, which counts the steps of the run loop one by one. Each
program also knows the output it must print, so every run checks its result.
"""

import os
import platform
import random
import re
import shutil
import statistics
import subprocess
import tempfile
import threading
import time

BENCH = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(BENCH)
PROGRAMS = os.path.join(BENCH, "programs")
DEFAULT_BUILD = os.path.join(ROOT, "build", "bench")


def fail(message):
    raise SystemExit("bench: " + message)


# --- machine32 value rules, for the expected results --------------------

def wrap32(v):
    v &= 0xFFFFFFFF
    return v - (1 << 32) if v & 0x80000000 else v


def trunc_div(x, y):
    q = abs(x) // abs(y)
    return q if (x < 0) == (y < 0) else -q


def trunc_rem(x, y):
    r = abs(x) % abs(y)
    return -r if x < 0 else r


def primes_below(n):
    flags = bytearray([1]) * max(n, 2)
    flags[0] = flags[1] = 0
    p = 2
    while p * p < n:
        if flags[p]:
            flags[p * p::p] = bytes(len(range(p * p, n, p)))
        p += 1
    return flags[:n]


# --- the programs -------------------------------------------------------

def steps_count(n):
    # a 5|n| ; (o N) n times ; s 1 ; _
    return 2 + 2 * n + 4


def steps_nested(n, m=1000):
    # per outer pass: a <|j| , m inner passes of i i > 5 N, then i > 5 N
    return n * (2 + 5 * m + 4) + 4


def steps_strings(n):
    # s a 5|n| ; (ten ":" o N) n times ; 7 s 1 ; _
    return 3 + 12 * n + 5


def steps_mixed(n):
    # 34 instructions a pass (7 + 6 + 4 + 6 + 7 + 4), then s 0 ; s 0 ; _
    return 34 * n + 7


def steps_datafile(n):
    # F a 5|n| ; (w, four i, o N) n times ; s 1 ; _ (as in steps_count)
    return 3 + 7 * n + 4


def steps_sieve(n):
    flags = primes_below(n)
    steps = 4 + 2                         # end = flags + n ; p = 2
    p = 2
    while p * p < n:
        steps += 6 + 7                    # p * p < n ; load flag p, test it
        if flags[p]:
            marks = -(-(n - p * p) // p)  # p*p, p*p + p, ... below n
            steps += 7 + 7 * marks
        steps += 2                        # i |p| j |nextp|
        p += 1
    steps += 6 + 1                        # the last test falls through to j |count|
    steps += 3                            # A = the address of flag 2
    steps += 9 * (n - 2) + sum(flags)     # every flag from 2 on; i |primes| for a prime
    steps += 4                            # s 0 ; _
    return steps


def expect_count(n):
    return [str(n)]


def expect_nested(n, m=1000):
    return [str(n * m)]


def expect_strings(n):
    return [str(10 * n)]


def expect_datafile(n):
    return [str(n)]


def expect_sieve(n):
    return [str(sum(primes_below(n)))]


def expect_mixed(n):
    x, total = 1, 0
    for _ in range(n):
        x = wrap32(wrap32(x * 1103515245) + 12345)
        total = wrap32(total + trunc_rem(trunc_div(x, 7), 1000))
        shifted = (x & 0xFFFFFFFF) >> 3
        mean = trunc_div(wrap32(shifted + total), 2)
        total = wrap32(wrap32(mean << 5) - total)
    return [str(x), str(total)]


def steps_patch(n):
    # (> 5 % z 5 + ( i i > 5 N) n times ; s 0 ; s 0 ; _
    return 12 * n + 7


def steps_rewrite(n):
    # c ; (head S # i > 5 N) n times ; s 0 ; s 3 ; _
    return 1 + 7 * n + 7


def expect_patch(n):
    return [str(n), str(-(-n // 8))]


def expect_rewrite(n):
    return [str(n), str(2 if n % 2 == 0 else 1)]


# name: (source file, VM instructions at n, expected output lines at n)
PROGRAM_TABLE = {
    "count": ("count.txt", steps_count, expect_count),
    "nested": ("nested.txt", steps_nested, expect_nested),
    "sieve": ("sieve.txt", steps_sieve, expect_sieve),
    "strings": ("strings.txt", steps_strings, expect_strings),
    "mixed": ("mixed.txt", steps_mixed, expect_mixed),
    "datafile": ("datafile.txt", steps_datafile, expect_datafile),
    "patch": ("patch.txt", steps_patch, expect_patch),
    "rewrite": ("rewrite.txt", steps_rewrite, expect_rewrite),
}

SIZE_LINE = re.compile(r"^\$n:\s*\[[^\]]*\]", re.MULTILINE)


def program_source(name, n):
    """The text of program name with its size constant set to n."""
    path = os.path.join(PROGRAMS, PROGRAM_TABLE[name][0])
    with open(path, encoding="ascii") as f:
        text = f.read()
    text, count = SIZE_LINE.subn("$n: [%d]" % n, text)
    if count != 1:
        fail("%s: expected one line '$n: [...]'" % path)
    return text


def write_program(workdir, name, n):
    path = os.path.join(workdir, "%s_%d.txt" % (name, n))
    with open(path, "w", encoding="ascii", newline="\n") as f:
        f.write(program_source(name, n))
    return path


def program_steps(name, n):
    return PROGRAM_TABLE[name][1](n)


def program_expected(name, n):
    return PROGRAM_TABLE[name][2](n)


# --- generated assembly sources -----------------------------------------

def _block_lines(i, blocks):
    """One block of an ordinary program, as a person writes one: comment
    lines, code with labels, references forward and backward, numbers in
    every notation, a whitespace line and the three kinds of label
    definition. About 14 bytes of source a cell, so 10 MB fill about
    three quarters of the machine32 memory."""
    j = (i * 7919 + 13) % blocks
    return [
        "// Block %d: steps the value v through the next number of the //" % i,
        "// generator, prints it after the block's letter, and goes on.   //",
        "|$blk%d|                         // the block's entry point  //" % i,
        "> |v%d|  5 [1103515245]  *  z  5 [12345]  +  ( |v%d|   // v = v * a + c //" % (i, i),
        "4 [$FF]  5 [%%1011]  -  ( |t%d|        // a hexadecimal and a binary number //" % i,
        "s  @|c%d|  0 |v%d|  ;  i |k%d|  > |k%d|  5 [10]  N |blk%d|   // print, count //" % (i, i, i, i, i),
        "j |BLK%d|                               // on to another block //" % j,
        "|$txt%d|Block %d[0]$" % (i, i),
        "$v%d = [1]" % i,
        "$k%d = [0]" % i,
        "$c%d = A" % i,
        "$t%d: [$$]           // a constant //" % i,
    ]


def _block_tokens(i, blocks):
    """The same block as code tokens for one single line: the directives
    become inline labels followed by their cells."""
    j = (i * 7919 + 13) % blocks
    return (
        "// Block %d: steps the value v through the next number of the "
        "generator, prints it after the block's letter, and goes on. // "
        "|$blk%d|  // the block's entry point // "
        "> |v%d|  5 [1103515245]  *  z  5 [12345]  +  ( |v%d|  // v = v * a + c // "
        "4 [$FF]  5 [%%1011]  -  ( |t%d|  // a hexadecimal and a binary number // "
        "s  @|c%d|  0 |v%d|  ;  i |k%d|  > |k%d|  5 [10]  N |blk%d|  // print, count // "
        "j |BLK%d|  // on to another block // "
        "|$txt%d| Block %d [0] "
        "|$v%d| [1] |$k%d| [0] |$c%d| A |$t%d| [$$]"
        % (i, i, i, i, i, i, i, i, i, i, j, i, i, i, i, i, i))


def large_source(target_bytes, single_line=False):
    """A source of about target_bytes bytes that fills less than the
    machine32 memory. Cell 0 holds the stop instruction, so the run ends at
    once and the process time is start-up, both passes and the listing."""
    make = _block_tokens if single_line else (lambda i, n: "\n".join(_block_lines(i, n)))
    # The number of blocks, with references that have as many digits.
    blocks, size = 0, 0
    while size < target_bytes:
        size += len(make(blocks, blocks + 1)) + 1
        blocks += 1
    parts = [make(i, blocks) for i in range(blocks)]
    if single_line:
        return "_  " + " ".join(parts) + "\n"
    return "_\n" + "\n".join(parts) + "\n"


def short_lines_source(target_bytes):
    """A source of about target_bytes bytes in short lines, one instruction,
    comment or label a line, that fits the machine16 memory: blocks of
    eight lines, each block from an origin between 16 and 1015, with a
    label of its own and a jump back to it. Cell 0 holds the stop
    instruction. About 6 bytes a line, so 10 MB are some 1.7 million
    lines."""
    lines = ["_"]
    size = 2
    block = 0
    while size < target_bytes:
        for line in ("$%d" % (16 + block % 1000), "o", "// c //", "n ;",
                     "|$a%d|" % block, "j |a%d|" % block, "xy", "c"):
            lines.append(line)
            size += len(line) + 1
        block += 1
    return "\n".join(lines) + "\n"


def many_labels_source(count=200000, seed=1):
    """count labels, defined in all four ways in turn, and as many
    references in a shuffled order, in other cases and with blanks."""
    rng = random.Random(seed)
    order = list(range(count))
    rng.shuffle(order)
    lines = ["_"]
    for i in range(count):
        name = "label_%06d" % i
        kind = i % 4
        if kind == 0:
            lines.append("|$%s| j |%s|" % (name, ("LABEL_%06d" % order[i])))
        elif kind == 1:
            lines.append("$%s" % name)
            lines.append("> | label_%06d |" % order[i])
        elif kind == 2:
            lines.append("$%s = [%d]" % (name, i))
            lines.append("< |Label_%06d|" % order[i])
        else:
            lines.append("$%s: [%d]" % (name, i))
            lines.append("} |label_%06d|" % order[i])
    return "\n".join(lines) + "\n"


# --- running the programs -----------------------------------------------

class RunResult:
    def __init__(self, seconds, usage, status, stdout, stderr):
        self.seconds = seconds          # wall clock, spawn to exit
        self.cpu_seconds = usage.ru_utime + usage.ru_stime  # user + system time of the child
        self.minor_faults = usage.ru_minflt
        # Peak resident set as wait4 reports it. Linux counts the forked
        # parent's pages before exec here too, so it is only an upper
        # bound; peak_rss_kib measures the program alone.
        self.max_rss_kib = usage.ru_maxrss
        self.status = status
        self.stdout = stdout
        self.stderr = stderr

    def output_lines(self):
        """The program's own lines: between "Executing." and its empty line,
        and the empty line before the final prompt."""
        text = self.stdout.decode("latin-1")
        lines = text.split("\r\n")
        try:
            start = lines.index("Executing.") + 2
        except ValueError:
            return []
        body = lines[start:]
        if body and body[-1].startswith("Execution complete."):
            body = body[:-2]
        return body

    def messages(self):
        """Assembler messages: the lines before "Executing."."""
        lines = self.stdout.decode("latin-1").split("\r\n")
        end = lines.index("Executing.") if "Executing." in lines else len(lines)
        return [l for l in lines[1:end] if l]


OUTPUT_LIMIT = 1 << 20  # bytes of output kept from a run


def run_process(args, cwd, stdin=b"\n", timeout=600):
    """Runs args in cwd with stdin as its input; wall time, peak resident
    set (KiB) of that child alone, exit status and output."""
    with tempfile.TemporaryFile() as fin, tempfile.TemporaryFile() as fout, \
            tempfile.TemporaryFile() as ferr:
        fin.write(stdin)
        fin.seek(0)
        start = time.perf_counter()
        proc = subprocess.Popen(args, cwd=cwd, stdin=fin, stdout=fout, stderr=ferr)
        timer = threading.Timer(timeout, proc.kill)
        timer.start()
        try:
            _, status, usage = os.wait4(proc.pid, 0)
        finally:
            timer.cancel()
        seconds = time.perf_counter() - start
        proc.returncode = os.waitstatus_to_exitcode(status)
        fout.seek(0)
        ferr.seek(0)
        return RunResult(seconds, usage, proc.returncode, fout.read(OUTPUT_LIMIT),
                         ferr.read(OUTPUT_LIMIT))


def fresh_data_folder(cwd):
    """An empty folder Data, so that the data-file program creates its file
    (a file that exists would be opened for reading only)."""
    data = os.path.join(cwd, "Data")
    shutil.rmtree(data, ignore_errors=True)
    os.mkdir(data)


def run_machine(machine, source, cwd, timeout=600):
    fresh_data_folder(cwd)
    result = run_process([machine, source], cwd, timeout=timeout)
    if result.status != 0:
        fail("%s %s: exit status %d\n%s" % (os.path.basename(machine), source, result.status,
                                           result.stderr.decode("latin-1")))
    return result


def check_output(result, expected, what):
    got = result.output_lines()
    if got != expected:
        fail("%s: printed %r, expected %r" % (what, got, expected))


TIME_TOOL = "/usr/bin/time"


def peak_rss_kib(args, cwd):
    """Peak resident set (KiB) of the program alone, through GNU time
    (installed with apt-get when it is missing)."""
    if not os.path.isfile(TIME_TOOL):
        subprocess.run(["apt-get", "install", "-y", "-q", "time"], stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL, check=False)
    if not os.path.isfile(TIME_TOOL):
        fail("%s is missing and could not be installed (apt-get install time)" % TIME_TOOL)
    report = os.path.join(cwd, "time-report.txt")
    result = run_process([TIME_TOOL, "-f", "%M", "-o", report] + args, cwd)
    if result.status != 0:
        fail("%s: exit status %d" % (" ".join(args), result.status))
    with open(report) as f:
        kib = int(f.read().split()[-1])
    os.remove(report)
    return kib


def median_seconds(runs):
    return statistics.median(r.seconds for r in runs)


def make_workdir(prefix="machine_bench_"):
    return tempfile.mkdtemp(prefix=prefix)


def remove_workdir(path):
    shutil.rmtree(path, ignore_errors=True)


def write_readme_block(name, block):
    """Replaces the text between the markers of block name in README.md."""
    path = os.path.join(BENCH, "README.md")
    begin = "<!-- %s:begin -->" % name
    end = "<!-- %s:end -->" % name
    with open(path, encoding="utf-8") as f:
        text = f.read()
    if begin not in text or end not in text:
        fail("README.md has no markers %s ... %s" % (begin, end))
    head = text[:text.index(begin) + len(begin)]
    tail = text[text.index(end):]
    with open(path, "w", encoding="utf-8") as f:
        f.write(head + "\n" + block.rstrip("\n") + "\n" + tail)


def machine_description():
    model = platform.machine()
    try:
        with open("/proc/cpuinfo") as f:
            for line in f:
                if line.startswith("model name"):
                    model = line.split(":", 1)[1].strip()
                    break
    except OSError:
        pass
    return "%s, %d cores, Linux %s" % (model, os.cpu_count() or 0, platform.release())


def load_average():
    return "%.2f %.2f %.2f" % os.getloadavg()


def find_tool(build, relative):
    path = os.path.join(build, relative)
    if not os.path.isfile(path):
        fail("%s is missing: build it first (cmake --preset bench && cmake --build --preset bench)" % path)
    return path

#!/usr/bin/env python3
"""Runs one end-to-end case with a real machine8, machine16 or machine32.

A case is one file: a few option lines, then sections. Each section starts
with a header line that begins with "▶" and holds its bytes in the body
notation (see README.md beside this file):

    # comment
    builds: machine8 machine16 machine32
    args: prog.txt               (args run=2: ... for one run only)
    runs: 2
    still-running-after: 1
    timeout: 120                 (seconds a run may take; default 30)
    stdin: closed                (stdin run=N: ... for one run only; so below)
    stdout: closed               (or /dev/full, or close-after=N: the reader
                                  takes N bytes and closes the pipe)
    stderr: closed
    signals: INT TERM HUP        (runs the case once per signal, see below)
    posix-only: REASON           (skipped for a Windows program, see below)

    ▶ source prog.txt            (or: ▶ source from=examples/hello.txt)
    ▶ seed Data/                 (an empty folder; "seed NAME" writes a file)
    ▶ fifo piled.txt             (a named pipe, made before the first run)
    ▶ seed piled.txt link=/dev/full   (a symbolic link to a path)
    ▶ stdin                      (default: one LF)
    ▶ stdout
    ▶ stderr                     (default: empty)
    ▶ status                     (default: 0)
    ▶ file piled.txt             (compared after the run)
    ▶ absent piled.txt           (must not exist after the run)
    ▶ folder Data/7.dat          (must be a folder after the run)

A header may end in run=N and build=NAME; the most specific section that
fits a run of a build is the one used.

A body may hold «HH*N» for N bytes of one value, so a case can describe a
large input (a source of 100 MB) without carrying it.

With "signals:", the whole case runs once for each signal named, each time
in a fresh folder. Standard input stays open; once standard output holds
all of the run's ▶ stdout, the signal is sent, and the program must end
within SIGNAL_GRACE seconds, killed by that signal unless ▶ status says
otherwise. The program starts with the default action for every signal,
whatever the runner inherited (a background job ignores SIGINT).

A Windows program (a path ending in ".exe") on another system runs under
the command in MACHINE_TEST_EMULATOR (default: wine). Such a case is
skipped, saying why, when it needs what only POSIX systems have: ending
signals, FIFOs, symbolic links, /dev/full, or what its "posix-only:" line
names. Closed standard streams and broken pipes are the same there.

Usage: run_case.py --exe PATH --build NAME --root SOURCE_DIR [--show]
                   [--wrapper COMMAND] CASE
"""

import argparse
import difflib
import os
import shlex
import signal
import subprocess
import sys
import tempfile
import threading
import time

HEADER = "▶"
KINDS = {"source", "seed", "fifo", "stdin", "stdout", "stderr", "status", "file", "absent", "folder"}
PICTURES = {"␀": 0, "␉": 9, "␊": 10, "␍": 13}
OPTIONS = {"builds", "args", "runs", "still-running-after", "timeout", "stdin", "stdout", "stderr",
           "signals", "posix-only"}
# What a run's standard streams may be instead of pipes.
STREAM_SETTINGS = {"stdin": ("closed",), "stdout": ("closed", "/dev/full", "close-after="),
                   "stderr": ("closed",)}
STREAM_DESCRIPTORS = {"stdin": 0, "stdout": 1, "stderr": 2}
ALL_BUILDS = ["machine8", "machine16", "machine32"]
RUN_TIMEOUT = 30.0
# How long a program may take to end once it got its signal.
SIGNAL_GRACE = 2.0
ENDING_SIGNALS = {"INT": signal.SIGINT, "TERM": signal.SIGTERM, "HUP": signal.SIGHUP}


class CaseError(Exception):
    """The case file itself is malformed."""


# --- body notation -------------------------------------------------------

def decode_body(lines, where):
    """The bytes written by the body lines: line breaks of the case file
    are layout only; ␍ ␊ ␉ ␀ and «HH HH*N» stand for bytes; every other
    character stands for its UTF-8 bytes."""
    out = bytearray()
    for number, line in lines:
        if line != line.rstrip(" \t"):
            raise CaseError(f"{where}, line {number}: trailing blanks are invisible; "
                            "write them as «20» or «09»")
        i = 0
        while i < len(line):
            ch = line[i]
            if ch in PICTURES:
                out.append(PICTURES[ch])
                i += 1
            elif ch == "«":
                end = line.find("»", i)
                if end < 0:
                    raise CaseError(f"{where}, line {number}: « without »")
                for item in line[i + 1:end].split():
                    value, _, count = item.partition("*")
                    try:
                        byte = int(value, 16)
                        times = int(count) if count else 1
                    except ValueError:
                        raise CaseError(f"{where}, line {number}: bad byte {item!r}") from None
                    if not 0 <= byte <= 255 or len(value) != 2:
                        raise CaseError(f"{where}, line {number}: bad byte {item!r}")
                    out.extend(bytes((byte,)) * times)
                i = end + 1
            else:
                out.extend(ch.encode("utf-8"))
                i += 1
    return bytes(out)


def render(data):
    """Bytes in the body notation, one physical line per ␊, for messages."""
    names = {value: picture for picture, value in PICTURES.items()}
    lines, line, i = [], "", 0
    while i < len(data):
        byte = data[i]
        run = 1
        while i + run < len(data) and data[i + run] == byte:
            run += 1
        if run >= 8 and not (32 <= byte < 127):
            line += f"«{byte:02X}*{run}»"
            i += run
            continue
        if byte in names:
            line += names[byte]
            if byte == 10:
                lines.append(line)
                line = ""
        elif 32 <= byte < 127:
            line += chr(byte)
        else:
            line += f"«{byte:02X}»"
        i += 1
    if line:
        lines.append(line)
    return [l[:-1] + "«20»" if l.endswith(" ") else l for l in lines]


# --- case file -----------------------------------------------------------

class Section:
    def __init__(self, kind, name, run, build, attrs, number):
        self.kind, self.name, self.run, self.build = kind, name, run, build
        self.attrs, self.number, self.lines = attrs, number, []

    def specificity(self):
        return (self.run is not None) + (self.build is not None)


def parse_case(path):
    with open(path, encoding="utf-8") as f:
        text = f.read()
    options, sections, current = {}, [], None
    for number, line in enumerate(text.split("\n"), 1):
        if line.startswith(HEADER):
            words = line[len(HEADER):].split()
            if not words or words[0] not in KINDS:
                raise CaseError(f"line {number}: unknown section {line!r}")
            kind, name, run, build, attrs = words[0], None, None, None, {}
            for word in words[1:]:
                key, eq, value = word.partition("=")
                if eq and key == "run":
                    run = int(value)
                elif eq and key == "build":
                    if value not in ALL_BUILDS:
                        raise CaseError(f"line {number}: unknown build {value!r}")
                    build = value
                elif eq:
                    attrs[key] = value
                elif name is None:
                    name = word
                else:
                    raise CaseError(f"line {number}: unexpected {word!r}")
            if kind in ("file", "absent", "seed", "folder", "fifo") and name is None:
                raise CaseError(f"line {number}: {kind} needs a file name")
            current = Section(kind, name, run, build, attrs, number)
            sections.append(current)
        elif current is not None:
            current.lines.append((number, line))
        elif line.strip() and not line.lstrip().startswith("#"):
            key, colon, value = line.partition(":")
            words = key.split()
            if not colon or not words or words[0] not in OPTIONS or len(words) > 2 \
                    or (len(words) == 2 and not words[1].startswith("run=")):
                raise CaseError(f"line {number}: unknown option {line!r}")
            options[" ".join(words)] = value.strip()
    return options, sections


def pick(sections, kind, name, run, build):
    """The most specific section of this kind and name for a run of a build."""
    fitting = [s for s in sections
               if s.kind == kind and s.name == name
               and s.run in (None, run) and s.build in (None, build)]
    if not fitting:
        return None
    best = max(s.specificity() for s in fitting)
    top = [s for s in fitting if s.specificity() == best]
    if len(top) > 1:
        raise CaseError(f"sections at lines {', '.join(str(s.number) for s in top)} "
                        f"both fit run {run} of {build}")
    return top[0]


def body(section, case):
    return decode_body(section.lines, f"{os.path.basename(case)}, section at line {section.number}")


# --- running -------------------------------------------------------------

def compare(what, expected, actual, failures):
    if expected == actual:
        return
    diff = difflib.unified_diff(render(expected), render(actual),
                                "expected", "actual", lineterm="")
    failures.append(f"{what} differs:\n  " + "\n  ".join(diff))


def stream_settings(options, run):
    """The settings of the standard streams for a run: {"stdout": "/dev/full", ...}."""
    settings = {}
    for stream, allowed in STREAM_SETTINGS.items():
        value = options.get(f"{stream} run={run}", options.get(stream))
        if value is None:
            continue
        if not any(value == a or (a.endswith("=") and value.startswith(a)) for a in allowed):
            raise CaseError(f"{stream}: {value!r} is none of {', '.join(allowed)}")
        if value.startswith("close-after="):
            count = value.partition("=")[2]
            if not count.isdigit():
                raise CaseError(f"{stream}: close-after needs a byte count")
        settings[stream] = value
    return settings


def run_with_streams(command, stdin, workdir, still_running_after, streams, timeout=RUN_TIMEOUT):
    """Runs command with standard streams that are closed, /dev/full, or a
    pipe whose reader closes it after a number of bytes. A closed stream
    (and /dev/full) yields no captured bytes."""
    closed = [STREAM_DESCRIPTORS[s] for s, value in streams.items() if value == "closed"]
    stdout_setting = streams.get("stdout", "")
    close_after = int(stdout_setting.partition("=")[2]) \
        if stdout_setting.startswith("close-after=") else None
    full = open("/dev/full", "wb") if stdout_setting == "/dev/full" else None

    def close_in_child():
        for descriptor in closed:
            os.close(descriptor)

    def pipe_unless_closed(stream):
        return subprocess.DEVNULL if streams.get(stream) == "closed" else subprocess.PIPE

    try:
        process = subprocess.Popen(
            command, cwd=workdir, stdin=pipe_unless_closed("stdin"),
            stdout=full if full else pipe_unless_closed("stdout"),
            stderr=pipe_unless_closed("stderr"),
            preexec_fn=close_in_child if closed else None)
    finally:
        if full:
            full.close()
    captured = {"stdout": b"", "stderr": b""}

    def feed():
        try:
            process.stdin.write(stdin)
        except OSError:
            pass
        try:
            process.stdin.close()
        except OSError:
            pass

    def collect(name, pipe, limit):
        data = bytearray()
        while limit is None or len(data) < limit:
            chunk = pipe.read1(65536 if limit is None else min(65536, limit - len(data)))
            if not chunk:
                break
            data += chunk
        pipe.close()
        captured[name] = bytes(data)

    threads = []
    if process.stdin:
        threads.append(threading.Thread(target=feed))
    if process.stdout:
        threads.append(threading.Thread(target=collect, args=("stdout", process.stdout, close_after)))
    if process.stderr:
        threads.append(threading.Thread(target=collect, args=("stderr", process.stderr, None)))
    for thread in threads:
        thread.start()

    problem = None
    if still_running_after is None:
        try:
            process.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            process.kill()
            problem = f"did not end within {timeout:g} s"
    else:
        time.sleep(still_running_after)
        if process.poll() is None:
            process.kill()
        else:
            problem = f"ended with status {process.returncode} before {still_running_after:g} s"
    process.wait()
    for thread in threads:
        thread.join()
    status = None if (problem and still_running_after is None) or \
        (still_running_after is not None and not problem) else process.returncode
    return captured["stdout"], captured["stderr"], status, problem


def default_signal_actions():
    """In the child before exec: every ending signal back to its default."""
    for number in ENDING_SIGNALS.values():
        signal.signal(number, signal.SIG_DFL)


def run_until_signal(exe, args, stdin, workdir, number, printed, wrapper=(), timeout=RUN_TIMEOUT):
    """Runs the program with standard input held open, sends signal number
    once standard output holds the bytes printed (or more), and waits for
    the end. Returns (stdout, stderr, status, problem)."""
    process = subprocess.Popen(list(wrapper) + [exe] + args, cwd=workdir, stdin=subprocess.PIPE,
                               stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                               preexec_fn=default_signal_actions)
    captured = {"stdout": bytearray(), "stderr": bytearray()}
    enough = threading.Event()

    def collect(name, pipe):
        while True:
            chunk = pipe.read1(65536)
            if not chunk:
                break
            captured[name] += chunk
            if name == "stdout" and len(captured[name]) >= len(printed):
                enough.set()
        pipe.close()
        enough.set()

    threads = [threading.Thread(target=collect, args=(name, getattr(process, name)))
               for name in ("stdout", "stderr")]
    for thread in threads:
        thread.start()
    try:
        process.stdin.write(stdin)
        process.stdin.flush()
    except OSError:
        pass

    problem = None
    if not enough.wait(timeout):
        problem = f"did not print its output within {timeout:g} s"
    elif process.poll() is not None:
        problem = f"ended with status {process.returncode} before its signal"
    else:
        process.send_signal(number)
        try:
            process.wait(timeout=SIGNAL_GRACE)
        except subprocess.TimeoutExpired:
            problem = f"did not end within {SIGNAL_GRACE:g} s of {signal.Signals(number).name}"
    if process.poll() is None:
        process.kill()
    process.wait()
    try:
        process.stdin.close()
    except OSError:
        pass
    for thread in threads:
        thread.join()
    return bytes(captured["stdout"]), bytes(captured["stderr"]), process.returncode, problem


def run_once(exe, args, stdin, workdir, still_running_after, streams=None, wrapper=(),
             timeout=RUN_TIMEOUT):
    command = list(wrapper) + [exe] + args
    if streams:
        return run_with_streams(command, stdin, workdir, still_running_after, streams, timeout)
    process = subprocess.Popen(command, cwd=workdir, stdin=subprocess.PIPE,
                               stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    if still_running_after is None:
        try:
            out, err = process.communicate(stdin, timeout=timeout)
        except subprocess.TimeoutExpired:
            process.kill()
            out, err = process.communicate()
            return out, err, None, f"did not end within {timeout:g} s"
        return out, err, process.returncode, None
    try:
        process.stdin.write(stdin)
        process.stdin.close()
    except BrokenPipeError:
        pass
    time.sleep(still_running_after)
    alive = process.poll() is None
    if alive:
        process.kill()
    out = process.stdout.read()
    err = process.stderr.read()
    process.wait()
    if not alive:
        return out, err, process.returncode, \
            f"ended with status {process.returncode} before {still_running_after:g} s"
    return out, err, None, None


class RunSettings:
    """How one run of a case is made, whatever program it runs."""

    def __init__(self, stdin, still_running_after, streams, wrapper, timeout,
                 signal_number=None, printed=b""):
        self.stdin, self.still_running_after, self.streams = stdin, still_running_after, streams
        self.wrapper, self.timeout = wrapper, timeout
        self.signal_number, self.printed = signal_number, printed


def run_program(exe, args, workdir, settings):
    """One run of exe in workdir: (stdout, stderr, status, problem)."""
    if settings.signal_number is not None:
        return run_until_signal(exe, args, settings.stdin, workdir, settings.signal_number,
                                settings.printed, wrapper=settings.wrapper,
                                timeout=settings.timeout)
    return run_once(exe, args, settings.stdin, workdir, settings.still_running_after,
                    streams=settings.streams, wrapper=settings.wrapper, timeout=settings.timeout)


def is_windows_program(exe):
    return exe.lower().endswith(".exe") and os.name != "nt"


def is_node_program(exe):
    """A program of the browser build: WebAssembly run by node."""
    return exe.endswith(".js")


def emulator_for(exe):
    """The command that runs exe on this system: none, node for a program
    of the browser build, or the emulator of a Windows program."""
    if is_node_program(exe):
        return shlex.split(os.environ.get("MACHINE_TEST_NODE", "node"))
    if not is_windows_program(exe):
        return []
    return shlex.split(os.environ.get("MACHINE_TEST_EMULATOR", "wine"))


def posix_only_reason(options, sections):
    """Why the case cannot run on Windows, or None."""
    if options.get("posix-only"):
        return options["posix-only"]
    if options.get("signals"):
        return "ending signals"
    for s in sections:
        if s.kind == "fifo":
            return "a FIFO"
        if s.kind == "seed" and "link" in s.attrs:
            return "a symbolic link"
    for key, value in options.items():
        if key.split()[0] in STREAM_SETTINGS and value == "/dev/full":
            return f"{key.split()[0]}: {value}"
    return None


def node_skip_reason(options, sections):
    """Why a program of the browser build cannot run the case, or None:
    node puts a stand-in of its own in place of a standard output that the
    process started without, and its file system has no FIFOs."""
    for s in sections:
        if s.kind == "fifo":
            return "a FIFO"
    for key, value in options.items():
        if key.split()[0] == "stdout" and value == "closed":
            return "a standard output of its own (stdout: closed)"
    return None


def run_case(case, exe, build, root, show, wrapper=(), runner=run_program):
    """Runs the case with exe; 0 when it passes. Every run of a program goes
    through runner (same arguments as run_program), so a caller can run more
    beside it, such as the same case through another front end."""
    options, sections = parse_case(case)
    builds = options.get("builds", " ".join(ALL_BUILDS)).split()
    if build not in builds:
        print(f"{build} is not among the builds of this case")
        return 0
    if is_windows_program(exe):
        reason = posix_only_reason(options, sections)
        if reason:
            print(f"skipped: the case needs what only POSIX systems have ({reason})")
            return 0
        wrapper = list(wrapper) + emulator_for(exe)
        # The emulator reads the arguments' bytes in the locale's encoding:
        # UTF-8, as the cases are written.
        os.environ["LC_ALL"] = "C.UTF-8"
    elif is_node_program(exe):
        reason = node_skip_reason(options, sections)
        if reason:
            print(f"skipped: the case needs what node does not give a program ({reason})")
            return 0
        wrapper = list(wrapper) + emulator_for(exe)
    failures = []
    names = options.get("signals", "").split()
    for name in names:
        if name not in ENDING_SIGNALS:
            raise CaseError(f"signals: {name!r} is none of {', '.join(ENDING_SIGNALS)}")
        failures += [f"{name}: {failure}" for failure in
                     run_in_fresh_folder(case, options, sections, exe, build, root, show,
                                         wrapper, runner, ENDING_SIGNALS[name])]
    if not names:
        failures = run_in_fresh_folder(case, options, sections, exe, build, root, show, wrapper,
                                       runner)

    if failures:
        print(f"FAIL {os.path.basename(case)} with {build}")
        for failure in failures:
            print(failure)
        return 1
    print(f"ok {os.path.basename(case)} with {build}")
    return 0


def run_in_fresh_folder(case, options, sections, exe, build, root, show, wrapper, runner,
                        signal_number=None):
    """Runs the case's runs in a new temporary folder; the list of failures."""
    runs = int(options.get("runs", "1"))
    still = options.get("still-running-after")
    still = float(still) if still else None
    timeout = float(options.get("timeout", RUN_TIMEOUT))
    failures = []

    with tempfile.TemporaryDirectory(prefix="e2e-") as workdir:
        setup = {(s.kind, s.name) for s in sections if s.kind in ("seed", "source", "fifo")}
        for kind, name in sorted(setup, key=lambda k: (k[0], k[1] or "")):
            s = pick(sections, kind, name, None, build)
            if s is None:
                continue
            if s.kind == "fifo":
                target = os.path.join(workdir, s.name)
                os.makedirs(os.path.dirname(target) or workdir, exist_ok=True)
                os.mkfifo(target)
            elif s.kind == "seed":
                target = os.path.join(workdir, s.name)
                if "link" in s.attrs:
                    os.makedirs(os.path.dirname(target) or workdir, exist_ok=True)
                    os.symlink(s.attrs["link"], target)
                elif s.name.endswith("/"):
                    os.makedirs(target, exist_ok=True)
                else:
                    os.makedirs(os.path.dirname(target) or workdir, exist_ok=True)
                    with open(target, "wb") as f:
                        f.write(body(s, case))
            elif s.kind == "source":
                name = s.name or "code.txt"
                data = body(s, case)
                if "from" in s.attrs:
                    if data:
                        raise CaseError(f"line {s.number}: a source from a file has no body")
                    with open(os.path.join(root, s.attrs["from"]), "rb") as f:
                        data = f.read()
                target = os.path.join(workdir, name)
                os.makedirs(os.path.dirname(target) or workdir, exist_ok=True)
                with open(target, "wb") as f:
                    f.write(data)

        for run in range(1, runs + 1):
            label = f"run {run}: " if runs > 1 else ""
            args = shlex.split(options.get(f"args run={run}", options.get("args", "")))
            stdin_section = pick(sections, "stdin", None, run, build)
            stdin = body(stdin_section, case) if stdin_section else b"\n"
            streams = stream_settings(options, run)
            stdout_section = pick(sections, "stdout", None, run, build)
            if stdout_section is None:
                raise CaseError(f"no stdout section for run {run} of {build}")
            settings = RunSettings(stdin, still, streams, wrapper, timeout, signal_number,
                                   body(stdout_section, case))
            out, err, status, problem = runner(exe, args, workdir, settings)
            if show:
                print(f"--- {label}status {status}")
                for kind, data in (("stdout", out), ("stderr", err)):
                    print(f"{HEADER} {kind}")
                    print("\n".join(render(data)))
            if problem:
                failures.append(label + problem)

            compare(label + "standard output", body(stdout_section, case), out, failures)
            stderr_section = pick(sections, "stderr", None, run, build)
            compare(label + "standard error", body(stderr_section, case) if stderr_section else b"",
                    err, failures)
            if still is None:
                status_section = pick(sections, "status", None, run, build)
                expected = int(body(status_section, case)) if status_section \
                    else -signal_number if signal_number else 0
                if status is not None and status != expected:
                    failures.append(f"{label}exit status {status}, expected {expected}")

            for name in sorted({s.name for s in sections if s.kind == "folder"}):
                wanted = pick(sections, "folder", name, run, build)
                if wanted and not os.path.isdir(os.path.join(workdir, name)):
                    failures.append(f"{label}{name} is not a folder")

            names = {s.name for s in sections if s.kind in ("file", "absent")}
            for name in sorted(names):
                path = os.path.join(workdir, name)
                wanted = pick(sections, "file", name, run, build)
                unwanted = pick(sections, "absent", name, run, build)
                if wanted and unwanted:
                    raise CaseError(f"{name}: both file and absent fit run {run} of {build}")
                if unwanted and os.path.lexists(path):
                    failures.append(f"{label}{name} exists but should not")
                if wanted:
                    if not os.path.isfile(path):
                        failures.append(f"{label}{name} was not written")
                        continue
                    with open(path, "rb") as f:
                        actual = f.read()
                    if show:
                        print(f"{HEADER} file {name}")
                        print("\n".join(render(actual)))
                    compare(f"{label}{name}", body(wanted, case), actual, failures)
    return failures


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--exe", required=True)
    parser.add_argument("--build", required=True, choices=ALL_BUILDS)
    parser.add_argument("--root", required=True, help="source tree, for from= paths")
    parser.add_argument("--show", action="store_true", help="print what the runs produced")
    parser.add_argument("--wrapper", default="",
                        help="a command put in front of the program (shell quoting), "
                             "e.g. valgrind and its options")
    parser.add_argument("case")
    options = parser.parse_args()
    try:
        return run_case(options.case, os.path.abspath(options.exe), options.build,
                        options.root, options.show, shlex.split(options.wrapper))
    except CaseError as error:
        print(f"malformed case {options.case}: {error}")
        return 2


if __name__ == "__main__":
    sys.exit(main())

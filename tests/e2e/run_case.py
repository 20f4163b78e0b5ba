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

    ▶ source prog.txt            (or: ▶ source from=examples/hello.txt)
    ▶ seed Data/                 (an empty folder; "seed NAME" writes a file)
    ▶ stdin                      (default: one LF)
    ▶ stdout
    ▶ stderr                     (default: empty)
    ▶ status                     (default: 0)
    ▶ file piled.txt             (compared after the run)
    ▶ absent piled.txt           (must not exist after the run)

A header may end in run=N and build=NAME; the most specific section that
fits a run of a build is the one used.

Usage: run_case.py --exe PATH --build NAME --root SOURCE_DIR [--show] CASE
"""

import argparse
import difflib
import os
import shlex
import subprocess
import sys
import tempfile
import time

HEADER = "▶"
KINDS = {"source", "seed", "stdin", "stdout", "stderr", "status", "file", "absent"}
PICTURES = {"␀": 0, "␉": 9, "␊": 10, "␍": 13}
OPTIONS = {"builds", "args", "runs", "still-running-after"}
ALL_BUILDS = ["machine8", "machine16", "machine32"]
RUN_TIMEOUT = 30.0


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
                    out.extend([byte] * times)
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
            if kind in ("file", "absent", "seed") and name is None:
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


def run_once(exe, args, stdin, workdir, still_running_after):
    process = subprocess.Popen([exe] + args, cwd=workdir, stdin=subprocess.PIPE,
                               stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    if still_running_after is None:
        try:
            out, err = process.communicate(stdin, timeout=RUN_TIMEOUT)
        except subprocess.TimeoutExpired:
            process.kill()
            out, err = process.communicate()
            return out, err, None, f"did not end within {RUN_TIMEOUT:g} s"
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


def run_case(case, exe, build, root, show):
    options, sections = parse_case(case)
    builds = options.get("builds", " ".join(ALL_BUILDS)).split()
    if build not in builds:
        print(f"{build} is not among the builds of this case")
        return 0
    runs = int(options.get("runs", "1"))
    still = options.get("still-running-after")
    still = float(still) if still else None
    failures = []

    with tempfile.TemporaryDirectory(prefix="e2e-") as workdir:
        setup = {(s.kind, s.name) for s in sections if s.kind in ("seed", "source")}
        for kind, name in sorted(setup, key=lambda k: (k[0], k[1] or "")):
            s = pick(sections, kind, name, None, build)
            if s is None:
                continue
            if s.kind == "seed":
                target = os.path.join(workdir, s.name)
                if s.name.endswith("/"):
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
                with open(os.path.join(workdir, name), "wb") as f:
                    f.write(data)

        for run in range(1, runs + 1):
            label = f"run {run}: " if runs > 1 else ""
            args = shlex.split(options.get(f"args run={run}", options.get("args", "")))
            stdin_section = pick(sections, "stdin", None, run, build)
            stdin = body(stdin_section, case) if stdin_section else b"\n"
            out, err, status, problem = run_once(exe, args, stdin, workdir, still)
            if show:
                print(f"--- {label}status {status}")
                for kind, data in (("stdout", out), ("stderr", err)):
                    print(f"{HEADER} {kind}")
                    print("\n".join(render(data)))
            if problem:
                failures.append(label + problem)

            stdout_section = pick(sections, "stdout", None, run, build)
            if stdout_section is None:
                raise CaseError(f"no stdout section for run {run} of {build}")
            compare(label + "standard output", body(stdout_section, case), out, failures)
            stderr_section = pick(sections, "stderr", None, run, build)
            compare(label + "standard error", body(stderr_section, case) if stderr_section else b"",
                    err, failures)
            if still is None:
                status_section = pick(sections, "status", None, run, build)
                expected = int(body(status_section, case)) if status_section else 0
                if status is not None and status != expected:
                    failures.append(f"{label}exit status {status}, expected {expected}")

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

    if failures:
        print(f"FAIL {os.path.basename(case)} with {build}")
        for failure in failures:
            print(failure)
        return 1
    print(f"ok {os.path.basename(case)} with {build}")
    return 0


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--exe", required=True)
    parser.add_argument("--build", required=True, choices=ALL_BUILDS)
    parser.add_argument("--root", required=True, help="source tree, for from= paths")
    parser.add_argument("--show", action="store_true", help="print what the runs produced")
    parser.add_argument("case")
    options = parser.parse_args()
    try:
        return run_case(options.case, os.path.abspath(options.exe), options.build,
                        options.root, options.show)
    except CaseError as error:
        print(f"malformed case {options.case}: {error}")
        return 2


if __name__ == "__main__":
    sys.exit(main())

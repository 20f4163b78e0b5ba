#!/usr/bin/env python3
"""Runs one end-to-end case (tests/e2e/cases) with a machine program and
with "machine-tool run" of the same build, and checks that the two agree:

- standard output is identical, but for the final prompt, which only the
  program prints;
- standard error and the exit status are identical, except where the
  program failed at the final prompt (its input had ended): the tool,
  which reads no prompt, ends there with status 0 and nothing on
  standard error;
- after every run the two folders hold the same files, folders, links
  and pipes, each file with the same bytes.

The case is run by the end-to-end runner (run_case.py), which sets up its
folder and runs the program as usual, checking the case's expectations
too. Each time it runs the program, the tool runs as well, with the same
input and streams, in a twin of that folder made when the first run
begins. The tool is given the program's first argument as its FILE
("code.txt" when there is none, the programs' default).

Usage: same_as_program.py --program PATH --tool PATH --build NAME --root SOURCE_DIR CASE
"""

import argparse
import os
import re
import shutil
import stat
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e"))
import run_case  # noqa: E402

PROMPT = b"Execution complete. Press enter to exit.."
READ_FAILURE = b"Error reading from stream"


class Comparison:
    """What one case needs while the runner runs it."""

    def __init__(self, tool, bits):
        self.tool, self.bits = tool, bits
        self.twins = {}      # the runner's folder -> the tool's twin of it
        self.runs = 0
        self.failures = []


def cell_bits(root, build):
    """CellBits of a build, from its parameter file."""
    with open(os.path.join(root, "builds", build + ".h"), encoding="utf-8") as f:
        found = re.search(r"\bCellBits\s*=\s*(\d+)", f.read())
    if not found:
        raise run_case.CaseError(f"builds/{build}.h has no CellBits")
    return found.group(1)


def copy_entry(source, target):
    """Copies a file; a named pipe is made anew (opening it would wait)."""
    if stat.S_ISFIFO(os.lstat(source).st_mode):
        os.mkfifo(target)
    else:
        shutil.copy2(source, target)


def tree(folder):
    """Every entry below folder: its kind, and a file's bytes or a link's target."""
    found = {}
    for top, folders, files in os.walk(folder):
        for name in folders + files:
            path = os.path.join(top, name)
            mode = os.lstat(path).st_mode
            key = os.path.relpath(path, folder)
            if stat.S_ISLNK(mode):
                found[key] = ("link", os.readlink(path))
            elif stat.S_ISDIR(mode):
                found[key] = ("folder", None)
            elif stat.S_ISFIFO(mode):
                found[key] = ("pipe", None)
            else:
                with open(path, "rb") as f:
                    found[key] = ("file", f.read())
    return found


def twin_of(comparison, workdir):
    """The tool's folder beside the runner's, made when its first run begins."""
    if workdir not in comparison.twins:
        twin = tempfile.mkdtemp(prefix="tool-twin-")
        shutil.copytree(workdir, twin, symlinks=True, copy_function=copy_entry, dirs_exist_ok=True)
        comparison.twins[workdir] = twin
    return comparison.twins[workdir]


def tool_args(comparison, args):
    return ["run", "--bits", comparison.bits, "--", args[0] if args else "code.txt"]


def run_both(comparison):
    """A runner for run_case: runs the program, then the tool in the twin
    folder with the same settings, and compares the two; it answers what the
    program did. A program that got a signal at the final prompt has no
    counterpart: the tool ends without a prompt."""
    def run(exe, args, workdir, settings):
        twin = twin_of(comparison, workdir)
        program = run_case.run_program(exe, args, workdir, settings)
        if settings.signal_number is None or not settings.printed.endswith(PROMPT):
            tool = run_case.run_program(comparison.tool, tool_args(comparison, args), twin, settings)
            compare_runs(comparison, program, tool, workdir, twin)
        return program
    return run


def compare_runs(comparison, program, tool, workdir, twin):
    """Records where the tool's run differs from the program's."""
    comparison.runs += 1
    label = f"run {comparison.runs}: "
    p_out, p_err, p_status, p_problem = program
    t_out, t_err, t_status, t_problem = tool
    failures = comparison.failures
    if p_problem != t_problem:
        failures.append(f"{label}the program: {p_problem or 'ran as expected'}; "
                        f"the tool: {t_problem or 'ran as expected'}")
    prompted = p_out.endswith(PROMPT)
    expected_out = p_out[:-len(PROMPT)] if prompted else p_out
    expected_err, expected_status = p_err, p_status
    if prompted and p_status == 255 and p_err == READ_FAILURE:
        expected_err, expected_status = b"", 0
    run_case.compare(label + "standard output (the program's, less the prompt)",
                     expected_out, t_out, failures)
    run_case.compare(label + "standard error", expected_err, t_err, failures)
    if expected_status != t_status:
        failures.append(f"{label}exit status {t_status}, the program's {expected_status}")
    p_tree, t_tree = tree(workdir), tree(twin)
    for name in sorted(set(p_tree) | set(t_tree)):
        if name not in t_tree or name not in p_tree:
            failures.append(f"{label}{name} only in the folder of the "
                            f"{'program' if name in p_tree else 'tool'}")
        elif p_tree[name] != t_tree[name]:
            failures.append(f"{label}{name} differs")


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--program", required=True)
    parser.add_argument("--tool", required=True)
    parser.add_argument("--build", required=True)
    parser.add_argument("--root", required=True)
    parser.add_argument("case")
    options = parser.parse_args()
    comparison = Comparison(os.path.abspath(options.tool), cell_bits(options.root, options.build))
    try:
        status = run_case.run_case(options.case, os.path.abspath(options.program), options.build,
                                   options.root, False, runner=run_both(comparison))
    except run_case.CaseError as error:
        print(f"malformed case {options.case}: {error}")
        return 2
    finally:
        for twin in comparison.twins.values():
            shutil.rmtree(twin, ignore_errors=True)
    name = os.path.basename(options.case)
    if comparison.failures:
        print(f"FAIL: machine-tool run differs from {options.build} on {name}")
        for failure in comparison.failures:
            print(failure)
        return 1
    runs = f"{comparison.runs} run" + ("" if comparison.runs == 1 else "s")
    print(f"machine-tool run agrees with {options.build} on {name} ({runs})")
    return status


if __name__ == "__main__":
    sys.exit(main())

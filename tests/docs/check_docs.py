#!/usr/bin/env python3
"""Runs every example of the documentation and compares what it prints.

Usage: check_docs.py --root SOURCE_DIR --bin PROGRAMS_DIR --tool MACHINE_TOOL [FILE.md ...]

Without files it reads README.md and every docs/*.md. A block is marked by
an HTML comment on the line before its fence (a forge's Markdown view shows
the block and hides the comment):

  <!-- doc-test file NAME -->            the block is saved as NAME in the
  <!-- doc-test file NAME = PATH -->     document's scratch folder; with
                                         "= PATH" it must also equal the
                                         repository's file PATH byte for byte
  <!-- doc-test session -->              a terminal session: each "$ " line
                                         is a command, the lines up to the
                                         next one are what it prints
  <!-- doc-test output COMMAND -->       the whole block is what COMMAND
                                         prints (for a transcript whose typed
                                         lines come from files)

Every block whose info string is "machine" (a program) must be a file, and
every "console" block a session or an output. The blocks of one document
run in order, in one scratch folder, in one bash: a file written, a folder
made or a data file left by one block is there for the next. The commands
find machine8, machine16, machine32 and machine-tool on the PATH, and also
as build/default/... and build/default/tool/machine-tool; examples/ and
docs/ are the repository's. Standard input is empty, so a program that
waits for the final prompt gets its line from the command ("echo |").

What a command prints, standard output and standard error as a terminal
shows them (one pipe), is compared byte for byte, with two allowances of
the Markdown page: CR LF is shown as LF, and output that does not end with
a line end (the final prompt) is shown with one.

docs/tutorial/lessons.json, the lessons' index, must list exactly the
files of docs/tutorial/ that docs/tutorial.md shows, each with a heading
of tutorial.md as its anchor.
"""

import argparse
import difflib
import glob
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile

MARKER = re.compile(r"^<!--\s*doc-test\s+(file|session|output)\b\s*(.*?)\s*-->\s*$")
FENCE = re.compile(r"^( *)(```+|~~~+)\s*([^\s`]*)")
SEPARATOR = "\x1edoc-test-command\x1e"
PROGRAMS = ("machine8", "machine16", "machine32")


class Block:
    def __init__(self, doc, line, kind, argument, info, text):
        self.doc, self.line, self.kind, self.argument, self.info, self.text = doc, line, kind, argument, info, text

    def where(self):
        return f"{self.doc}:{self.line}"


def read_blocks(path, name, problems):
    """The fenced blocks of a Markdown file, each with the marker before it."""
    with open(path, encoding="utf-8") as f:
        lines = f.read().split("\n")
    blocks = []
    i = 0
    while i < len(lines):
        fence = FENCE.match(lines[i])
        if not fence:
            i += 1
            continue
        # A block in a list item is indented, its marker and its lines too.
        start, indent, ticks, info = i, fence.group(1), fence.group(2), fence.group(3)
        end = i + 1
        while end < len(lines) and not lines[end].startswith(indent + ticks):
            end += 1
        body = [line[len(indent):] if line.startswith(indent) else line.lstrip(" ")
                for line in lines[start + 1:end]]
        text = "\n".join(body) + "\n" if body else ""
        previous = start - 1
        while previous >= 0 and not lines[previous].strip():
            previous -= 1
        marker = MARKER.match(lines[previous].strip()) if previous >= 0 else None
        if marker:
            blocks.append(Block(name, start + 1, marker.group(1), marker.group(2), info, text))
        elif info == "machine":
            problems.append(f"{name}:{start + 1}: a program block without a doc-test file marker")
        elif info == "console":
            problems.append(f"{name}:{start + 1}: a console block without a doc-test session or output marker")
        i = end + 1
    return blocks


def make_folder(root, bin_dir, tool):
    """A scratch folder with the programs on its PATH; returns (top, work, env)."""
    top = tempfile.mkdtemp(prefix="doc-test-")
    work = os.path.join(top, "work")
    path_dir = os.path.join(top, "bin")
    os.makedirs(os.path.join(work, "build", "default", "tool"))
    os.makedirs(path_dir)
    for program in PROGRAMS:
        exe = os.path.join(bin_dir, program)
        os.symlink(exe, os.path.join(path_dir, program))
        os.symlink(exe, os.path.join(work, "build", "default", program))
    os.symlink(tool, os.path.join(path_dir, "machine-tool"))
    os.symlink(tool, os.path.join(work, "build", "default", "tool", "machine-tool"))
    for folder in ("examples", "docs"):
        os.symlink(os.path.join(root, folder), os.path.join(work, folder))
    env = {"PATH": path_dir + os.pathsep + "/usr/bin:/bin", "HOME": top, "LC_ALL": "C.UTF-8"}
    return top, work, env


def commands_of(block):
    """(command, expected output) of each command of a session or output block."""
    if block.kind == "output":
        return [(block.argument, block.text)]
    result = []
    for line in block.text.split("\n")[:-1]:
        if line.startswith("$ "):
            result.append([line[2:], ""])
        elif result:
            result[-1][1] += line + "\n"
        else:
            raise ValueError(f"{block.where()}: a session starts with a command ('$ ')")
    return [tuple(r) for r in result]


def shown(output):
    output = output.replace("\r\n", "\n")
    if output and not output.endswith("\n"):
        output += "\n"
    return output


def run_document(name, blocks, root, bin_dir, tool, problems):
    """Writes the document's files and runs its commands in order; returns the counts."""
    top, work, env = make_folder(root, bin_dir, tool)
    files = commands = 0
    try:
        steps = []  # (block, command, expected) in document order; files are written as met
        script = ["set +e"]
        for block in blocks:
            if block.kind == "file":
                target, _, same_as = block.argument.partition("=")
                target, same_as = target.strip(), same_as.strip()
                if not target:
                    problems.append(f"{block.where()}: a file marker without a name")
                    continue
                if same_as:
                    with open(os.path.join(root, same_as), "rb") as f:
                        if f.read() != block.text.encode("utf-8"):
                            problems.append(f"{block.where()}: the block is not {same_as} byte for byte")
                # Written by the script, in order, so that a later block may
                # replace a file an earlier command used.
                staged = os.path.join(top, "files", str(files))
                os.makedirs(os.path.dirname(staged), exist_ok=True)
                with open(staged, "wb") as f:
                    f.write(block.text.encode("utf-8"))
                script.append("__status=$?; cp " + shell_quote(staged) + " " + shell_quote(target)
                              + "; (exit $__status)")
                files += 1
                continue
            try:
                pairs = commands_of(block)
            except ValueError as error:
                problems.append(str(error))
                continue
            for command, expected in pairs:
                script.append("__status=$?; printf '%s' " + shell_quote(SEPARATOR) + "; (exit $__status)")
                script.append(command)
                steps.append((block, command, expected))
                commands += 1
        try:
            completed = subprocess.run(["bash", "-c", "\n".join(script) + "\n"], cwd=work, env=env,
                                       stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                       stderr=subprocess.STDOUT, timeout=300)
        except subprocess.TimeoutExpired:
            problems.append(f"{name}: its commands did not end within 300 s")
            return files, commands
        outputs = completed.stdout.decode("utf-8", "replace").split(SEPARATOR)[1:]
        if len(outputs) != len(steps):
            problems.append(f"{name}: {len(steps)} commands, {len(outputs)} outputs (a command ended the shell?)")
        for (block, command, expected), actual in zip(steps, outputs):
            actual = shown(actual)
            if actual != expected:
                diff = difflib.unified_diff(expected.splitlines(True), actual.splitlines(True),
                                            "shown", "printed")
                problems.append(f"{block.where()}: $ {command}\n" + "".join(diff).rstrip("\n"))
    finally:
        shutil.rmtree(top, ignore_errors=True)
    return files, commands


def shell_quote(text):
    return "'" + text.replace("'", "'\\''") + "'"


def slug(heading):
    """A heading's anchor as forges make it."""
    text = heading.strip().lower()
    text = re.sub(r"[^\w\- ]", "", text)
    return text.replace(" ", "-")


def check_lessons(root, blocks, problems):
    index_path = os.path.join(root, "docs", "tutorial", "lessons.json")
    with open(index_path, encoding="utf-8") as f:
        lessons = json.load(f)
    with open(os.path.join(root, "docs", "tutorial.md"), encoding="utf-8") as f:
        anchors = {slug(line.lstrip("#")) for line in f.read().split("\n") if line.startswith("#")}
    shown_files = {b.argument.partition("=")[2].strip() for b in blocks
                   if b.doc == "docs/tutorial.md" and b.kind == "file" and "=" in b.argument}
    listed = []
    for lesson in lessons:
        for key in ("title", "anchor", "files"):
            if key not in lesson:
                problems.append(f"docs/tutorial/lessons.json: lesson {lesson!r} has no {key}")
        if lesson.get("anchor") not in anchors:
            problems.append(f"docs/tutorial/lessons.json: no heading of docs/tutorial.md has the anchor "
                            f"{lesson.get('anchor')!r}")
        listed += ["docs/tutorial/" + name for name in lesson.get("files", [])]
    present = sorted("docs/tutorial/" + os.path.basename(p)
                     for p in glob.glob(os.path.join(root, "docs", "tutorial", "*.txt")))
    if sorted(listed) != present:
        problems.append(f"docs/tutorial/lessons.json lists {sorted(listed)}, the folder holds {present}")
    if set(listed) != shown_files:
        problems.append(f"docs/tutorial.md shows {sorted(shown_files)}, lessons.json lists {sorted(listed)}")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--root", required=True)
    parser.add_argument("--bin", required=True, help="the folder of machine8, machine16 and machine32")
    parser.add_argument("--tool", required=True, help="machine-tool")
    parser.add_argument("documents", nargs="*")
    args = parser.parse_args()
    root = os.path.abspath(args.root)
    documents = args.documents or ["README.md"] + sorted(
        os.path.relpath(p, root) for p in glob.glob(os.path.join(root, "docs", "*.md")))
    problems = []
    all_blocks = []
    files = commands = 0
    for name in documents:
        blocks = read_blocks(os.path.join(root, name), name, problems)
        all_blocks += blocks
        counts = run_document(name, blocks, root, os.path.abspath(args.bin), os.path.abspath(args.tool), problems)
        files += counts[0]
        commands += counts[1]
    if not args.documents:
        check_lessons(root, all_blocks, problems)
    for problem in problems:
        print(problem)
    print(f"{len(documents)} documents: {files} program files, {commands} commands checked, "
          f"{len(problems)} problems")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())

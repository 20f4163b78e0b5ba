#!/usr/bin/env python3
"""Checks the instruction table of docs/language.md against
machine/Instructions.h: the same characters in the same order, with the
same operands.

Usage: check_instruction_table.py SOURCE_DIR
"""

import os
import re
import sys

# How the table names each operand kind of Instructions.h.
KIND_WORDS = {
    "Address": {"address"},
    "Value": {"value", "file number"},
    "Target": {"target"},
    "Position": {"position", "byte position"},
    "Milliseconds": {"milliseconds"},
}


def instructions(root):
    with open(os.path.join(root, "machine", "Instructions.h"), encoding="utf-8") as f:
        text = f.read()
    pattern = re.compile(r"X\('((?:\\.|[^\\'])+)',\s*(\w+),\s*(\d),\s*(\w+),\s*(\w+),\s*\w+\)")
    result = []
    for char, name, count, first, second in pattern.findall(text):
        char = char.encode().decode("unicode_escape")
        kinds = [k for k in (first, second) if k != "None"][:int(count)]
        result.append((char, name, kinds))
    return result


def table_rows(root):
    with open(os.path.join(root, "docs", "language.md"), encoding="utf-8") as f:
        lines = f.read().split("\n")
    start = next(i for i, line in enumerate(lines) if line.startswith("<!-- instruction table"))
    rows = []
    for line in lines[start + 3:]:
        if not line.startswith("|"):
            break
        cells = [c.strip() for c in re.split(r"(?<!\\)\|", line)[1:-1]]
        char = cells[0]
        char = char[2:-2].strip() if char.startswith("``") else char.strip("`")
        operands = [] if cells[1] == "—" else [w.strip() for w in cells[1].split(",")]
        rows.append((char, operands, cells[2]))
    return rows


def main():
    root = sys.argv[1]
    table, rows = instructions(root), table_rows(root)
    problems = []
    if len(table) != 77:
        problems.append(f"Instructions.h lists {len(table)} instructions, not 77")
    for i in range(max(len(table), len(rows))):
        if i >= len(rows):
            problems.append(f"docs/language.md lacks {table[i][0]!r} ({table[i][1]})")
            continue
        if i >= len(table):
            problems.append(f"docs/language.md has the extra row {rows[i][0]!r}")
            continue
        char, name, kinds = table[i]
        rchar, operands, effect = rows[i]
        if rchar != char:
            problems.append(f"row {i + 1}: docs/language.md has {rchar!r} where Instructions.h has {char!r} ({name})")
        elif len(operands) != len(kinds) or any(
                word not in KIND_WORDS[kind] for word, kind in zip(operands, kinds)):
            problems.append(f"{char!r} ({name}): docs/language.md operands {operands}, Instructions.h {kinds}")
        if not effect:
            problems.append(f"{char!r} ({name}): no effect described")
    for problem in problems:
        print(problem)
    print(f"{len(rows)} rows checked, {len(problems)} problems")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())

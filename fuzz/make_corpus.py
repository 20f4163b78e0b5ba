#!/usr/bin/env python3
"""Writes the seed corpus of the fuzz targets from the examples and the
end-to-end cases, into OUT/assembler, OUT/machine and OUT/text.

  assembler  every source: the examples and each "▶ source" of a case;
  machine    each case as a run: its source (flags bit 0: source text), its
             standard input as console input, its "Data/N.dat" seeds as data
             files (no "Data" seeded: flags bit 1), in the input format of
             MachineFuzz.cpp;
  text       every source line that holds something.

Sources larger than 64 KiB (the 100 MiB line of one case) are left out.

Usage: make_corpus.py SOURCE_DIR OUT
"""

import hashlib
import os
import re
import struct
import sys

LIMIT = 64 * 1024
SEPARATOR = b"\n%%\n"


def main():
    root, out = sys.argv[1], sys.argv[2]
    sys.path.insert(0, os.path.join(root, "tests", "e2e"))
    import run_case  # noqa: E402  (the case format lives there)

    seeds = {"assembler": set(), "machine": set(), "text": set()}

    def add_source(source):
        if len(source) > LIMIT:
            return False
        seeds["assembler"].add(source)
        for line in source.split(b"\n"):
            if line.strip():
                seeds["text"].add(line)
        return True

    examples = os.path.join(root, "examples")
    for name in sorted(os.listdir(examples)):
        with open(os.path.join(examples, name), "rb") as f:
            source = f.read()
        if add_source(source):
            seeds["machine"].add(bytes([1]) + SEPARATOR * 4 + source)

    cases = os.path.join(root, "tests", "e2e", "cases")
    for name in sorted(os.listdir(cases)):
        if not name.endswith(".case"):
            continue
        path = os.path.join(cases, name)
        _, sections = run_case.parse_case(path)
        stdin = next((run_case.body(s, path) for s in sections if s.kind == "stdin"), b"\n")
        data_folder = False
        data_files = b""
        for s in sections:
            if s.kind != "seed" or not s.name.startswith("Data/"):
                continue
            data_folder = True
            match = re.fullmatch(r"Data/(\d+)\.dat(/?)", s.name)
            if match and int(match.group(1)) < 256:
                content = run_case.body(s, path)[:65535]
                kind = 128 if match.group(2) else 0
                data_files += struct.pack("<BBH", int(match.group(1)), kind, len(content)) + content
        for s in sections:
            if s.kind != "source":
                continue
            source = run_case.body(s, path)
            if "from" in s.attrs:
                with open(os.path.join(root, s.attrs["from"]), "rb") as f:
                    source = f.read()
            if add_source(source):
                flags = 1 | (0 if data_folder else 2)
                seeds["machine"].add(bytes([flags]) + SEPARATOR + SEPARATOR + stdin + SEPARATOR +
                                     data_files + SEPARATOR + source)

    for target, items in seeds.items():
        folder = os.path.join(out, target)
        os.makedirs(folder, exist_ok=True)
        for item in items:
            with open(os.path.join(folder, hashlib.sha1(item).hexdigest()), "wb") as f:
                f.write(item)
        print(f"{target}: {len(items)} seeds")


if __name__ == "__main__":
    main()

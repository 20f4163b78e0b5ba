#!/usr/bin/env python3
"""Two runs started together that both create the same data file.

Each pair runs two programs at once in one folder whose Data folder is
empty. Both open data file 7, which does not exist yet, and write their
own mark into it ("A" or "B" at bytes 0 and 4). Creating a data file is
exclusive, so exactly one run creates it and writes it; the other finds
the file, opens it for reading only, and its first "w" ends it with
"Error writing to stream" (status 255). Never do both end with status 0,
and the file always holds exactly the winner's cells.

Usage: datafile_race.py --exe PATH --build NAME [--pairs N]
"""

import argparse
import os
import subprocess
import sys
import tempfile

CELL_BYTES = {"machine8": 1, "machine16": 2, "machine32": 4}
WRITE_FAILURE = b"Error writing to stream"


def source(mark):
    return f"F[7]  w|v|[0]  w|v|[4]  _\n$v = [{ord(mark)}]\n".encode()


def expected_file(mark, build):
    data = bytearray(256 * CELL_BYTES[build])
    data[0] = data[4] = ord(mark)
    return bytes(data)


def run_pair(exe, folder):
    """Starts both runs before waiting for either; their statuses, errors."""
    runs = [subprocess.Popen([exe, f"{mark}.txt"], cwd=folder, stdin=subprocess.PIPE,
                             stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
            for mark in "AB"]
    results = []
    for run in runs:
        _, err = run.communicate(b"\n", timeout=60)
        results.append((run.returncode, err))
    return results


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--exe", required=True)
    parser.add_argument("--build", required=True, choices=sorted(CELL_BYTES))
    parser.add_argument("--pairs", type=int, default=300)
    options = parser.parse_args()
    exe = os.path.abspath(options.exe)
    failures = []
    with tempfile.TemporaryDirectory(prefix="race-") as folder:
        for mark in "AB":
            with open(os.path.join(folder, f"{mark}.txt"), "wb") as f:
                f.write(source(mark))
        data = os.path.join(folder, "Data")
        os.mkdir(data)
        for pair in range(1, options.pairs + 1):
            target = os.path.join(data, "7.dat")
            if os.path.exists(target):
                os.remove(target)
            results = run_pair(exe, folder)
            statuses = [status for status, _ in results]
            winners = [mark for mark, (status, _) in zip("AB", results) if status == 0]
            losers = [err for status, err in results if status != 0]
            if sorted(statuses) != [0, 255] or losers != [WRITE_FAILURE]:
                failures.append(f"pair {pair}: statuses {statuses}, standard error "
                                f"{[err for _, err in results]}")
            elif open(target, "rb").read() != expected_file(winners[0], options.build):
                failures.append(f"pair {pair}: the file does not hold the cells of run "
                                f"{winners[0]}, the one that ended with status 0")
            if len(failures) >= 5:
                break
    if failures:
        print(f"FAIL datafile race with {options.build}")
        print("\n".join(failures))
        return 1
    print(f"ok datafile race with {options.build}: {options.pairs} pairs")
    return 0


if __name__ == "__main__":
    sys.exit(main())

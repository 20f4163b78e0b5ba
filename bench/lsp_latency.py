#!/usr/bin/env python3
"""The language server's time from a change to its diagnostics, on sources
of 1 MB: `machine-tool lsp` is driven as an editor drives it (the full text
sent on every change, tests/tool/lsp_client.py), and the time from writing
a didChange to reading the publishDiagnostics it brings is taken, several
times; the table shows the median and the spread. The full semantic tokens
of each source are timed the same way.

Usage: bench/lsp_latency.py [--tool build/bench/tool/machine-tool] [--runs 9] [--bits 16]

The benchmark sources hold numbers that fit machine32's cells only, so
with 8 or 16 bits every change also brings thousands of findings; with
--bits 32 it brings none, which times the analysis alone.
"""

import argparse
import os
import statistics
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "tests", "tool"))
import benchlib as bl  # noqa: E402
from lsp_client import LspClient  # noqa: E402

URI = "file:///bench/source.txt"


def sources():
    labels = bl.many_labels_source(count=36000)
    return [
        ("1 MB source, %d lines" % bl.large_source(1_000_000).count("\n"), bl.large_source(1_000_000)),
        ("1 MB of short lines (%d lines)" % bl.short_lines_source(1_000_000).count("\n"),
         bl.short_lines_source(1_000_000)),
        ("1 MB source, one single line", bl.large_source(1_000_000, single_line=True)),
        ("36,000 labels and 36,000 references (%.1f MB)" % (len(labels) / 1e6), labels),
    ]


def milliseconds(seconds):
    return "%.1f" % (seconds * 1000)


def measure(tool, text, runs, bits):
    change, tokens = [], []
    with LspClient(tool) as client:
        client.initialize({"bits": bits})
        client.open(URI, text)
        client.diagnostics(URI)
        for run in range(runs):
            # Each change alters the text, as typing does: a comment line at the end.
            edited = text + "// change %d //\n" % run
            start = time.perf_counter()
            client.change(URI, edited, run + 2)
            client.diagnostics(URI)
            change.append(time.perf_counter() - start)
            start = time.perf_counter()
            client.result("textDocument/semanticTokens/full", {"textDocument": {"uri": URI}})
            tokens.append(time.perf_counter() - start)
        client.shutdown()
    return change, tokens


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--tool", default=os.path.join(HERE, "..", "build", "bench", "tool", "machine-tool"))
    parser.add_argument("--runs", type=int, default=9)
    parser.add_argument("--bits", type=int, default=16, choices=(8, 16, 32), help="the build the server assembles for")
    args = parser.parse_args()
    print("| source | change to diagnostics, median (min-max) ms | semantic tokens, median (min-max) ms |")
    print("|---|---|---|")
    for name, text in sources():
        change, tokens = measure(args.tool, text, args.runs, args.bits)
        print("| %s | %s (%s-%s) | %s (%s-%s) |" % (
            name, milliseconds(statistics.median(change)), milliseconds(min(change)), milliseconds(max(change)),
            milliseconds(statistics.median(tokens)), milliseconds(min(tokens)), milliseconds(max(tokens))))


if __name__ == "__main__":
    main()

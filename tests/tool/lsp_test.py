#!/usr/bin/env python3
"""machine-tool lsp driven as an editor drives it: framed JSON-RPC on its
standard input and output (lsp_client.py).

Usage: lsp_test.py --tool MACHINE_TOOL --root SOURCE_DIR [unittest options]
"""

import argparse
import os
import re
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from lsp_client import LspClient  # noqa: E402

TOOL = None
ROOT = None
URI = "file:///work/program.txt"

# The draft of examples/count.txt that docs/machine-tool.md's check session shows,
# with an unclosed bracket and an unclosed comment after it.
FINDINGS_SOURCE = (
    "4 [1]\n"
    "5 |limit|\n"
    "|$loop|\n"
    "s 1 ;  o\n"
    "! |lop|\n"
    "$limit: 11\n"
    "> [5\n"
    "// open\n"
)

LEGEND_TYPES = ["keyword", "parameter", "variable", "number", "macro", "string", "comment"]


def server(*args):
    return LspClient(TOOL, *args)


def span(range_):
    return (range_["start"]["line"], range_["start"]["character"], range_["end"]["line"], range_["end"]["character"])


def diagnostics_of(client, uri=URI):
    published = client.diagnostics(uri)
    return [(d["severity"], span(d["range"]), d["message"]) for d in published["diagnostics"]]


def decoded_tokens(data, text):
    """(line, text, type) of each semantic token."""
    lines = text.split("\n")
    tokens = []
    line = character = 0
    for i in range(0, len(data), 5):
        delta_line, delta_start, length, kind, modifiers = data[i:i + 5]
        if delta_line:
            line += delta_line
            character = delta_start
        else:
            character += delta_start
        name = LEGEND_TYPES[kind] + ("+declaration" if modifiers & 1 else "") + ("+readonly" if modifiers & 2 else "")
        tokens.append((line, lines[line][character:character + length], name))
    return tokens


def table_rows():
    """The instruction table of docs/language.md: {character: row line}."""
    with open(os.path.join(ROOT, "docs", "language.md"), encoding="utf-8") as f:
        lines = f.read().split("\n")
    start = next(i for i, line in enumerate(lines) if line.startswith("<!-- instruction table"))
    rows = {}
    for line in lines[start + 3:]:
        if not line.startswith("|"):
            break
        cell = re.split(r"(?<!\\)\|", line)[1].strip()
        char = cell[2:-2].strip() if cell.startswith("``") else cell.strip("`")
        rows[char] = line
    return rows


class Diagnostics(unittest.TestCase):
    def test_every_finding_at_its_line_and_column(self):
        with server() as client:
            client.initialize()
            client.open(URI, FINDINGS_SOURCE)
            self.assertEqual(diagnostics_of(client), [
                (2, (1, 3, 1, 8), "label 'limit' is used before its definition at line 6, ': 11', which takes a bare "
                                  "value as a character: 'limit' is 49, the code of '1'; write [11] for the number"),
                (1, (4, 2, 4, 7), "Undefined label lop referenced. Substituting 0 instead. Did you mean 'loop'?"),
                (2, (5, 8, 5, 10), "the value of 'limit', '11', counts only its first character, '1', and ignores "
                                   "the rest: 'limit' is 49, the code of '1'; write [11] for the number"),
                (2, (6, 0, 6, 1), "execution can run past the end of memory: after cell 11 no stop or jump keeps it "
                                  "from the last cell, 65535, and it wraps round to cell 0"),
                (1, (6, 2, 6, 4), "No closing ] character detected."),
                (2, (7, 0, 7, 7), "the program has no stop instruction: add '_' where it should end; without one it "
                                  "runs until it is ended from outside (Ctrl-C)"),
                (1, (7, 0, 7, 2), "File contains unclosed comment"),
            ])
            self.assertEqual(client.shutdown(), 0)

    def test_fixes_are_offered_as_quick_fixes(self):
        # A bare digit as an operand, and a label's name mistyped: each
        # finding on the requested lines brings its edit.
        with server() as client:
            client.initialize()
            client.open(URI, "|$top| 4 5\nN |tpo|\n_\n")
            diagnostics_of(client)
            def fixes(first, last):
                actions = client.result("textDocument/codeAction", {
                    "textDocument": {"uri": URI},
                    "range": {"start": {"line": first, "character": 0}, "end": {"line": last, "character": 0}},
                    "context": {"diagnostics": []}})
                return [(a["kind"], a["title"], a["diagnostics"][0]["code"],
                         [(e["range"]["start"]["line"], e["range"]["start"]["character"], e["range"]["end"]["character"],
                           e["newText"]) for e in a["edit"]["changes"][URI]]) for a in actions]
            self.assertEqual(fixes(0, 0), [("quickfix", "Write [5]", "bare-operand", [(0, 9, 10, "[5]")])])
            self.assertEqual(fixes(1, 2), [("quickfix", "Write top", "undefined-label", [(1, 3, 6, "top")])])
            self.assertEqual(fixes(2, 2), [])
            self.assertEqual(client.shutdown(), 0)

    def test_each_change_is_checked_again_with_its_version(self):
        with server() as client:
            client.initialize()
            client.open(URI, "j |nowhere|\n_\n")
            self.assertEqual([d[2] for d in diagnostics_of(client)],
                             ["Undefined label nowhere referenced. Substituting 0 instead."])
            client.change(URI, "|$here| j |here|\n_\n", 2)
            published = client.diagnostics(URI)
            self.assertEqual((published["version"], published["diagnostics"]), (2, []))
            client.notify("textDocument/didClose", {"textDocument": {"uri": URI}})
            self.assertEqual(client.diagnostics(URI)["diagnostics"], [])

    def test_ranged_changes_are_applied_in_order(self):
        with server() as client:
            client.initialize()
            client.open(URI, "|$a| j |b|\n")
            diagnostics_of(client)
            # "b" becomes "a", then a stop is added on a line of its own.
            client.notify("textDocument/didChange", {
                "textDocument": {"uri": URI, "version": 2},
                "contentChanges": [
                    {"range": {"start": {"line": 0, "character": 8}, "end": {"line": 0, "character": 9}}, "text": "a"},
                    {"range": {"start": {"line": 1, "character": 0}, "end": {"line": 1, "character": 0}}, "text": "_\n"},
                ]})
            self.assertEqual(diagnostics_of(client), [])

    def test_positions_count_utf16_units_or_bytes_as_agreed(self):
        # "é" is two bytes, two cells, one UTF-16 unit; a CR before the LF
        # moves nothing.
        source = "é |nope|\r\n_\r\n"
        for utf8, start in ((False, 2), (True, 3)):
            with self.subTest(utf8=utf8), server() as client:
                result = client.initialize(utf8=utf8)
                self.assertEqual(result["capabilities"]["positionEncoding"], "utf-8" if utf8 else "utf-16")
                client.open(URI, source)
                self.assertEqual(diagnostics_of(client)[0][1], (0, start, 0, start + 6))

    def test_the_build_comes_from_bits_then_from_the_settings(self):
        # 300 cells fit machine16 but not machine8.
        source = "$299\nab\n_\n"
        overflow = "Code exceeds maximum memory space of 256 values."
        with server("--bits", "8") as client:
            client.initialize()
            client.open(URI, source)
            self.assertIn(overflow, [d[2] for d in diagnostics_of(client)])
            client.notify("workspace/didChangeConfiguration", {"settings": {"machine": {"bits": 16}}})
            self.assertEqual(diagnostics_of(client), [])
        with server() as client:
            client.initialize(options={"bits": 8})
            client.open(URI, source)
            self.assertIn(overflow, [d[2] for d in diagnostics_of(client)])
        with server() as client:
            client.initialize(options={"bits": 12})
            client.open(URI, source)
            messages = [m for m in client.notifications if m["method"] == "window/showMessage"]
            self.assertIn("names no build", messages[0]["params"]["message"])
            self.assertEqual(diagnostics_of(client), [])


class Hover(unittest.TestCase):
    def hover(self, client, line, character):
        result = client.result("textDocument/hover", client.at(URI, line, character))
        return None if result is None else result["contents"]["value"]

    def test_instruction_operand_and_label(self):
        with server() as client:
            client.initialize()
            client.open(URI, FINDINGS_SOURCE)
            diagnostics_of(client)
            self.assertEqual(self.hover(client, 0, 0),
                             "| char | operands | effect |\n|---|---|---|\n| `4` | value | A ← p |\n\ncell 0")
            self.assertEqual(self.hover(client, 0, 3),
                             "operand 1 of `4` in cell 0: cell 1, value 1\n\n"
                             "| char | operands | effect |\n|---|---|---|\n| `4` | value | A ← p |")
            # A label where it is used, and where it is defined.
            self.assertEqual(self.hover(client, 1, 4).split("\n\n")[0], "constant `limit`: 49, defined at line 6")
            self.assertEqual(self.hover(client, 2, 3), "label `loop`: cell 4, defined at line 3")
            self.assertEqual(self.hover(client, 4, 4).split("\n\n")[0],
                             "label `lop` is not defined: a reference to it stores 0")
            # Blanks between tokens have nothing to show.
            self.assertIsNone(self.hover(client, 3, 6))

    def test_every_instruction_shows_its_table_row(self):
        rows = table_rows()
        self.assertEqual(len(rows), 77)
        # One instruction a line, each operand cell a number; a jump goes on
        # to the next instruction, so the walk reaches every one, and the
        # stop comes last.
        lines = []
        cell = 0
        operands = {}
        with open(os.path.join(ROOT, "machine", "Instructions.h"), encoding="utf-8") as f:
            for char, count in re.findall(r"X\('((?:\\.|[^\\'])+)',\s*\w+,\s*(\d)", f.read()):
                operands[char.encode().decode("unicode_escape")] = int(count)
        operands["_"] = operands.pop("_")
        for char, count in operands.items():
            cell += 1 + count
            operand_text = " ".join("[%d]" % cell for _ in range(count))
            lines.append(("[%d]" % ord(char)) + " " + operand_text)
        with server() as client:
            client.initialize()
            client.open(URI, "\n".join(lines) + "\n")
            diagnostics_of(client)
            for number, char in enumerate(operands):
                with self.subTest(char=char):
                    hover = self.hover(client, number, 0)
                    self.assertIn("\n" + rows[char] + "\n", hover)


class Labels(unittest.TestCase):
    # "count" is defined once and used in three places, written three ways.
    SOURCE = (
        "$Count = [0]\n"
        "|$top| i |count|\n"
        "> | COUNT | 5 [3] ! |top|\n"
        "0 |Count| ;\n"
        "_\n"
    )

    def test_definition_references_and_rename_of_a_label_used_in_three_places(self):
        with server() as client:
            client.initialize()
            client.open(URI, self.SOURCE)
            diagnostics_of(client)
            definition = {"uri": URI, "range": {"start": {"line": 0, "character": 1},
                                                "end": {"line": 0, "character": 6}}}
            uses = [(1, 10, 1, 15), (2, 4, 2, 9), (3, 3, 3, 8)]
            for line, character in ((2, 5), (3, 3), (3, 8), (0, 2)):
                with self.subTest(line=line, character=character):
                    self.assertEqual(client.result("textDocument/definition", client.at(URI, line, character)),
                                     definition)
            params = dict(client.at(URI, 1, 11), context={"includeDeclaration": False})
            self.assertEqual([span(r["range"]) for r in client.result("textDocument/references", params)], uses)
            params["context"]["includeDeclaration"] = True
            self.assertEqual([span(r["range"]) for r in client.result("textDocument/references", params)],
                             [(0, 1, 0, 6)] + uses)

            prepared = client.result("textDocument/prepareRename", client.at(URI, 2, 6))
            self.assertEqual((span(prepared["range"]), prepared["placeholder"]), ((2, 4, 2, 9), "COUNT"))
            edit = client.result("textDocument/rename", dict(client.at(URI, 2, 6), newName=" total "))
            self.assertEqual([(span(e["range"]), e["newText"]) for e in edit["changes"][URI]],
                             [((0, 1, 0, 6), "total")] + [(u, "total") for u in uses])

    def test_a_rename_that_would_change_the_program_is_refused(self):
        with server() as client:
            client.initialize()
            client.open(URI, self.SOURCE)
            diagnostics_of(client)
            for name in ("top", "TOP", "", "a|b", "x = 1", "9lives", "$x", "a//b", "two\nlines"):
                with self.subTest(name=name):
                    response = client.request("textDocument/rename", dict(client.at(URI, 1, 11), newName=name))
                    self.assertEqual(response["error"]["code"], -32803)
            # Not on a label: nothing to rename.
            self.assertIsNone(client.result("textDocument/prepareRename", client.at(URI, 1, 7)))

    def test_document_symbols_are_the_labels_in_source_order(self):
        with server() as client:
            client.initialize()
            client.open(URI, self.SOURCE + "$limit: [10]\n")
            diagnostics_of(client)
            symbols = client.result("textDocument/documentSymbol", {"textDocument": {"uri": URI}})
            self.assertEqual([(s["name"], s["kind"], s["detail"], span(s["selectionRange"])) for s in symbols], [
                ("Count", 13, "cell 0", (0, 1, 0, 6)),
                ("top", 12, "cell 1", (1, 2, 1, 5)),
                ("limit", 14, "= 10", (5, 1, 5, 6)),
            ])


class SemanticTokens(unittest.TestCase):
    def test_each_cell_by_its_role(self):
        source = (
            "$\"Hi // greeting\n"
            "$n = [7]\n"
            ">|n| 4 [2] |$go| ;#|n| [9] // note //\n"
            "_\n"
            "Tx$\n"
        )
        with server() as client:
            client.initialize()
            client.open(URI, source)
            diagnostics_of(client)
            data = client.result("textDocument/semanticTokens/full", {"textDocument": {"uri": URI}})["data"]
        self.assertEqual(decoded_tokens(data, source), [
            (0, "$\"Hi", "string"),
            (0, "// greeting", "comment"),
            (1, "$", "macro"),
            (1, "n", "variable+declaration"),
            (1, "[7]", "number"),
            (2, ">", "keyword"),
            (2, "|n|", "parameter"),
            (2, "4", "keyword"),
            (2, "[2]", "parameter"),
            (2, "|$go|", "variable+declaration"),
            (2, ";", "keyword"),
            (2, "#", "keyword"),
            (2, "|n|", "parameter"),
            (2, "[9]", "parameter"),
            (2, "// note //", "comment"),
            (3, "_", "keyword"),
            (4, "T", "string"),
            (4, "x", "string"),
            (4, "$", "macro"),
        ])


# Malformed input: each case is sent, the server must answer as shown
# (an error code, or nothing) and then still answer a hover and shut down
# cleanly.
def body(text):
    data = text.encode("utf-8") if isinstance(text, str) else text
    return b"Content-Length: %d\r\n\r\n" % len(data) + data


MALFORMED = [
    ("no JSON", body("{\"jsonrpc\": \"2.0\", "), -32700),
    ("invalid UTF-8", body(b"{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"x\xff\"}"), -32700),
    ("an array", body("[1, 2]"), -32600),
    ("a number", body("17"), -32600),
    ("no jsonrpc", body("{\"id\": 1, \"method\": \"textDocument/hover\"}"), -32600),
    ("a method that is a number", body("{\"jsonrpc\": \"2.0\", \"id\": 1, \"method\": 5}"), -32600),
    ("params that are a string", body("{\"jsonrpc\": \"2.0\", \"id\": 1, \"method\": \"x\", \"params\": \"p\"}"), -32600),
    ("an id that is an object", body("{\"jsonrpc\": \"2.0\", \"id\": {}, \"method\": \"x\"}"), -32600),
    ("an unknown method", body("{\"jsonrpc\": \"2.0\", \"id\": 1, \"method\": \"no/such\"}"), -32601),
    ("hover without a position",
     body("{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"textDocument/hover\",\"params\":"
          "{\"textDocument\":{\"uri\":\"%s\"}}}" % URI), -32602),
    ("a line that is a string",
     body("{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"textDocument/hover\",\"params\":{\"textDocument\":"
          "{\"uri\":\"%s\"},\"position\":{\"line\":\"0\",\"character\":0}}}" % URI), -32602),
    ("a header without Content-Length", b"Content-Type: x\r\n\r\n", -32700),
    ("a line of bytes between messages", b"{}garbage\r\n", -32700),
    ("a Content-Length that is no number", b"Content-Length: ten\r\n\r\n", -32700),
    ("a Content-Length too large", b"Content-Length: 99999999999999999999\r\n\r\n", -32700),
    ("a header line without a colon", b"Hello\r\n\r\n", -32700),
    ("a change with no changes",
     body("{\"jsonrpc\":\"2.0\",\"method\":\"textDocument/didChange\",\"params\":{\"textDocument\":"
          "{\"uri\":\"%s\",\"version\":9},\"contentChanges\":7}}" % URI), None),
    ("an open without its text",
     body("{\"jsonrpc\":\"2.0\",\"method\":\"textDocument/didOpen\",\"params\":{\"textDocument\":"
          "{\"uri\":\"file:///other.txt\"}}}"), None),
    ("a change to a document never opened",
     body("{\"jsonrpc\":\"2.0\",\"method\":\"textDocument/didChange\",\"params\":{\"textDocument\":"
          "{\"uri\":\"file:///never.txt\"},\"contentChanges\":[{\"text\":\"x\"}]}}"), None),
    ("a hover far outside the text",
     body("{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"textDocument/hover\",\"params\":{\"textDocument\":"
          "{\"uri\":\"%s\"},\"position\":{\"line\":99999999,\"character\":-5}}}" % URI), "result"),
    ("a response the server never asked for", body("{\"jsonrpc\":\"2.0\",\"id\":77,\"result\":null}"), None),
    ("a second initialize", body("{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"initialize\",\"params\":{}}"), -32600),
]


class Malformed(unittest.TestCase):
    def test_a_bad_message_gets_an_error_and_the_session_goes_on(self):
        for name, data, expected in MALFORMED:
            with self.subTest(name), server() as client:
                client.initialize()
                client.open(URI, "4 [1]\n_\n")
                diagnostics_of(client)
                client.write_raw(data)
                if expected is not None:
                    message = client.read_message()
                    if expected == "result":
                        self.assertIn("result", message)
                    else:
                        self.assertEqual(message["error"]["code"], expected, message)
                hover = client.result("textDocument/hover", client.at(URI, 0, 0))
                self.assertIn("| `4` | value | A ← p |", hover["contents"]["value"])
                self.assertEqual(client.shutdown(), 0)
                self.assertEqual(client.stderr, b"")

    def test_mangled_requests_never_end_the_session(self):
        # Valid requests of every method, with their params replaced by
        # values of other shapes and their bytes changed at random (seeded),
        # each in a frame of the right length.
        import json
        import random
        rng = random.Random(17)
        methods = ["textDocument/hover", "textDocument/definition", "textDocument/references",
                   "textDocument/prepareRename", "textDocument/rename", "textDocument/documentSymbol",
                   "textDocument/semanticTokens/full", "textDocument/didChange", "textDocument/didOpen",
                   "workspace/didChangeConfiguration"]
        shapes = [None, 0, -1, 2 ** 40, 1.5, "", "x", [], [1], {}, {"uri": URI}, True]
        good = dict(LspClient.at(URI, 0, 1), newName="n", context={"includeDeclaration": True},
                    contentChanges=[{"text": "|$n| j |n|\n"}], settings={"machine": {"bits": 8}})
        with server() as client:
            client.initialize()
            client.open(URI, "|$n| j |n|\n_\n")
            diagnostics_of(client)
            for number in range(300):
                params = json.loads(json.dumps(good))
                for key in rng.sample(sorted(params), rng.randint(0, 3)):
                    params[key] = rng.choice(shapes)
                if isinstance(params.get("position"), dict) and rng.random() < 0.5:
                    params["position"]["character"] = rng.choice(shapes)
                data = bytearray(json.dumps({"jsonrpc": "2.0", "id": 1000 + number, "method": rng.choice(methods),
                                             "params": params}).encode())
                for _ in range(rng.choice([0, 0, 1, 3])):
                    data[rng.randrange(len(data))] = rng.randrange(256)
                client.write_raw(b"Content-Length: %d\r\n\r\n" % len(data) + bytes(data))
            # Answers to the mangled requests come first; the hover's last.
            client.send({"jsonrpc": "2.0", "id": "last", "method": "textDocument/hover",
                         "params": client.at(URI, 1, 0)})
            message = {}
            while message.get("id") != "last":
                message = client.read_message()
                self.assertIsNotNone(message, "the server ended")
            self.assertIn("result", message)
            client.notifications.clear()
            self.assertEqual(client.shutdown(), 0)
            self.assertEqual(client.stderr, b"")

    def test_requests_before_initialize_and_after_shutdown(self):
        with server() as client:
            self.assertEqual(client.request("textDocument/hover", client.at(URI, 0, 0))["error"]["code"], -32002)
            client.initialize()
            client.result("shutdown")
            self.assertEqual(client.request("textDocument/hover", client.at(URI, 0, 0))["error"]["code"], -32600)
            client.notify("exit")
            self.assertEqual(client.process.wait(timeout=30), 0)

    def test_the_input_ending_inside_a_message_ends_the_server(self):
        with server() as client:
            client.initialize()
            client.write_raw(b"Content-Length: 100\r\n\r\n{\"jsonrpc\"")
            client.process.stdin.close()
            self.assertEqual(client.process.wait(timeout=30), 1)

    def test_exit_without_shutdown_is_status_1(self):
        with server() as client:
            client.initialize()
            client.notify("exit")
            self.assertEqual(client.process.wait(timeout=30), 1)


def main():
    global TOOL, ROOT
    parser = argparse.ArgumentParser()
    parser.add_argument("--tool", required=True)
    parser.add_argument("--root", required=True)
    args, rest = parser.parse_known_args()
    TOOL, ROOT = args.tool, args.root
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


if __name__ == "__main__":
    main()

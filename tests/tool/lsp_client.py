"""A small language server client, as an editor drives one: it starts
`machine-tool lsp`, writes framed JSON-RPC messages to its standard input
and reads framed messages from its standard output.

    with LspClient(tool) as client:
        client.initialize()
        client.open("file:///a.txt", "4 [1]\n_\n")
        diagnostics = client.diagnostics("file:///a.txt")
        hover = client.request("textDocument/hover", {...})
"""

import json
import os
import shlex
import subprocess
import threading


class FramedClient:
    """machine-tool COMMAND as a process that takes and gives messages
    framed with Content-Length headers (the language server, the debug
    adapter)."""

    def __init__(self, tool, command, *args, cwd=None):
        # A Windows tool on another system runs under MACHINE_TEST_EMULATOR
        # (default: wine).
        emulator = []
        if tool.lower().endswith(".exe") and os.name != "nt":
            emulator = shlex.split(os.environ.get("MACHINE_TEST_EMULATOR", "wine"))
        self.process = subprocess.Popen(emulator + [tool, command, *args], stdin=subprocess.PIPE,
                                        stdout=subprocess.PIPE, stderr=subprocess.PIPE, cwd=cwd)
        self.stderr = b""
        self._stderr_reader = threading.Thread(target=self._read_stderr, daemon=True)
        self._stderr_reader.start()

    def _read_stderr(self):
        self.stderr = self.process.stderr.read()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        if self.process.poll() is None:
            self.process.kill()
        self.process.wait()
        try:
            self.process.stdin.close()
        except BrokenPipeError:
            pass
        self.process.stdout.close()
        self._stderr_reader.join()
        self.process.stderr.close()

    # --- framing -------------------------------------------------------

    def write_raw(self, data):
        self.process.stdin.write(data)
        self.process.stdin.flush()

    def send(self, message):
        body = json.dumps(message).encode("utf-8")
        self.write_raw(b"Content-Length: %d\r\n\r\n" % len(body) + body)

    def read_message(self):
        """The next message from the server, or None when its output ended."""
        length = None
        while True:
            line = self.process.stdout.readline()
            if not line:
                return None
            line = line.rstrip(b"\r\n")
            if not line:
                break
            name, _, value = line.partition(b":")
            if name.strip().lower() == b"content-length":
                length = int(value.strip())
        if length is None:
            raise AssertionError("a message without Content-Length")
        body = self.process.stdout.read(length)
        return json.loads(body.decode("utf-8"))


class LspClient(FramedClient):
    def __init__(self, tool, *args):
        super().__init__(tool, "lsp", *args)
        self.next_id = 0
        self.notifications = []

    # --- messages ------------------------------------------------------

    def notify(self, method, params=None):
        message = {"jsonrpc": "2.0", "method": method}
        if params is not None:
            message["params"] = params
        self.send(message)

    def request(self, method, params=None):
        """Sends a request and returns its response (the whole message);
        notifications that come before it are kept."""
        self.next_id += 1
        message = {"jsonrpc": "2.0", "id": self.next_id, "method": method}
        if params is not None:
            message["params"] = params
        self.send(message)
        return self.response(self.next_id)

    def response(self, wanted):
        while True:
            message = self.read_message()
            if message is None:
                raise AssertionError("the server ended before answering %r" % wanted)
            if "method" in message and "id" not in message:
                self.notifications.append(message)
                continue
            if message.get("id") == wanted:
                return message
            raise AssertionError("unexpected message %r" % message)

    def result(self, method, params=None):
        response = self.request(method, params)
        if "error" in response:
            raise AssertionError("%s failed: %r" % (method, response["error"]))
        return response["result"]

    def initialize(self, options=None, utf8=False):
        params = {"processId": None, "rootUri": None, "capabilities": {}}
        if utf8:
            params["capabilities"] = {"general": {"positionEncodings": ["utf-8", "utf-16"]}}
        if options is not None:
            params["initializationOptions"] = options
        result = self.result("initialize", params)
        self.notify("initialized", {})
        return result

    def open(self, uri, text, version=1):
        self.notify("textDocument/didOpen",
                    {"textDocument": {"uri": uri, "languageId": "machine", "version": version, "text": text}})

    def change(self, uri, text, version):
        self.notify("textDocument/didChange",
                    {"textDocument": {"uri": uri, "version": version}, "contentChanges": [{"text": text}]})

    def diagnostics(self, uri):
        """The next diagnostics published for uri."""
        while True:
            for i, message in enumerate(self.notifications):
                if message["method"] == "textDocument/publishDiagnostics" and message["params"]["uri"] == uri:
                    del self.notifications[i]
                    return message["params"]
            message = self.read_message()
            if message is None:
                raise AssertionError("the server ended before publishing diagnostics")
            self.notifications.append(message)

    def shutdown(self):
        """shutdown, then exit; the server's exit status."""
        self.result("shutdown")
        self.notify("exit")
        return self.process.wait(timeout=30)

    @staticmethod
    def at(uri, line, character):
        return {"textDocument": {"uri": uri}, "position": {"line": line, "character": character}}

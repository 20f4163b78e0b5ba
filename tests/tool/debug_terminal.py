#!/usr/bin/env python3
"""machine-tool debug with the habits people bring from other debuggers:
  - a session replayed from --commands (with the program's lines from
    --input) that uses each of them, its whole output checked: unique
    beginnings of command names, an empty line that runs step, next,
    continue, back and list again (list showing the lines after), next,
    bt, info with b, registers, watches, datafile and labels, x/COUNT on a
    cell number and a label, $pc, $a, $b and $c, a breakpoint on a line
    without code moved to the next line with code (and refused past the
    last line with code), --input lines shown
    after the program's prompt, control characters of a typed word
    escaped, the data file's path as the system writes it;
  - on a pseudo-terminal (POSIX only): a prefix, Up Up Enter recalling an
    older line from the history (where the tool is built with line
    editing; else the arrow keys' bytes shown escaped), an empty line
    repeating continue, and the program's own lines typed in between.

    debug_terminal.py --tool build/default/tool/machine-tool --root . --line-editing on|off
"""
import argparse
import os
import select
import shlex
import subprocess
import sys
import tempfile
import time

PROMPT = "Run number (1 on the first run):\r\n"
ASK = "How many to add:\r\n"

COMMANDS = """\
br 27
b 45
wa showptr
info watches
cont
n

next 2

bt
i b
info registers
p $pc
p $a
p $b
p $C
x/3 tallytext
x/2 23
del 1
c

i datafile
back

list

i labels
re
foo\x1b[A\x7f
quit
"""

EXPECTED = """\
Debugging counter.txt with machine16. Type 'help' for the commands.
=> 0  ;   A 0  B 0  C 0   step 0
   18 | ;  \\  U  < |run|              // ask for the run number            //
      | ^
(debug) br 27
Line 27 has no code; line 28 is the next line with code.
Breakpoint 1 at cell 19 <add> (line 28): ~
(debug) b 45
b: no line from 45 on has code
(debug) wa showptr
Watch 2: M[39] <showptr> = 54 '6'.
(debug) info watches
2  M[39] <showptr> = 54 '6'
(debug) cont
{PROMPT}>1
Breakpoint 1, cell 19 <add> (line 28).
=> 19 <add>  ~   A 1  B 1  C 0   step 7
   28 | ~  ;  \\  U                    // the second text: how many to add   //
      | ^
(debug) n
=> 20  ;   A 1  B 1  C 0   step 8
   28 | ~  ;  \\  U                    // the second text: how many to add   //
      |    ^
(debug) 
{ASK}=> 21  \\   A 1  B 1  C 0   step 9
   28 | ~  ;  \\  U                    // the second text: how many to add   //
      |       ^
(debug) next 2
>5
=> 23  } 53 <tally>   A 5  B 1  C 0   step 11
   29 | } |tally|  +  ( |tally|       // tally = A + tally                  //
      | ^
(debug) 
=> 26  ( 53 <tally>   A 5  B 0  C 5   step 13
   29 | } |tally|  +  ( |tally|       // tally = A + tally                  //
      |               ^
(debug) bt
=> 26  ( 53 <tally>   A 5  B 0  C 5   step 13
   29 | } |tally|  +  ( |tally|       // tally = A + tally                  //
      |               ^
(debug) i b
1  cell 19 <add> (line 28): ~
(debug) info registers
A = 5
B = 0
C = 5
PC = 26
(debug) p $pc
PC = 26
(debug) p $a
A = 5
(debug) p $b
B = 0
(debug) p $C
C = 5
(debug) x/3 tallytext
   54     84 'T' <tallytext>
   55     97 'a'
   56    108 'l'
(debug) x/2 23
   23    125 '}'
   24     53 '5'
(debug) del 1
Deleted breakpoint 1.
(debug) c
Watch 2: M[39] <showptr> 54 -> 55, written by "i" at cell 44 (line 38).
=> 46  j 38 <show>   A 84  B 0  C 5   step 24
   38 | :  i |showptr|  j |show|
      |                 ^
(debug) 
Watch 2: M[39] <showptr> 55 -> 56, written by "i" at cell 44 (line 38).
=> 46  j 38 <show>   A 97  B 0  C 5   step 30
   38 | :  i |showptr|  j |show|
      |                 ^
(debug) i datafile
Data file 1 (Data{SEP}1.dat) is open write-only, 512 bytes.
(debug) back
Watch 2: M[39] <showptr> back to 55 from 56, undoing "i" at cell 44 (line 38).
=> 44  i 39 <showptr>   A 97  B 0  C 5   step 29
   38 | :  i |showptr|  j |show|
      |    ^
(debug) 
=> 43  :   A 97  B 0  C 5   step 28
   38 | :  i |showptr|  j |show|
      | ^
(debug) list
     33 | 
     34 | s                             // print "Tally: " and the number     //
     35 | |$show|
     36 | > |$showptr| |tallytext|      // A = next character of the text     //
     37 | b  = |shown|
=>   38 | :  i |showptr|  j |show|
     39 | |$shown|
     40 | 0 |tally|  ;  _
     41 | 
     42 | $run = [0]
     43 | $tally = [0]
(debug) 
     44 | |$tallytext|Tally: [0]$
(debug) i labels
readold = 11: M[11] = 110 'n'   line 22
oldfile = 15: M[15] = 0   line 24
add = 19: M[19] = 126 '~'   line 27
newfile = 33: M[33] = 1   line 31
show = 38: M[38] = 62 '>'   line 35
showptr = 39: M[39] = 55 '7'   line 36
shown = 48: M[48] = 48 '0'   line 39
run = 52: M[52] = 1   line 42
tally = 53: M[53] = 5   line 43
tallytext = 54: M[54] = 84 'T'   line 44
(debug) re
Ambiguous command 're': reverse-continue, restart.
(debug) foo\\x1B[A\\x7F
Unknown command 'foo\\x1B[A\\x7F'. Try 'help'.
(debug) quit
"""


def windows_tool(tool):
    return tool.lower().endswith(".exe") and os.name != "nt"


def emulator_for(tool):
    """A Windows tool (.exe) on another system runs under MACHINE_TEST_EMULATOR
    (default: wine)."""
    if windows_tool(tool):
        return shlex.split(os.environ.get("MACHINE_TEST_EMULATOR", "wine"))
    return []


def prepare(folder, root):
    os.mkdir(os.path.join(folder, "Data"))
    with open(os.path.join(root, "examples", "counter.txt"), "rb") as f:
        source = f.read()
    with open(os.path.join(folder, "counter.txt"), "wb") as f:
        f.write(source)


def check_replay(tool, root):
    with tempfile.TemporaryDirectory() as folder:
        prepare(folder, root)
        with open(os.path.join(folder, "input.txt"), "wb") as f:
            f.write(b"1\n5\n")
        with open(os.path.join(folder, "commands.txt"), "wb") as f:
            f.write(COMMANDS.encode())
        run = subprocess.run(emulator_for(tool) + [tool, "debug", "--input", "input.txt", "--commands",
                                                   "commands.txt", "counter.txt"],
                             stdin=subprocess.DEVNULL, capture_output=True, cwd=folder, timeout=60)
    # The machine names its data files "Data\N.dat"; the debugger shows the
    # path as the system writes it.
    sep = "\\" if tool.lower().endswith(".exe") else "/"
    expected = EXPECTED.replace("{PROMPT}", PROMPT).replace("{ASK}", ASK).replace("{SEP}", sep)
    out = run.stdout.decode("utf-8", errors="replace")
    if run.returncode != 0 or out != expected or run.stderr:
        lines = [f"replayed session: status {run.returncode}, stderr {run.stderr[:300]!r}"]
        got, want = out.splitlines(), expected.splitlines()
        for number, (g, w) in enumerate(zip(got, want), 1):
            if g != w:
                lines.append(f"first difference at line {number}:\n  expected {w!r}\n  got      {g!r}")
                break
        else:
            lines.append(f"{len(got)} lines where {len(want)} were expected")
        return ["\n".join(lines)]
    return []


class Terminal:
    """machine-tool debug on a pseudo-terminal: what it shows, and keys typed."""

    def __init__(self, tool, folder):
        import pty
        self.master, slave = pty.openpty()
        env = dict(os.environ, TERM="xterm")
        self.process = subprocess.Popen([tool, "debug", "counter.txt"], cwd=folder, stdin=slave, stdout=slave,
                                        stderr=slave, env=env, start_new_session=True)
        os.close(slave)
        self.shown = ""
        self.seen = 0  # what wait_for has matched so far ends here

    def read(self, seconds):
        ready, _, _ = select.select([self.master], [], [], seconds)
        if not ready:
            return False
        try:
            data = os.read(self.master, 4096)
        except OSError:  # the terminal is gone: the debugger has ended
            return False
        self.shown += data.decode("utf-8", errors="replace")
        return bool(data)

    def wait_for(self, text, seconds=15):
        """Waits until text shows after what was matched before."""
        end = time.monotonic() + seconds
        while text not in self.shown[self.seen:]:
            if time.monotonic() > end or not self.read(end - time.monotonic()):
                if text in self.shown[self.seen:]:
                    break
                raise TimeoutError(f"{text!r} did not show; the terminal showed:\n{self.shown[self.seen:]!r}")
        self.seen += self.shown[self.seen:].index(text) + len(text)

    def type(self, keys):
        os.write(self.master, keys.encode())

    def close(self):
        try:
            self.process.wait(timeout=10)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
        os.close(self.master)
        return self.process.returncode


UP = "\x1b[A"


def check_terminal(tool, root, line_editing):
    with tempfile.TemporaryDirectory() as folder:
        prepare(folder, root)
        terminal = Terminal(tool, folder)
        try:
            terminal.wait_for("(debug) ")
            terminal.type("br 27\r")
            terminal.wait_for("Breakpoint 1 at cell 19 <add> (line 28)")
            terminal.wait_for("(debug) ")
            terminal.type("p $pc\r")
            terminal.wait_for("PC = 0")
            terminal.wait_for("(debug) ")
            # Up twice goes back past "p $pc" to "br 27".
            terminal.type(UP + UP + "\r")
            if line_editing:
                terminal.wait_for("Breakpoint 1 is already at cell 19 <add> (line 28).")
            else:
                terminal.wait_for("Unknown command '\\x1B[A\\x1B[A'")
            terminal.wait_for("(debug) ")
            terminal.type("cont\r")
            terminal.wait_for("Run number (1 on the first run):")
            terminal.wait_for(">")
            terminal.type("1\r")
            terminal.wait_for("Breakpoint 1, cell 19 <add> (line 28).")
            terminal.wait_for("(debug) ")
            terminal.type("\r")  # continue again
            terminal.wait_for("How many to add:")
            terminal.wait_for(">")
            terminal.type("5\r")
            terminal.wait_for("Tally: 5")
            terminal.wait_for("The program is at its stop instruction")
            terminal.wait_for("(debug) ")
            terminal.type("q\r")
        except TimeoutError as e:
            terminal.process.kill()
            terminal.close()
            return [f"pseudo-terminal: {e}"]
        status = terminal.close()
    if status != 0:
        return [f"pseudo-terminal: status {status}\n{terminal.shown!r}"]
    return []


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--tool", required=True)
    parser.add_argument("--root", required=True)
    parser.add_argument("--line-editing", choices=("on", "off"), required=True)
    args = parser.parse_args()
    tool = os.path.abspath(args.tool)
    failures = check_replay(tool, args.root)
    terminal = "the pseudo-terminal part needs a POSIX system" if windows_tool(tool) or os.name != "posix" else ""
    if not terminal:
        failures += check_terminal(tool, args.root, args.line_editing == "on")
    if failures:
        print("FAIL: " + "\n\n".join(failures))
        return 1
    print("ok: the replayed session" + (f"; {terminal}, skipped" if terminal else " and the pseudo-terminal"))
    return 0


if __name__ == "__main__":
    sys.exit(main())

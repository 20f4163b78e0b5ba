#!/usr/bin/env python3
"""The Neovim set-up of docs/editors.md in the Neovim on this machine: the
block marked "doc-test file init.lua" is Neovim's only configuration, a
file with an undefined label is opened, and the server's finding must
arrive as a diagnostic at its line and column. Skipped where nvim is
missing.

Usage: neovim_test.py --root SOURCE_DIR --tool MACHINE_TOOL
"""

import argparse
import os
import re
import shutil
import subprocess
import sys
import tempfile

# Waits for the findings, writes them and the file type, and ends Neovim.
REPORT = r'''
vim.wait(10000, function() return #vim.diagnostic.get(0) > 0 end, 50)
local lines = { "filetype " .. vim.bo.filetype }
for _, d in ipairs(vim.diagnostic.get(0)) do
  table.insert(lines, string.format("%d:%d %s", d.lnum + 1, d.col + 1, d.message))
end
vim.fn.writefile(lines, "report.txt")
vim.cmd("qall!")
'''


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--root", required=True)
    parser.add_argument("--tool", required=True)
    args = parser.parse_args()
    nvim = shutil.which("nvim")
    if not nvim:
        print("skipped: nvim not found (Debian: apt-get install neovim)")
        return 0
    with open(os.path.join(args.root, "docs", "editors.md"), encoding="utf-8") as f:
        text = f.read()
    block = re.search(r"<!-- doc-test file init\.lua -->\n```lua\n(.*?)```", text, re.S)
    if not block:
        print("docs/editors.md has no block marked 'doc-test file init.lua'")
        return 1
    version = subprocess.run([nvim, "--version"], capture_output=True, text=True).stdout.split("\n")[0]
    with tempfile.TemporaryDirectory() as folder:
        with open(os.path.join(folder, "init.lua"), "w", encoding="utf-8") as f:
            f.write(block.group(1))
        with open(os.path.join(folder, "report.lua"), "w", encoding="utf-8") as f:
            f.write(REPORT)
        with open(os.path.join(folder, "program.mach"), "w", encoding="utf-8") as f:
            f.write("4 [1]\nj |nowhere|\n_\n")
        tool_dir = os.path.dirname(os.path.abspath(args.tool))
        env = dict(os.environ, PATH=tool_dir + os.pathsep + os.environ.get("PATH", ""), HOME=folder,
                   XDG_CONFIG_HOME=folder, XDG_DATA_HOME=folder, XDG_STATE_HOME=folder, XDG_CACHE_HOME=folder)
        try:
            subprocess.run([nvim, "--headless", "-i", "NONE", "-u", "init.lua", "-c", "luafile report.lua",
                            "program.mach"], cwd=folder, env=env, stdin=subprocess.DEVNULL,
                           capture_output=True, timeout=60)
        except subprocess.TimeoutExpired:
            print(f"{version}: Neovim did not end within 60 s")
            return 1
        path = os.path.join(folder, "report.txt")
        report = open(path, encoding="utf-8").read().split("\n") if os.path.exists(path) else ["(no report)"]
    expected = ["filetype machine", "2:3 Undefined label nowhere referenced. Substituting 0 instead.", ""]
    print(f"{version}: " + " | ".join(report).strip(" |"))
    return 0 if report == expected else 1


if __name__ == "__main__":
    sys.exit(main())

// Writes the page's instructions.js: for every instruction of the one list
// (machine/Instructions.h) its operand count and family, and its row of
// the instruction table of docs/language.md (which docs.instruction_table and
// tool.lsp hold to the list and to machine/InstructionRows.cpp),
// for the editor's colours and hovers.
//
//   node instruction-table.mjs <Instructions.h> <docs/language.md> <out.js>

import { readFileSync, writeFileSync } from 'node:fs';

const [header, readme, out] = process.argv.slice(2);
// The table's rows follow its marker comment up to the first blank line; a
// character is written `c`, or `` ` `` for the backtick.
const rows = new Map();
const readmeLines = readFileSync(readme, 'utf8').split('\n');
const first = readmeLines.findIndex((line) => line.startsWith('<!-- instruction table'));
for (const line of readmeLines.slice(first + 1)) {
  if (line.trim() === '') break;
  const match = /^\| (?:`` (.) ``|`(.+?)`) \| (.+?) \| (.+) \|$/.exec(line);
  if (match) rows.set((match[1] ?? match[2]).replace(/\\\|/g, '|'), { operands: match[3], effect: match[4] });
}
const table = {};
const entry = /^\s*X\('((?:\\.|[^'])+)',\s*(\w+),\s*(\d),\s*(\w+),\s*(\w+),\s*(\w+)\)/;
for (const line of readFileSync(header, 'utf8').split('\n')) {
  const match = entry.exec(line);
  if (!match) continue;
  const character = match[1].startsWith('\\') ? match[1].slice(1) : match[1];
  const row = rows.get(character);
  if (!row) throw new Error(`no row of the instruction table for ${character}`);
  table[character] = { name: match[2], count: Number(match[3]), kinds: [match[4], match[5]].slice(0, Number(match[3])), family: match[6], ...row };
}
if (Object.keys(table).length === 0) throw new Error(`no instructions found in ${header}`);
writeFileSync(out, `// Made by web/editor/instruction-table.mjs from machine/Instructions.h and docs/language.md.\nexport const Instructions = ${JSON.stringify(table)};\n`);

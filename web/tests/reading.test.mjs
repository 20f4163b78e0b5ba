// The editor's reading of a source (web/page/reading.js) against the core
// that assembles it (the playground module under node): every label the
// core defines has the value the reading gives it, and every cell the
// reading places is a cell the core says that line placed. The examples
// and sources at the edges of the lexical rules, in every build.
//
// Needs a web build's site folder in PLAYGROUND_SITE (the module and the
// generated instruction table); skipped, saying why, without it.

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, readFileSync, readdirSync } from 'node:fs';
import { createRequire } from 'node:module';
import { join, resolve } from 'node:path';

const Site = process.env.PLAYGROUND_SITE ? resolve(process.env.PLAYGROUND_SITE) : '';
const skip = !Site ? 'PLAYGROUND_SITE is not set (the site folder of a web build)'
  : !existsSync(join(Site, 'reading.js')) ? `no reading.js in ${Site}` : '';

const Examples = join(import.meta.dirname ?? new URL('.', import.meta.url).pathname, '../../examples');

const EdgeSources = {
  'a comment across lines, a directive inside it': '|$a| o // off\n|$b| o\n$c\n// on again // |$d| u\n',
  'a whitespace line and a "$" inside a code line': '|$a| A B $\n|$b| a$b\n|$c|\n',
  'origins, variables and constants': '$10\n|$a| o\n$v = [5]\n$k: [77]\n|$b| >|v|\n$\n|$c| u\n',
  'a definition with both "=" and ":"': '$a:b=c\n|$after| o\n',
  'unclosed tokens': '|$a| [12\n|$b| |x\n|$c| o\n',
  'names with blanks and capitals': '|$ Loop | o\n| loop| |LOOP|\n$Second Name\n',
  'characters outside ASCII fill a cell per byte': '|$a| ü\n|$b| €\n|$c| o\n',
};

function LongLine(bits) {
  // Past the end of machine8's memory within one line: wrapped at its end.
  return bits === 8 ? `|$a| ${'o'.repeat(300)}\n|$b| u\n` : null;
}

if (skip) {
  test(`reading (skipped: ${skip})`, { skip }, () => {});
} else {
  const require = createRequire(import.meta.url);
  const createPlayground = require(join(Site, 'playground.js'));
  const wasmModule = new WebAssembly.Module(readFileSync(join(Site, 'playground.wasm')));
  const { ReadSource, CellsOfLine } = await import(join(Site, 'reading.js'));

  test('the reading places labels and cells where the core does', async () => {
    const pg = await createPlayground({
      dataFolder: false,
      module: {
        instantiateWasm(imports, done) {
          const instance = new WebAssembly.Instance(wasmModule, imports);
          done(instance, wasmModule);
          return instance.exports;
        },
      },
    });
    const sources = { ...EdgeSources };
    for (const name of readdirSync(Examples)) sources[name] = readFileSync(join(Examples, name), 'utf8');
    for (const bits of [8, 16, 32]) {
      pg.select(bits);
      const all = { ...sources, 'a line past the end of memory': LongLine(bits) };
      for (const [name, source] of Object.entries(all)) {
        if (source === null) continue;
        const what = `${name}, machine${bits}`;
        pg.start(source);
        pg.stop();
        pg.takeOutput();
        const lines = source.split('\n');
        const reading = ReadSource(lines.length, (n) => lines[n - 1], bits);
        for (const { name: label, cell } of pg.labels()) {
          assert.equal(reading.definitions.get(label)?.[0].value, cell, `${what}: label '${label}'`);
        }
        // Each cell placed once: the line that placed it is the core's.
        const placed = new Map();
        for (let n = 1; n <= lines.length; n++) {
          for (const span of CellsOfLine(reading, n, lines[n - 1])) {
            // A constant's definition passes over its cell, placing nothing.
            if (span.form === 'constant') continue;
            for (let i = 0; i < (span.cells ?? 0); i++) {
              const cell = span.cell + i;
              placed.set(cell, placed.has(cell) ? -1 : n);
            }
          }
        }
        let compared = 0;
        for (const [cell, line] of placed) {
          if (line === -1 || cell >= pg.memorySize()) continue;
          assert.equal(pg.lineOf(cell), line, `${what}: cell ${cell}`);
          compared++;
        }
        if (source.trim() !== '') assert.ok(compared > 0, what);
      }
    }
  });
}

// The playground module's answers for the page's editor (analyse, hover,
// labelPlaces), under node: the coloured spans of every example, in every
// build, in the order and without the overlaps the editor draws them by;
// a label's places (the definition that counts, its references) and the
// hovers at byte columns past characters outside ASCII; no analysis during
// a run.
//
// Needs a web build's site folder in PLAYGROUND_SITE; skipped, saying why,
// without it.

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, readFileSync, readdirSync } from 'node:fs';
import { createRequire } from 'node:module';
import { join, resolve } from 'node:path';

const Site = process.env.PLAYGROUND_SITE ? resolve(process.env.PLAYGROUND_SITE) : '';
const skip = !Site ? 'PLAYGROUND_SITE is not set (the site folder of a web build)'
  : !existsSync(join(Site, 'playground.wasm')) ? `no playground.wasm in ${Site}` : '';
const Examples = join(import.meta.dirname ?? new URL('.', import.meta.url).pathname, '../../examples');

async function Playground() {
  const createPlayground = createRequire(import.meta.url)(join(Site, 'playground.js'));
  const wasmModule = new WebAssembly.Module(readFileSync(join(Site, 'playground.wasm')));
  return createPlayground({
    dataFolder: false,
    module: {
      instantiateWasm(imports, done) {
        const instance = new WebAssembly.Instance(wasmModule, imports);
        done(instance, wasmModule);
        return instance.exports;
      },
    },
  });
}

if (skip) {
  test(`analysis (skipped: ${skip})`, { skip }, () => {});
} else {
  const pg = await Playground();

  test('the spans of every example lie in their lines, in order, without overlaps', () => {
    for (const bits of [8, 16, 32]) {
      pg.select(bits);
      for (const name of readdirSync(Examples)) {
        const source = readFileSync(join(Examples, name), 'utf8');
        const lengths = source.split('\n').map((line) => Buffer.byteLength(line));
        const { spans, legend } = pg.analyse(source);
        assert.ok(spans.length > 0, name);
        let last = [0, 0];
        for (let i = 0; i < spans.length; i += 5) {
          const [line, column, length, type] = spans.slice(i, i + 4);
          const what = `${name}, machine${bits}: span at ${line}:${column}`;
          assert.ok(length > 0 && column + length - 1 <= lengths[line - 1], what);
          assert.ok(line > last[0] || (line === last[0] && column >= last[1]), what);
          assert.ok(legend.types[type] !== undefined, what);
          last = [line, column + length];
        }
      }
    }
  });

  test('a label\'s places: the first definition counts, every reference listed; hovers at byte columns', () => {
    pg.select(16);
    const source = 'é |$top| o\n$Top = [3]\n> |TOP|\nj | top |\n_\n';
    pg.analyse(source);
    // 'é' is two bytes: "|$top|" starts at column 4.
    const places = pg.labelPlaces(3, 4);
    assert.deepEqual(places, {
      definition: { line: 1, column: 4, length: 6 },
      references: [{ line: 3, column: 3, length: 5 }, { line: 4, column: 3, length: 7 }],
    });
    // From the later definition (its name selected) and from just past a reference.
    assert.deepEqual(pg.labelPlaces(2, 2).definition, places.definition);
    assert.deepEqual(pg.labelPlaces(3, 8).definition, places.definition);
    assert.equal(pg.labelPlaces(1, 11), null, 'an instruction names no label');
    assert.match(pg.hover(1, 4).text, /^label `top`: cell 2, defined at line 1$/);
    assert.match(pg.hover(2, 2).text, /this definition is not used, the first one is$/);
    assert.deepEqual(pg.hover(1, 11).place, { line: 1, column: 11, length: 1 });
    assert.equal(pg.hover(1, 99), null);
    // A CR takes no column: the same answers with CR LF line ends.
    pg.analyse(source.replaceAll('\n', '\r\n'));
    assert.deepEqual(pg.labelPlaces(3, 4), places);
    assert.match(pg.hover(4, 4).text, /^label `top`: cell 2, defined at line 1\n\noperand 1 of `j` in cell 6: cell 7, value 2\n/);
  });

  test('no analysis during a run', () => {
    pg.select(16);
    assert.equal(pg.start('\\  _\n'), true);
    assert.equal(pg.run(1e6), 'line');
    assert.throws(() => pg.analyse('_\n'), /during a run/);
    pg.stop();
  });
}

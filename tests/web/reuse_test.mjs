// One playground instance serving many runs behaves as a fresh instance for
// each: a mixed set of programs (the end-to-end cases with their input,
// seeded files and data files, both kinds of stream failure among them,
// and random programs) runs in a random order, several rounds, in one
// instance, and every run's console output, standard error, status and
// files must equal the same program's in an instance of its own.
//
//   node tests/web/reuse_test.mjs SITE_FOLDER [--rounds N] [--seed S]
//
// SITE_FOLDER holds the page's playground.js and playground.wasm (the web
// build's site/). Prints "ok: ..." and exits 0, or the first difference
// and exits 1.
import crypto from 'node:crypto';
import fs from 'node:fs';
import path from 'node:path';
import { createRequire } from 'node:module';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
const root = path.resolve(here, '..', '..');
const args = process.argv.slice(2);
const option = (name, fallback) => {
  const at = args.indexOf(name);
  return at >= 0 ? args[at + 1] : fallback;
};
const site = path.resolve(args[0] ?? process.env.PLAYGROUND_SITE ?? '');
const rounds = Number(option('--rounds', 3));
let seed = Number(option('--seed', Date.now() % 1000000));

const require = createRequire(import.meta.url);
const createPlayground = require(path.join(site, 'playground.js'));
// One compiled module for every instance: a fresh instance costs only its
// memory.
const wasmModule = new WebAssembly.Module(fs.readFileSync(path.join(site, 'playground.wasm')));

// --- a small deterministic random source --------------------------------------

function random() {
  // mulberry32
  seed = (seed + 0x6d2b79f5) | 0;
  let t = seed;
  t = Math.imul(t ^ (t >>> 15), t | 1);
  t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
  return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
}
const pick = (list) => list[Math.floor(random() * list.length)];

// --- the end-to-end cases -------------------------------------------------------

const PICTURES = { '␀': 0, '␉': 9, '␊': 10, '␍': 13 };

// A case body in its notation (tests/e2e/README.md) as bytes.
function decodeBody(lines) {
  const bytes = [];
  const encoder = new TextEncoder();
  for (const line of lines) {
    for (let i = 0; i < line.length; ) {
      const ch = line[i];
      if (ch in PICTURES) {
        bytes.push(PICTURES[ch]);
        i += 1;
      } else if (ch === '«') {
        const end = line.indexOf('»', i);
        for (const item of line.slice(i + 1, end).split(' ')) {
          const [hex, count] = item.split('*');
          for (let n = 0; n < Number(count ?? 1); ++n) bytes.push(parseInt(hex, 16));
        }
        i = end + 1;
      } else {
        const code = line.codePointAt(i);
        const text = String.fromCodePoint(code);
        bytes.push(...encoder.encode(text));
        i += text.length;
      }
    }
  }
  return Uint8Array.from(bytes);
}

// The cases that a page can run as they are: no signals, links, pipes or
// closed streams, which only a real process has.
function loadCases() {
  const folder = path.join(root, 'tests', 'e2e', 'cases');
  const items = [];
  for (const file of fs.readdirSync(folder).filter((f) => f.endsWith('.case')).sort()) {
    const lines = fs.readFileSync(path.join(folder, file), 'utf8').split('\n');
    const options = {};
    const sections = [];
    let current = null;
    for (const line of lines) {
      if (line.startsWith('▶')) {
        current = { words: line.slice(1).trim().split(/\s+/), body: [] };
        sections.push(current);
      } else if (current) {
        current.body.push(line);
      } else if (!line.startsWith('#') && line.includes(':')) {
        const at = line.indexOf(':');
        options[line.slice(0, at).trim()] = line.slice(at + 1).trim();
      }
    }
    const unsupported =
      Object.keys(options).some((key) => !['builds', 'runs'].includes(key)) ||
      sections.some(
        (s) =>
          s.words[0] === 'fifo' ||
          s.words.some((w) => w.startsWith('link=') || w.startsWith('run=') || w.startsWith('build=')) &&
            ['source', 'seed', 'stdin'].includes(s.words[0]),
      );
    if (unsupported) continue;
    const builds = (options.builds ?? 'machine8 machine16 machine32').split(/\s+/);
    const files = [];
    let stdin = new Uint8Array([10]);
    for (const section of sections) {
      const [kind, ...rest] = section.words;
      // A body's last line break belongs to the case file's layout.
      const body = section.body.at(-1) === '' ? section.body.slice(0, -1) : section.body;
      if (kind === 'source') {
        const from = rest.find((w) => w.startsWith('from='));
        const name = rest.find((w) => !w.includes('=')) ?? 'code.txt';
        const bytes = from ? fs.readFileSync(path.join(root, from.slice(5))) : decodeBody(body);
        files.push({ name, bytes });
      } else if (kind === 'seed') {
        files.push({ name: rest[0], bytes: rest[0].endsWith('/') ? null : decodeBody(body) });
      } else if (kind === 'stdin') {
        stdin = decodeBody(body);
      }
    }
    // Sources of many megabytes would make the rounds slow without finding more.
    if (files.some((f) => f.bytes && f.bytes.length > 1 << 20)) continue;
    for (const build of builds) {
      items.push({
        name: `${file} (${build})`,
        bits: Number(build.replace('machine', '')),
        files,
        stdin,
        runs: Number(options.runs ?? 1),
      });
    }
  }
  return items;
}

// --- random programs and the stream failures -----------------------------------

const INSTRUCTIONS = '><}){(456#SxyzYabconutfeidLRj?!=NAOBC&X+-*/%vlrm;HI\\~s:.,123@0UVW789^`\'DFwpP';
const OPERAND_COUNT = { '#': 2, S: 2, w: 2, p: 2 };
const ONE_OPERAND = '><}){(456idLRj?!=N@0^`\'DFP';

function randomProgram(index) {
  const lines = [];
  const count = 3 + Math.floor(random() * 12);
  for (let line = 0; line < count; ++line) {
    let text = `|$l${line}| `;
    for (let n = 0; n < 1 + Math.floor(random() * 6); ++n) {
      const op = pick(INSTRUCTIONS);
      text += op;
      const operands = OPERAND_COUNT[op] ?? (ONE_OPERAND.includes(op) ? 1 : 0);
      for (let k = 0; k < operands; ++k) {
        text += random() < 0.5 ? ` |l${Math.floor(random() * count)}|` : ` [${Math.floor(random() * 40) - 8}]`;
      }
      text += ' ';
    }
    lines.push(text);
  }
  lines.push('_');
  const bits = pick([8, 16, 32]);
  const input = random() < 0.5 ? 'typed line\n7\n' : '';
  return {
    name: `random program ${index} (machine${bits})`,
    bits,
    files: [{ name: 'code.txt', bytes: new TextEncoder().encode(lines.join('\n') + '\n') }],
    stdin: new TextEncoder().encode(input),
    runs: 1,
  };
}

// Console output that the host cannot take (a page whose console went
// away, a closed pipe): a write failure, where the same instance then
// meets read failures and clean ends.
function writeFailures() {
  return [8, 16, 32].map((bits) => ({
    name: `console write failure (machine${bits})`,
    bits,
    files: [{ name: 'code.txt', bytes: new TextEncoder().encode('F[2] w |v| [0] 4[7] ; _\n$v = [9]\n') }],
    stdin: new Uint8Array(0),
    runs: 1,
    failingOutput: true,
  }));
}

// --- one run and what it leaves ------------------------------------------------

// Every cell budget of a run: a program that does not stop within it is
// stopped, as the page's Stop does.
const RUN_BUDGET = 1 << 20;
const SLICE = 1 << 12;
const OUTPUT_LIMIT = 1 << 20;

function makeInstance() {
  const host = { failing: false, head: '', length: 0, digest: crypto.createHash('sha256') };
  const pg = createPlayground({
    write(stream, bytes) {
      if (stream === 1 && host.failing) return false;
      // Output is kept as its start and a digest: a program that prints in
      // a loop until it is stopped prints megabytes.
      const piece = `${stream}:` + Buffer.from(bytes).toString('latin1');
      if (host.head.length < 400) host.head += piece.slice(0, 400 - host.head.length);
      host.length += piece.length;
      host.digest.update(piece, 'latin1');
      return true;
    },
    module: {
      instantiateWasm(imports, done) {
        const instance = new WebAssembly.Instance(wasmModule, imports);
        done(instance, wasmModule);
        return instance.exports;
      },
    },
  });
  return pg.then((playground) => {
    // The loader's process handlers hold on to its instance: without them a
    // fresh instance is freed once its runs are done.
    process.removeAllListeners('uncaughtException');
    process.removeAllListeners('unhandledRejection');
    return Object.assign(host, { pg: playground });
  });
}

// Removes every file and folder a run can have made, so that each run
// starts from the file system of a fresh instance.
function clearFiles(FS) {
  const remove = (dir, keep) => {
    for (const name of FS.readdir(dir)) {
      if (name === '.' || name === '..') continue;
      const full = dir === '/' ? `/${name}` : `${dir}/${name}`;
      if (keep.includes(full)) continue;
      if (FS.isDir(FS.stat(full).mode)) {
        remove(full, []);
        FS.rmdir(full);
      } else {
        FS.unlink(full);
      }
    }
  };
  remove('/Data', []);
  remove('/', ['/Data', '/tmp', '/home', '/dev', '/proc']);
}

function collectFiles(FS, dir = '/', into = {}) {
  for (const name of FS.readdir(dir)) {
    if (name === '.' || name === '..') continue;
    const full = dir === '/' ? `/${name}` : `${dir}/${name}`;
    if (['/tmp', '/home', '/dev', '/proc'].includes(full)) continue;
    if (FS.isDir(FS.stat(full).mode)) {
      into[full + '/'] = '';
      collectFiles(FS, full, into);
    } else {
      into[full] = crypto.createHash('sha256').update(FS.readFile(full)).digest('hex');
    }
  }
  return into;
}

function runItem(host, item) {
  const { pg } = host;
  pg.select(item.bits);
  clearFiles(pg.FS);
  for (const file of item.files) {
    if (file.bytes === null) {
      pg.FS.mkdirTree(file.name.replace(/\/$/, ''));
    } else {
      const folder = path.posix.dirname(file.name);
      if (folder !== '.') pg.FS.mkdirTree(folder);
      pg.FS.writeFile(file.name, file.bytes);
    }
  }
  const results = [];
  for (let run = 0; run < item.runs; ++run) {
    host.head = '';
    host.length = 0;
    host.digest = crypto.createHash('sha256');
    host.failing = Boolean(item.failingOutput);
    let answer = pg.startFile('code.txt') ? 'budget' : 'ended';
    if (answer !== 'ended') {
      pg.feedBytes(item.stdin);
      pg.endInput();
    }
    let spent = 0;
    while (answer !== 'ended') {
      if (spent >= RUN_BUDGET || host.length > OUTPUT_LIMIT) {
        answer = pg.stop();
        break;
      }
      answer = pg.run(SLICE);
      spent += SLICE;
      if (answer === 'line') throw new Error(`${item.name}: waits for a line after its input ended`);
    }
    host.failing = false;
    const output = `${host.head} (${host.length} bytes, ${host.digest.digest('hex')})`;
    results.push({ output, status: pg.status(), files: collectFiles(pg.FS) });
  }
  return results;
}

function firstDifference(expected, actual) {
  for (let run = 0; run < expected.length; ++run) {
    for (const key of ['status', 'output']) {
      if (expected[run][key] !== actual[run][key]) {
        return `run ${run + 1}: ${key}: fresh ${JSON.stringify(expected[run][key])}, reused ${JSON.stringify(actual[run][key])}`;
      }
    }
    const names = new Set([...Object.keys(expected[run].files), ...Object.keys(actual[run].files)]);
    for (const name of names) {
      if (expected[run].files[name] !== actual[run].files[name]) return `run ${run + 1}: file ${name} differs`;
    }
  }
  return null;
}

// --- the rounds -------------------------------------------------------------------

const startSeed = seed;
const items = [...loadCases(), ...writeFailures()];
for (let i = 0; i < 40; ++i) items.push(randomProgram(i));

const fresh = new Map();
for (const item of items) {
  if (process.env.REUSE_DEBUG) console.log(item.name, process.memoryUsage().rss >> 20);
  fresh.set(item, runItem(await makeInstance(), item));
}

const reused = await makeInstance();
let runs = 0;
for (let round = 1; round <= rounds; ++round) {
  const order = [...items];
  for (let i = order.length - 1; i > 0; --i) {
    const j = Math.floor(random() * (i + 1));
    [order[i], order[j]] = [order[j], order[i]];
  }
  let previous = '(none)';
  for (const item of order) {
    const difference = firstDifference(fresh.get(item), runItem(reused, item));
    if (difference) {
      console.log(`FAIL (seed ${startSeed}, round ${round}): ${item.name} after ${previous}: ${difference}`);
      process.exit(1);
    }
    previous = item.name;
    ++runs;
  }
}
console.log(`ok: ${items.length} programs, ${rounds} rounds, ${runs} runs in one instance equal to fresh ones (seed ${startSeed})`);

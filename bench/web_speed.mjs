// The WebAssembly build's speed against the native programs, side by side:
// the counting loop and the sieve, each at two sizes, in headless Chromium
// (the playground module, run in slices of about 4 million memory cells
// each, some milliseconds, as the page's slices are) and natively
// (a machine32 process), medians of several runs. Figures are differences
// between the two sizes, so start-up and assembly cancel out.
//
//   node bench/web_speed.mjs [--site build/web/site] [--native build/bench/machine32_interpreted]
//                            [--native build/bench/machine32] [--runs 5] [--budget 4194304]
//                            [--only count] [--only sieve] [--only strings]
//
// CHROMIUM_JS_FLAGS passes flags to Chromium's JavaScript engine (for
// example --perf-prof, to profile the module with perf).
//
// Needs a web build (cmake --workflow --preset web), a native build
// (bench/README.md) and web/node_modules (npm ci in web/).
import { spawnSync } from 'node:child_process';
import { mkdtempSync, readFileSync, writeFileSync, mkdirSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';

const args = process.argv.slice(2);
function option(name, fallback) {
  const values = [];
  for (let i = 0; i < args.length; ++i) if (args[i] === name) values.push(args[i + 1]);
  return values.length > 0 ? values : fallback;
}
const root = resolve(new URL('..', import.meta.url).pathname);
process.env.PLAYGROUND_SITE = resolve(option('--site', [join(root, 'build/web/site')])[0]);
const natives = option('--native', [join(root, 'build/bench/machine32_interpreted')]).map((p) => resolve(p));
const runs = Number(option('--runs', ['5'])[0]);
const budget = Number(option('--budget', [String(1 << 22)])[0]);
const only = option('--only', null);

const browser = await import('../web/tests/browser.mjs');
const skip = await browser.SkipReason();
if (skip) {
  console.log(`cannot measure: ${skip}`);
  process.exit(1);
}

// name: [source, small n, large n, VM instructions per unit of n]
const Programs = {
  count: ['count.txt', 1_000_000, 101_000_000, 2],
  sieve: ['sieve.txt', 100_000, 1_000_000, null],
  strings: ['strings.txt', 100_000, 1_000_000, null],
};
function sized(file, n) {
  const text = readFileSync(join(root, 'bench/programs', file), 'utf8');
  return text.replace(/^\$n:\s*\[[^\]]*\]/m, `$n: [${n}]`);
}
const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];

function nativeSeconds(exe, source) {
  const folder = mkdtempSync(join(tmpdir(), 'web-speed-'));
  mkdirSync(join(folder, 'Data'));
  writeFileSync(join(folder, 'code.txt'), source);
  const start = process.hrtime.bigint();
  const result = spawnSync(exe, [], { cwd: folder, input: '\n' });
  const seconds = Number(process.hrtime.bigint() - start) / 1e9;
  if (result.status !== 0) throw new Error(`${exe} ended with ${result.status}`);
  return { seconds, output: result.stdout.toString() };
}

const server = await browser.StartServer();
const chromium = await browser.LaunchBrowser();
const page = await chromium.newPage();
page.on('pageerror', (error) => console.error(`page: ${error.message}`));
await page.goto(`${server.url}examples/index.json`);
await page.setContent('<!doctype html><title>speed</title>');
await page.addScriptTag({ url: `${server.url}playground.js` });
await page.evaluate(async () => {
  window.pg = await createPlayground();
  window.pg.select(32);
});
async function browserSeconds(source) {
  const { seconds, output } = await page.evaluate((text, budget) => {
    const pg = window.pg;
    pg.start(text);
    const start = performance.now();
    let answer;
    while ((answer = pg.run(budget)) === 'budget');
    const seconds = (performance.now() - start) / 1000;
    if (answer !== 'line') throw new Error(`the run answered ${answer}`);
    pg.feedLine('');
    pg.run(1);
    return { seconds, output: pg.takeOutput() };
  }, source, budget);
  return { seconds, output: output.replace(/\n/g, '\r\n').replace(/\r\r/g, '\r') };
}

const rows = [];
for (const [name, [file, small, large]] of Object.entries(Programs)) {
  if (only && !only.includes(name)) continue;
  const sources = [sized(file, small), sized(file, large)];
  const times = { browser: [[], []] };
  for (const exe of natives) times[exe] = [[], []];
  for (let run = 0; run < runs; ++run) {
    for (let size = 0; size < 2; ++size) {
      const inBrowser = await browserSeconds(sources[size]);
      times.browser[size].push(inBrowser.seconds);
      for (const exe of natives) {
        const native = nativeSeconds(exe, sources[size]);
        // The program's own lines must agree (the page's console lines end
        // as the programs' do).
        const ownLines = (text) => text.split('Executing.')[1];
        if (ownLines(native.output) !== ownLines(inBrowser.output)) throw new Error(`${name}: outputs differ`);
        times[exe][size].push(native.seconds);
      }
    }
  }
  const difference = (t) => median(t[1]) - median(t[0]);
  const wasm = difference(times.browser);
  for (const exe of natives) {
    const native = difference(times[exe]);
    rows.push([name, exe.replace(root + '/', ''), (native * 1e3).toFixed(1), (wasm * 1e3).toFixed(1), (wasm / native).toFixed(2)]);
  }
}
const version = await chromium.version();
await chromium.close();
server.close();

console.log(version);
console.log('| program | native program | native, ms | WebAssembly in Chromium, ms | ratio |');
console.log('|---|---|---|---|---|');
for (const row of rows) console.log(`| ${row.join(' | ')} |`);
console.log(`(differences between the two sizes, medians of ${runs} runs; goal: ratio at most 1.5 against the interpreter)`);

// The playground page's own figures, in headless Chromium: load to ready
// (a fresh visit, no cache: from navigation to the page's
// 'playground-ready' mark, medians), the total transfer of a visit (as sent
// by a plain static server, and gzip-compressed as most servers send it),
// typing one character in a 1 MB source (from the key's event to the end
// of the next frame), the core's analysis of that source for the editor
// (colours, hovers, findings: run after a pause in typing) and its check, and what the picture of memory
// costs a run (the counting loop in machine32, with and without it).
//
//   node bench/page_speed.mjs [--site build/web/site] [--runs 5]
//
// Needs a web build (cmake --workflow --preset web) and web/node_modules
// (npm ci in web/).
import { readFileSync } from 'node:fs';
import { gzipSync } from 'node:zlib';
import { join, resolve } from 'node:path';

const args = process.argv.slice(2);
const option = (name, fallback) => {
  const at = args.indexOf(name);
  return at === -1 ? fallback : args[at + 1];
};
const root = resolve(new URL('..', import.meta.url).pathname);
process.env.PLAYGROUND_SITE = resolve(option('--site', join(root, 'build/web/site')));
const runs = Number(option('--runs', '5'));
const site = process.env.PLAYGROUND_SITE;

const browser = await import('../web/tests/browser.mjs');
const skip = await browser.SkipReason();
if (skip) {
  console.log(`cannot measure: ${skip}`);
  process.exit(1);
}
const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
const server = await browser.StartServer();
const chromium = await browser.LaunchBrowser();

// A fresh visit: its time to ready and what it fetched.
async function Visit() {
  const context = await chromium.createBrowserContext();
  const page = await context.newPage();
  const client = await page.createCDPSession();
  await client.send('Network.enable');
  await client.send('Network.setCacheDisabled', { cacheDisabled: true });
  const urls = new Map();
  let bytes = 0;
  client.on('Network.responseReceived', (event) => urls.set(event.requestId, event.response.url));
  client.on('Network.loadingFinished', (event) => { bytes += event.encodedDataLength; });
  await page.goto(server.url);
  await browser.WaitReady(page);
  const ready = await page.evaluate(() => performance.getEntriesByName('playground-ready')[0].startTime);
  await context.close();
  return { ready, bytes, files: [...urls.values()].map((url) => new URL(url).pathname) };
}

const visits = [];
for (let run = 0; run < runs; run++) visits.push(await Visit());
const files = [...new Set(visits[0].files)];
let gzipped = 0;
let plain = 0;
for (const file of files) {
  const body = readFileSync(join(site, decodeURIComponent(file === '/' ? '/index.html' : file)));
  plain += body.length;
  gzipped += gzipSync(body, { level: 6 }).length;
}

// A source of about 1 MB: a few lines repeated with labels of their own.
function Source() {
  const lines = [];
  let size = 0;
  for (let n = 0; size < 1 << 20; n++) {
    const line = `|$l${n}|  4 [5]  < |v${n % 50}|  o  N |l${n}|  // step ${n} //\n`;
    lines.push(line);
    size += line.length;
  }
  for (let v = 0; v < 50; v++) lines.push(`$v${v} = [0]\n`);
  lines.push('_\n');
  return lines.join('');
}

const context = await chromium.createBrowserContext();
const page = await browser.OpenPlayground(context, server.url);
const source = Source();
await browser.SetSource(page, source);
await page.waitForFunction(() => document.getElementById('problems').getAttribute('aria-busy') === 'false', { timeout: 120000 });
await page.evaluate(async () => {
  const view = (await import('./editor.js')).EditorViewOf();
  const middle = view.state.doc.line(Math.floor(view.state.doc.lines / 2));
  view.dispatch({ selection: { anchor: middle.from + 8 }, scrollIntoView: true });
  view.focus();
  window.typed = [];
  addEventListener('keydown', (event) => {
    const begin = event.timeStamp;
    requestAnimationFrame(() => setTimeout(() => window.typed.push(performance.now() - begin), 0));
  }, true);
});
for (let key = 0; key < 30; key++) {
  await page.keyboard.press('o');
  await new Promise((done) => setTimeout(done, 120));
}
const typed = await page.evaluate(() => window.typed);
const typedSource = await browser.SourceOf(page);
const [reading, check] = await page.evaluate(async (text, times) => {
  const pg = await createPlayground();
  pg.select(16);
  const readings = [];
  for (let i = 0; i < times; i++) {
    const begin = performance.now();
    pg.analyse(text);
    readings.push(performance.now() - begin);
  }
  const checks = [];
  for (let i = 0; i < times; i++) {
    const begin = performance.now();
    pg.check(text);
    checks.push(performance.now() - begin);
  }
  return [readings, checks];
}, typedSource, runs);

// The counting loop in machine32, run by the page, with and without the
// picture (turned off for a run by emptying it as the run starts).
const counting = readFileSync(join(root, 'bench/programs/count.txt'), 'utf8').replace(/^\$n:\s*\[[^\]]*\]/m, '$n: [2000000000]');
await browser.ChooseBuild(page, 32);
await browser.SetSource(page, counting);
async function RunSeconds(picture) {
  await page.evaluate(() => {
    window.runTimes = {};
    window.statusWatch?.disconnect();
    window.statusWatch = new MutationObserver(() => {
      const text = document.getElementById('status').textContent;
      if (/^Running/.test(text) && !window.runTimes.begin) window.runTimes.begin = performance.now();
      if (/^Waiting for a console line/.test(text)) window.runTimes.end = performance.now();
    });
    window.statusWatch.observe(document.getElementById('status'), { childList: true, characterData: true, subtree: true });
  });
  await browser.Click(page, 'Run');
  if (!picture) await page.evaluate(async () => (await import('./picture.js')).ResetPicture(0, null));
  await page.waitForFunction(() => window.runTimes.end, { timeout: 120000 });
  const seconds = await page.evaluate(() => (window.runTimes.end - window.runTimes.begin) / 1000);
  await browser.Click(page, 'Stop');
  await browser.WaitForStatus(page, /^Stopped/);
  return seconds;
}
const withPicture = [];
const without = [];
for (let run = 0; run < runs; run++) {
  without.push(await RunSeconds(false));
  withPicture.push(await RunSeconds(true));
}
const look = await page.evaluate(async () => {
  const picture = await import('./picture.js');
  const pg = await createPlayground();
  pg.select(32);
  pg.start('_\n');
  picture.ResetPicture(pg.memorySize(), pg);
  const times = [];
  for (let i = 0; i < 20; i++) {
    const begin = performance.now();
    picture.LookAtRun(pg, i, []);
    times.push(performance.now() - begin);
  }
  return times;
});
const version = await chromium.version();
await chromium.close();
server.close();

const ms = (value) => value.toFixed(1);
console.log(version);
console.log(`load to ready, fresh visit: ${ms(median(visits.map((visit) => visit.ready)))} ms (median of ${runs})`);
console.log(`transfer: ${visits[0].bytes.toLocaleString('en')} bytes as sent (${files.length} files, ${plain.toLocaleString('en')} bytes of files); ${gzipped.toLocaleString('en')} bytes gzip-compressed`);
console.log(`typing in a ${(source.length / 1048576).toFixed(2)} MB source, key to next frame: median ${ms(median(typed))} ms, worst ${ms(Math.max(...typed))} ms (${typed.length} keys)`);
console.log(`the core's analysis of it for the editor: ${ms(median(reading))} ms; the core's check: ${ms(median(check))} ms`);
console.log(`counting loop in machine32 (n 2,000,000,000) run by the page: ${median(without).toFixed(3)} s without the picture, ${median(withPicture).toFixed(3)} s with it (${((median(withPicture) / median(without) - 1) * 100).toFixed(1)}%); one look of the picture: ${ms(median(look))} ms`);

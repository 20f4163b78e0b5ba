// What the browser tests share: a static file server for the site folder and
// headless Chromium driven through puppeteer-core, and small helpers that
// find the page's controls by their accessible names.
//
// The site folder is $PLAYGROUND_SITE (the build's site/ folder); Chromium is
// $CHROMIUM or /usr/bin/chromium. SkipReason() says why the tests cannot run
// here (no site, no browser, no npm modules), or '' when they can; a test
// file then prints "skipped: <reason>" and passes. BrowserSuite() does that
// for a file's suite, and starts the server and the browser its tests share.

import { after, before, describe } from 'node:test';
import { createServer } from 'node:http';
import { readFile, stat } from 'node:fs/promises';
import { existsSync } from 'node:fs';
import { extname, join, normalize, resolve, sep } from 'node:path';

export const Site = process.env.PLAYGROUND_SITE ? resolve(process.env.PLAYGROUND_SITE) : '';
export const ChromiumPath = process.env.CHROMIUM || '/usr/bin/chromium';

const Types = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.mjs': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.json': 'application/json',
  '.wasm': 'application/wasm',
  '.txt': 'text/plain; charset=utf-8',
  '.png': 'image/png',
  '.svg': 'image/svg+xml',
};

let puppeteer = null;

export async function SkipReason() {
  if (!Site) return 'PLAYGROUND_SITE is not set (the site folder of a web build)';
  if (!existsSync(join(Site, 'index.html'))) return `no index.html in ${Site}`;
  if (!existsSync(join(Site, 'playground.js'))) return `no playground.js in ${Site}`;
  if (!existsSync(ChromiumPath)) return `no Chromium at ${ChromiumPath} (set CHROMIUM)`;
  try {
    puppeteer = (await import('puppeteer-core')).default;
  } catch {
    return 'puppeteer-core is not installed (run npm ci in web/)';
  }
  return '';
}

// The browser tests of body(suite) as one describe(name), with the site's
// server (suite.server, its url) and one Chromium (suite.browser) started
// before them and closed after them; where they cannot run here, the file
// says why ("skipped: <reason>") and passes.
export async function BrowserSuite(name, body) {
  const skip = await SkipReason();
  if (skip) {
    console.log(`skipped: ${skip}`);
    return;
  }
  describe(name, () => {
    const suite = { server: null, browser: null };
    before(async () => {
      suite.server = await StartServer();
      suite.browser = await LaunchBrowser();
    }, { timeout: 120000 });
    after(async () => {
      await suite.browser?.close();
      await suite.server?.close();
    });
    body(suite);
  });
}

// Serves the site folder on a free port of 127.0.0.1, with no special headers.
export async function StartServer() {
  const server = createServer(async (request, response) => {
    const path = decodeURIComponent(new URL(request.url, 'http://x').pathname);
    const file = normalize(join(Site, path.endsWith('/') ? `${path}index.html` : path));
    if (file !== Site && !file.startsWith(Site + sep)) {
      response.writeHead(403).end();
      return;
    }
    try {
      if (!(await stat(file)).isFile()) throw new Error('not a file');
      const body = await readFile(file);
      response.writeHead(200, { 'Content-Type': Types[extname(file)] ?? 'application/octet-stream' });
      response.end(body);
    } catch {
      response.writeHead(404, { 'Content-Type': 'text/plain' }).end('not found');
    }
  });
  await new Promise((done) => server.listen(0, '127.0.0.1', done));
  return { url: `http://127.0.0.1:${server.address().port}/`, close: () => new Promise((done) => server.close(done)) };
}

export async function LaunchBrowser() {
  return puppeteer.launch({
    executablePath: ChromiumPath,
    args: ['--no-sandbox', '--headless', '--disable-gpu', '--disable-dev-shm-usage', ...(process.env.CHROMIUM_JS_FLAGS ? ['--js-flags=' + process.env.CHROMIUM_JS_FLAGS] : [])],
    defaultViewport: { width: 1280, height: 800 },
  });
}

// A page at the playground, its module loaded. Page errors fail the test that
// made the page: they are collected in page.errors. With moduleSuffix, the
// page gets playground.js with that script appended (to replace parts of
// its interface, as a failing module would behave).
export async function OpenPlayground(context, url, moduleSuffix = '') {
  const page = await context.newPage();
  await WatchPage(page);
  if (moduleSuffix) {
    await page.setRequestInterception(true);
    page.on('request', async (request) => {
      if (!request.url().endsWith('/playground.js')) {
        request.continue();
        return;
      }
      const body = await (await fetch(request.url())).text();
      request.respond({ status: 200, contentType: 'text/javascript', body: body + moduleSuffix });
    });
  }
  await page.goto(url);
  await WaitReady(page);
  return page;
}

// Collects in page.errors what the page reports as failing: uncaught
// exceptions, console errors, and anything its Content-Security-Policy
// refuses (a 'securitypolicyviolation' event, whether or not the browser
// logs it too).
export async function WatchPage(page) {
  page.errors = [];
  page.on('pageerror', (error) => page.errors.push(error.message));
  page.on('console', (message) => {
    if (message.type() === 'error') page.errors.push(message.text());
  });
  await page.exposeFunction('reportPolicyViolation', (text) => page.errors.push(text));
  await page.evaluateOnNewDocument(() => {
    document.addEventListener('securitypolicyviolation', (event) => {
      window.reportPolicyViolation(`Content-Security-Policy violation: ${event.violatedDirective} refused ${event.blockedURI || 'inline code'}`);
    });
  });
}

export async function WaitReady(page) {
  await page.waitForFunction(() => !document.getElementById('run').disabled
    || /could not be loaded/.test(document.getElementById('status').textContent), { timeout: 30000 });
  const status = await StatusText(page);
  if (/could not be loaded/.test(status)) throw new Error(status);
}

export function Control(page, name, role) {
  return page.waitForSelector(`::-p-aria([name="${name}"]${role ? `[role="${role}"]` : ''})`, { timeout: 10000 });
}

export async function Click(page, name) {
  await (await Control(page, name, 'button')).click();
}

export async function Tab(page, name) {
  await (await Control(page, name, 'tab')).click();
}

export function StatusText(page) {
  return page.$eval('#status', (element) => element.textContent);
}

export function ConsoleText(page) {
  return page.$eval('#console', (element) => element.textContent);
}

// The editor's text, and the editor's view (CodeMirror's), from the page's
// own editor module.
export function SourceOf(page) {
  return page.evaluate(async () => (await import('./editor.js')).SourceText());
}

// Waits until the editor's text passes test (a function of the text, run here).
export async function WaitForSource(page, test, timeout = 20000) {
  const end = Date.now() + timeout;
  for (;;) {
    const text = await SourceOf(page);
    if (test(text)) return text;
    if (Date.now() > end) throw new Error(`the editor's text did not come: ${JSON.stringify(text.slice(0, 80))}`);
    await new Promise((done) => setTimeout(done, 50));
  }
}

// Replaces the editor's text as a user's paste would (an edit of the user's).
export async function SetSource(page, text) {
  await page.evaluate(async (value) => {
    const view = (await import('./editor.js')).EditorViewOf();
    view.dispatch({ changes: { from: 0, to: view.state.doc.length, insert: value }, userEvent: 'input.paste' });
  }, text);
}

// The editor's selection and focus: [from, to, focused].
export function EditorSelection(page) {
  return page.evaluate(async () => {
    const view = (await import('./editor.js')).EditorViewOf();
    return [view.state.selection.main.from, view.state.selection.main.to, view.hasFocus];
  });
}

// Puts the editor's cursor at a position, without focus.
export function PutCursor(page, position) {
  return page.evaluate(async (at) => {
    const view = (await import('./editor.js')).EditorViewOf();
    view.dispatch({ selection: { anchor: at } });
    view.contentDOM.blur();
  }, position);
}

export async function ChooseBuild(page, bits) {
  await page.select('#bits', String(bits));
}

// Waits until the console asks for a line, types it and presses Enter.
export async function AnswerLine(page, line) {
  const field = await Control(page, 'Console input', 'textbox');
  await field.type(line);
  await field.press('Enter');
  await page.waitForFunction((element) => !element.isConnected, {}, field);
}

export function WaitForStatus(page, pattern, timeout = 20000) {
  return page.waitForFunction((source, flags) => new RegExp(source, flags).test(document.getElementById('status').textContent),
    { timeout }, pattern.source, pattern.flags);
}

export function WaitForConsole(page, pattern, timeout = 20000) {
  return page.waitForFunction((source, flags) => new RegExp(source, flags).test(document.getElementById('console').textContent),
    { timeout }, pattern.source, pattern.flags);
}

// The registers as the page shows them.
export function Registers(page) {
  return page.evaluate(() => Object.fromEntries(['pc', 'a', 'b', 'c', 'steps', 'primary', 'secondary']
    .map((name) => [name, document.getElementById(`reg-${name}`).textContent])));
}

// The memory view's row of a cell: {shown, value, character, info, marks}.
export function MemoryRow(page, cell) {
  return page.evaluate((wanted) => {
    const row = document.querySelector(`#memory-rows .mrow[data-cell="${wanted}"]:not([hidden])`);
    if (!row) return { shown: false };
    const box = row.getBoundingClientRect();
    const view = document.getElementById('memory').getBoundingClientRect();
    const [, value, character, info] = [...row.children].map((child) => child.textContent);
    return {
      shown: box.bottom > view.top && box.top < view.bottom,
      value, character, info,
      marks: ['pc', 'operand', 'read', 'written'].filter((name) => row.classList.contains(name)),
    };
  }, cell);
}

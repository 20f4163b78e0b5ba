// The playground page in headless Chromium: what it keeps and what it refuses.
//
// The user's draft survives programs the page loads (share links,
// examples) until the user takes one up by editing or running it; the
// Problems list never shows findings of a source other than the editor's,
// nor "No problems found." for a source it could not check; a share link
// that unpacks to too much source is refused before it is unpacked; the
// page keeps to its Content-Security-Policy.
// Each test gets a fresh browser context (its own local storage).

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { deflateRawSync } from 'node:zlib';
import {
  BrowserSuite, OpenPlayground, Control, Click, ConsoleText, SetSource,
  ChooseBuild, AnswerLine, WaitForStatus, WaitForConsole, SourceOf, WaitForSource,
} from './browser.mjs';

const Limit = { timeout: 120000 };
const FinalPrompt = '\nExecution complete. Press enter to exit..';

await BrowserSuite('what the playground keeps and refuses', (suite) => {

  // A fresh context for fn(context); its pages' errors fail the test.
  async function InContext(fn) {
    const context = await suite.browser.createBrowserContext();
    const pages = [];
    const open = async (url, moduleSuffix) => {
      const page = await OpenPlayground(context, url, moduleSuffix);
      pages.push(page);
      return page;
    };
    try {
      await fn(open);
    } finally {
      await context.close();
    }
    for (const page of pages) assert.deepEqual(page.errors, [], `the page at ${page.url()} reported errors`);
  }

  // Leaves the page as closing its tab does (the page sees 'pagehide').
  async function Leave(page) {
    await page.goto('about:blank');
    await page.close();
  }

  function Source(page) {
    return SourceOf(page);
  }

  function Bits(page) {
    return page.$eval('#bits', (element) => element.value);
  }

  // Replaces the editor's text by typing it, as a user does.
  async function TypeSource(page, text) {
    const editor = await Control(page, 'Source', 'textbox');
    await editor.click();
    await page.keyboard.down('Control');
    await page.keyboard.press('a');
    await page.keyboard.up('Control');
    await page.keyboard.press('Delete');
    await editor.type(text);
    // Kept as the draft a moment after the typing (a hover over the
    // editor may check the source before that).
    await page.waitForFunction((typed) => localStorage.getItem('machine-playground.draft') === typed, { timeout: 20000 }, text);
  }

  // The share link of a program, made by the page's own share module.
  async function ShareLink(page, bits, source) {
    const fragment = await page.evaluate(async (b, s) => (await import('./share.js')).EncodeShare(b, s), bits, source);
    return `${suite.server.url}#${fragment}`;
  }

  const Draft = '$"My own draft\n;_\n';
  const Shared = '$"Shared with me\n;_\n';

  // What the user does with the loaded program before closing its tab, and
  // what the next visit then shows.
  const LoadCases = [
    { name: 'a link, left alone', open: 'link', keeps: 'draft' },
    { name: 'an example, left alone', open: 'example', keeps: 'draft' },
    {
      name: 'a link, then Back to my draft',
      open: 'link',
      async then(page) {
        await Click(page, 'Back to my draft');
      },
      keeps: 'draft',
    },
    {
      name: 'a link, edited',
      open: 'link',
      async then(page) {
        const editor = await Control(page, 'Source', 'textbox');
        await editor.click();
        await page.keyboard.press('End');
        await page.keyboard.down('Control');
        await page.keyboard.press('End');
        await page.keyboard.up('Control');
        await page.keyboard.type('// mine now\n');
      },
      keeps: `${Shared}// mine now\n`,
      bits: '8',
    },
    {
      name: 'a link, run',
      open: 'link',
      async then(page) {
        await Click(page, 'Run');
        await WaitForConsole(page, /exit\.\.$/);
        assert.match(await ConsoleText(page), /Shared with me\n/);
        await AnswerLine(page, '');
        await WaitForStatus(page, /^Ended/);
      },
      keeps: Shared,
      bits: '8',
    },
  ];

  test('a loaded program replaces the stored draft only once the user edits or runs it', Limit, async () => {
    for (const { name, open: how, then, keeps, bits = '32' } of LoadCases) {
      await InContext(async (open) => {
        const first = await open(suite.server.url);
        await ChooseBuild(first, 32);
        await TypeSource(first, Draft);
        const link = await ShareLink(first, 8, Shared);
        await Leave(first);

        const loaded = await open(how === 'link' ? link : suite.server.url);
        if (how === 'link') {
          assert.equal(await Source(loaded), Shared, name);
          assert.equal(await Bits(loaded), '8', name);
          assert.match(await loaded.$eval('#notice-text', (element) => element.textContent), /draft is kept/, name);
        } else {
          assert.equal(await Source(loaded), Draft, name);
          await loaded.select('#example', 'count.txt');
          await WaitForSource(loaded, (text) => text.includes('|$loop|'));
        }
        // The loaded program is checked: whatever its loading set off has happened.
        await loaded.waitForFunction(() => document.querySelector('#problems li') !== null
          && !/Checking/.test(document.getElementById('problems').textContent));
        if (then) await then(loaded);
        await Leave(loaded);

        const again = await open(suite.server.url);
        assert.equal(await Source(again), keeps === 'draft' ? Draft : keeps, name);
        assert.equal(await Bits(again), bits, name);
      });
    }
  });

  const Unchecked = /checked again when the run ends/;
  const UndefinedLabel = 'line 2: error: Undefined label nowhere referenced. Substituting 0 instead.';

  function WaitForProblem(page, first) {
    return page.waitForFunction((text) => document.querySelector('#problems li')?.textContent === text,
      { timeout: 20000 }, first);
  }

  // A run's source, its edit while the run goes on, how the run ends, and
  // the first finding of the edited source.
  const RunEndCases = [
    {
      name: 'edited at the final prompt, ended with Enter',
      source: '$"Hi\n;_\n',
      edited: '$"Hi\n;  _  j |nowhere|\n',
      async running(page) {
        await WaitForConsole(page, /exit\.\.$/);
      },
      async end(page) {
        await AnswerLine(page, '');
      },
      first: UndefinedLabel,
    },
    {
      name: 'edited in a loop, ended with Stop',
      source: '|$top|  o  j |top|\n_  j |nowhere|\n',
      edited: '|$top|  o  j |top|\n_\n',
      async running(page) {
        await WaitForStatus(page, /^Running/);
      },
      async end(page) {
        await Click(page, 'Stop');
      },
      first: 'No problems found.',
    },
  ];

  test('the Problems list shows the findings of the source as it is once a run ends', Limit, async () => {
    await InContext(async (open) => {
      const page = await open(suite.server.url);
      for (const { name, source, edited, running, end, first } of RunEndCases) {
        await SetSource(page, source);
        await Click(page, 'Run');
        await running(page);
        await SetSource(page, edited);
        await page.waitForFunction((pattern) => !document.getElementById('problems-note').hidden
          && new RegExp(pattern).test(document.getElementById('problems-note').textContent), {}, Unchecked.source);
        await end(page);
        await WaitForStatus(page, /^(Ended|Stopped)/);
        await WaitForProblem(page, first);
        assert.equal(await page.$eval('#problems-note', (element) => element.hidden), true, name);
      }
    });
  });

  // The module's analysis (the page's check) fails (as the core aborts) on a source that holds a marker.
  const FailingCheck = `
    {
      const original = createPlayground;
      createPlayground = async (...args) => {
        const pg = await original(...args);
        const analyse = pg.analyse;
        pg.analyse = (source) => {
          if (source.includes('FAIL-THE-CHECK')) throw new WebAssembly.RuntimeError('Aborted(OOM)');
          return analyse(source);
        };
        return pg;
      };
    }`;

  test('a check that fails says so, and a fresh machine checks the next source', Limit, async () => {
    await InContext(async (open) => {
      const page = await open(suite.server.url, FailingCheck);
      await SetSource(page, '$"Hi\n;_\n');
      await WaitForProblem(page, 'No problems found.');
      await SetSource(page, '$"FAIL-THE-CHECK\n;_\n');
      await WaitForProblem(page, 'The source could not be checked: Aborted(OOM)');
      await WaitForStatus(page, /A fresh one is ready/);
      assert.equal(await page.$eval('#problem-count', (element) => element.textContent), '!');
      await SetSource(page, '$"Hi\n;  _  j |nowhere|\n');
      await WaitForProblem(page, UndefinedLabel);
    });
  });

  test('a link that unpacks to more than 4 MiB of source is refused with a notice, the source left as it was', Limit, async () => {
    // 64 MiB of one letter: a link of some 90,000 characters.
    const packed = deflateRawSync(Buffer.alloc(64 * 1024 * 1024, 'a'), { level: 9 }).toString('base64url');
    const link = `${suite.server.url}#bits=8&deflate=${packed}`;
    const Refused = /^This link cannot be opened: the link holds more than 4 MiB of source/;
    await InContext(async (open) => {
      const page = await open(suite.server.url);
      await TypeSource(page, Draft);
      await WaitForProblem(page, 'No problems found.');
      await page.goto(link);
      await page.waitForFunction((pattern) => new RegExp(pattern).test(document.getElementById('notice-text').textContent),
        { timeout: 20000 }, Refused.source);
      assert.equal(await Source(page), Draft);
      assert.equal(await Bits(page), '16');

      const opened = await open(link);
      assert.match(await opened.$eval('#notice-text', (element) => element.textContent), Refused);
      assert.equal(await Source(opened), Draft);
      await WaitForProblem(opened, 'No problems found.');
    });
  });

  // Counts the WebAssembly modules the page compiles as a program runs.
  const CountCompiledModules = `
    {
      const Compile = WebAssembly.Module;
      window.compiledModules = 0;
      WebAssembly.Module = function Module(bytes) {
        window.compiledModules++;
        return new Compile(bytes);
      };
      WebAssembly.Module.prototype = Compile.prototype;
    }`;

  // Every page of these tests fails on a policy violation (browser.mjs); this
  // one shows that the policy is there and is kept.
  test('the page runs under its Content-Security-Policy, loops compiled to WebAssembly included', Limit, async () => {
    await InContext(async (open) => {
      const page = await open(suite.server.url, CountCompiledModules);
      const policy = await page.$eval('meta[http-equiv="Content-Security-Policy"]', (element) => element.content);
      assert.match(policy, /(^|; )default-src 'self'(;|$)/);
      assert.match(policy, /(^|; )script-src 'self' 'wasm-unsafe-eval'(;|$)/);
      await SetSource(page, '|$top|  o  j |top|\n_\n');
      await Click(page, 'Run');
      await page.waitForFunction(() => window.compiledModules > 0, { timeout: 20000 });
      await Click(page, 'Stop');
      await WaitForStatus(page, /^Stopped/);
      assert.deepEqual(page.errors, []);

      // What the policy refuses is refused, and the tests hear of it.
      assert.equal(await page.evaluate(() => {
        const script = document.createElement('script');
        script.textContent = 'window.inlineScriptRan = true;';
        document.head.appendChild(script);
        return window.inlineScriptRan === true;
      }), false);
      const reported = () => page.errors.some((error) => /Content-Security-Policy violation: script-src/.test(error));
      for (let waited = 0; !reported() && waited < 10000; waited += 50) await new Promise((done) => setTimeout(done, 50));
      assert.ok(reported(), page.errors.join('\n'));
      page.errors = [];
    });
  });
});

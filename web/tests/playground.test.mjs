// The playground page in headless Chromium: a user's runs end to end.
//
// Each test gets a fresh browser context (its own IndexedDB and local
// storage) on the site folder served over plain http. The tests type and
// run programs, answer console input in place and compare the console text
// exactly, step and read the memory view and registers, keep data files
// across a reload, open share links, stop programs that never end, and look
// at the page on a phone-sized screen. The last test saves a screenshot to
// $PLAYGROUND_SCREENSHOT, or else playground.png beside the site folder;
// `PLAYGROUND_SCREENSHOT=web/playground.png` refreshes the README's picture.

import { beforeEach, afterEach, test } from 'node:test';
import assert from 'node:assert/strict';
import { dirname, join } from 'node:path';
import {
  Site, BrowserSuite, OpenPlayground, WaitReady, Control, Click, StatusText,
  ConsoleText, SetSource, ChooseBuild, Tab, AnswerLine, WaitForStatus, WaitForConsole, Registers, MemoryRow,
  SourceOf, WaitForSource, EditorSelection, PutCursor,
} from './browser.mjs';

// A test that hangs (a browser that stops answering) fails after this long.
const Limit = { timeout: 120000 };
const Banner = 'Reading code..\nExecuting.\n\n';
const FinalPrompt = '\nExecution complete. Press enter to exit..';

await BrowserSuite('playground page', (suite) => {
  let context;
  let page;

  beforeEach(async () => {
    context = await suite.browser.createBrowserContext();
    page = await OpenPlayground(context, suite.server.url);
    await page.evaluate(() => {
      window.prompt = () => { throw new Error('window.prompt was called'); };
    });
  });

  afterEach(async () => {
    const errors = page.errors;
    await context.close();
    assert.deepEqual(errors, [], 'the page reported errors');
  });

  async function Run() {
    await page.keyboard.down('Control');
    await page.keyboard.press('Enter');
    await page.keyboard.up('Control');
  }

  test('a typed program runs with Ctrl+Enter and reads its console lines in place', Limit, async () => {
    const editor = await Control(page, 'Source', 'textbox');
    await editor.click({ clickCount: 1 });
    await page.keyboard.down('Control');
    await page.keyboard.press('a');
    await page.keyboard.up('Control');
    await page.keyboard.press('Delete');
    await editor.type('$"Your name?\n;  \\  ;  _\n');
    await Run();
    await AnswerLine(page, 'Zoë');
    await WaitForConsole(page, /exit\.\.$/);
    assert.equal(await ConsoleText(page), `${Banner}Your name?\n>Zoë\nZoë\n${FinalPrompt}`);
    await AnswerLine(page, '');
    await WaitForStatus(page, /^Ended/);
    assert.equal(await ConsoleText(page), `${Banner}Your name?\n>Zoë\nZoë\n${FinalPrompt}\n`);
    assert.equal(await StatusText(page), 'Ended with status 0.');
  });

  test('an example runs and lists its image; findings lead to their lines', Limit, async () => {
    await page.select('#example', 'count.txt');
    await WaitForSource(page, (text) => text.includes('|$loop|'));
    await Click(page, 'Run');
    await WaitForConsole(page, /exit\.\.$/);
    const numbers = Array.from({ length: 10 }, (_, i) => `${i + 1}\n`).join('');
    assert.equal(await ConsoleText(page), `${Banner}${numbers}${FinalPrompt}`);
    await Tab(page, 'Listing');
    assert.equal(await page.$eval('#listing', (element) => element.textContent.replace(/\r\n/g, '\n')), '4[1]5[11]s1;o![4]_');

    await SetSource(page, '$"Hi\n;  _  j |nowhere|\n');
    await Click(page, 'Run');
    await WaitForConsole(page, /exit\.\.$/);
    const message = 'ERROR: Undefined label nowhere referenced. Substituting 0 instead.';
    assert.equal(await ConsoleText(page), `Reading code..\n${message}\nExecuting.\n\nHi\n${FinalPrompt}`);
    await Click(page, 'Stop');
    const lineTwo = [5, 5 + ';  _  j |nowhere|'.length, true];
    const selection = () => EditorSelection(page);
    await PutCursor(page, 0);
    await (await page.waitForSelector('#console .console-link')).click();
    assert.deepEqual(await selection(), lineTwo);

    await Tab(page, 'Problems');
    const findings = await page.$$eval('#problems button', (buttons) => buttons.map((button) => button.textContent));
    assert.equal(findings[0], `line 2: error: ${message.replace(/^ERROR: /, '')}`);
    await PutCursor(page, 0);
    await (await page.waitForSelector('#problems .error button')).click();
    assert.deepEqual(await selection(), lineTwo);
  });

  test('Step runs one instruction and the memory view marks the cells it read and wrote', Limit, async () => {
    // Cells: 0 '4' 1 [7] | 2 '<' 3 x | 4 '>' 5 x | 6 '_' | 7 x
    await SetSource(page, '4 [7]  < |x|\n> |x|  _\n$x = [0]\n');
    await Click(page, 'Step');
    await WaitForStatus(page, /first instruction/);
    assert.deepEqual(await Registers(page), { pc: '0', a: '0', b: '0', c: '0', steps: '0', primary: '', secondary: '' });
    assert.deepEqual((await MemoryRow(page, 0)).marks, ['pc']);
    assert.deepEqual((await MemoryRow(page, 1)).marks, ['operand']);
    assert.equal((await MemoryRow(page, 0)).character, '4');
    assert.match((await MemoryRow(page, 7)).info, /^x\b/);
    assert.equal(await page.$$eval('.cm-pc-line', (lines) => lines.map((line) => line.textContent).join()), '4 [7]  < |x|');

    await Click(page, 'Step');
    await WaitForStatus(page, /^Step 1/);
    assert.equal((await Registers(page)).a, '7');
    assert.deepEqual((await MemoryRow(page, 2)).marks, ['pc']);

    await Click(page, 'Step');
    await WaitForStatus(page, /^Step 2/);
    const written = await MemoryRow(page, 7);
    assert.deepEqual(written.marks, ['written']);
    assert.equal(written.value, '0→7');
    assert.equal((await MemoryRow(page, 4)).marks.includes('pc'), true);

    await Click(page, 'Step');
    await WaitForStatus(page, /^Step 3/);
    const read = await MemoryRow(page, 7);
    assert.deepEqual(read.marks, ['read']);
    assert.equal(read.value, '7');
    assert.deepEqual(await Registers(page), { pc: '6', a: '7', b: '0', c: '0', steps: '3', primary: '', secondary: '' });

    await Click(page, 'Continue');
    await AnswerLine(page, '');
    await WaitForStatus(page, /^Ended with status 0/);
    assert.equal(await ConsoleText(page), `${Banner}${FinalPrompt}\n`);
  });

  test('the memory view jumps to a label or a cell, and draws only the rows in view of machine32', Limit, async () => {
    await ChooseBuild(page, 32);
    await SetSource(page, '4 [-5]  < |far|  _\n$1048570\n$far = [3]\n');
    await Click(page, 'Step');
    await WaitForStatus(page, /first instruction/);
    const goTo = await Control(page, 'Go to address or label', 'textbox');
    await goTo.type('FAR\n');
    let row = await MemoryRow(page, 1048570);
    assert.equal(row.shown, true);
    assert.equal(row.value, '3');
    assert.equal(await page.$eval('#memory-follow', (element) => element.checked), false);
    const drawn = await page.$$eval('#memory-rows .mrow:not([hidden])', (rows) => rows.length);
    assert.ok(drawn < 80, `${drawn} rows drawn`);

    await Click(page, 'Step');
    await Click(page, 'Step');
    await WaitForStatus(page, /^Step 2/);
    row = await MemoryRow(page, 1048570);
    assert.equal(row.value, '3→-5');
    await goTo.click({ clickCount: 3 });
    await goTo.type('1048575\n');
    assert.equal((await MemoryRow(page, 1048575)).shown, true);
    await goTo.click({ clickCount: 3 });
    await goTo.type('nowhere\n');
    assert.equal(await goTo.evaluate((element) => element.getAttribute('aria-invalid')), 'true');
    await page.$eval('#memory-follow', (element) => element.click());
    assert.equal((await MemoryRow(page, 4)).shown, true);
    await Click(page, 'Stop');
  });

  test('data files are kept across page loads: the counter example counts on', Limit, async () => {
    await page.select('#example', 'counter.txt');
    await WaitForSource(page, (text) => text.includes('tally'));
    for (const [run, tally] of [['1', '5'], ['2', '10']]) {
      await Click(page, 'Run');
      await WaitForConsole(page, /run\):\n>$/);
      await AnswerLine(page, run);
      await AnswerLine(page, '5');
      await WaitForConsole(page, /exit\.\.$/);
      assert.equal(await ConsoleText(page),
        `${Banner}Run number (1 on the first run):\n>${run}\nHow many to add:\n>5\nTally: ${tally}\n${FinalPrompt}`);
      await AnswerLine(page, '');
      await WaitForStatus(page, /^Ended with status 0/);
      await Tab(page, 'Data files');
      await page.waitForFunction((count) => document.querySelectorAll('#files li .file-name').length === count, {}, Number(run));
      await page.reload();
      await WaitReady(page);
    }
    // Run number 1 again: its file exists, so it opens for reading only and the write fails.
    await Click(page, 'Run');
    await AnswerLine(page, '1');
    await AnswerLine(page, '5');
    await WaitForStatus(page, /^Ended/);
    assert.equal(await ConsoleText(page), `${Banner}Run number (1 on the first run):\n>1\nHow many to add:\n>5\nError writing to stream`);
    assert.equal(await StatusText(page), 'Ended with status 255 (−1), a stream failure.');

    await Tab(page, 'Data files');
    await page.waitForFunction(() => document.querySelectorAll('#files li .file-name').length === 2);
    const first = await page.$eval('#files li .file-name', (element) => element.textContent);
    await Click(page, `Show ${first}`);
    assert.match(await page.$eval('#file-view', (element) => element.textContent), /^\S+: 512 bytes, 256 cells of 16 bits\n {3}0: +5 +0 /);
    await Click(page, 'Clear all');
    await page.waitForSelector('#files li.empty');
    await page.reload();
    await WaitReady(page);
    await Tab(page, 'Data files');
    await page.waitForSelector('#files li.empty');
  });

  test('a share link restores the build and the source', Limit, async () => {
    const source = '// ünïcode & 100% //\n$"Shared\n;_\n';
    await ChooseBuild(page, 8);
    await SetSource(page, source);
    await Click(page, 'Share');
    const link = await (await Control(page, 'Share link', 'textbox')).evaluate((element) => element.value);
    assert.match(link, /#bits=8&deflate=[A-Za-z0-9_-]+$/);

    const fresh = await suite.browser.createBrowserContext();
    try {
      const opened = await OpenPlayground(fresh, link);
      assert.equal(await SourceOf(opened), source);
      assert.equal(await opened.$eval('#bits', (element) => element.value), '8');
      await Click(opened, 'Run');
      await WaitForConsole(opened, /exit\.\.$/);
      assert.equal(await ConsoleText(opened), `${Banner}Shared\n${FinalPrompt}`);
      // A link opened in the same tab replaces the source; the one before is a click away.
      await ChooseBuild(page, 32);
      await SetSource(page, '$"Second\n;_\n');
      await Click(page, 'Close the notice');
      await Click(page, 'Share');
      const second = await (await Control(page, 'Share link', 'textbox')).evaluate((element) => element.value);
      await opened.goto(second);
      await WaitForSource(opened, (text) => text === '$"Second\n;_\n');
      assert.equal(await opened.$eval('#bits', (element) => element.value), '32');
      await Click(opened, 'Back to my draft');
      assert.equal(await SourceOf(opened), source);
      assert.equal(await opened.$eval('#bits', (element) => element.value), '8');

      await opened.goto(`${suite.server.url}#bits=8&deflate=AAAA!`);
      await opened.waitForFunction(() => /cannot be opened/.test(document.getElementById('notice-text').textContent));
      assert.equal(await SourceOf(opened), source);
      assert.deepEqual(opened.errors, []);
    } finally {
      await fresh.close();
    }
  });

  // The page answers while a program runs: a timer fires soon, typing lands.
  async function AssertResponsive() {
    const delay = await page.evaluate(() => new Promise((done) => {
      const begin = performance.now();
      setTimeout(() => done(performance.now() - begin), 0);
    }));
    assert.ok(delay < 1000, `a timer waited ${delay} ms`);
    const goTo = await Control(page, 'Go to address or label', 'textbox');
    await goTo.click({ clickCount: 3 });
    await goTo.type('12');
    assert.equal(await goTo.evaluate((element) => element.value), '12');
  }

  // Waits until register A shows a new value twice: the program runs and the page shows it.
  async function WaitCounting() {
    for (let i = 0; i < 2; i++) {
      await page.waitForFunction((before) => document.getElementById('reg-a').textContent !== before, {},
        await page.$eval('#reg-a', (element) => element.textContent));
    }
  }

  const StopCases = [
    {
      name: 'a loop that never stops',
      source: '|$top|  o  j |top|\n',
      async running() {
        await WaitCounting();
        assert.match(await StatusText(page), /^Running/);
        await AssertResponsive();
      },
      console: /^Reading code\.\.\nExecuting\.\n\n\^C\n$/,
    },
    {
      name: 'a flood of output',
      source: '$"The quick brown fox jumps over the lazy dog 0123456789\n|$top|  ;  j |top|\n',
      async running() {
        await WaitForConsole(page, /(The quick brown fox jumps over the lazy dog 0123456789\n){1000}/);
        await AssertResponsive();
      },
      console: /^(Reading code\.\.\nExecuting\.\n\n|… earlier output is not shown here; Download has all of it\n)(The quick brown fox jumps over the lazy dog 0123456789\n)+\^C\n$/,
    },
    {
      name: 'machine32 running through its empty memory, a million cells between two wraps',
      bits: 32,
      source: '',
      async running() {
        await WaitForStatus(page, /^Running/);
        await new Promise((done) => setTimeout(done, 1000));
      },
      console: /^Reading code\.\.\nExecuting\.\n\n\^C\n$/,
    },
    {
      name: 'a pause of a minute',
      source: 'D [60000]  _\n',
      async running() {
        await WaitForStatus(page, /^Pausing 60000 ms/);
        await AssertResponsive();
      },
      console: /^Reading code\.\.\nExecuting\.\n\n\^C\n$/,
    },
    {
      name: 'a read of a console line, by Ctrl+C in the console',
      source: '\\  _\n',
      async running() {
        await Control(page, 'Console input', 'textbox');
      },
      async stop() {
        await (await Control(page, 'Console input', 'textbox')).type('half a line');
        await page.keyboard.down('Control');
        await page.keyboard.press('c');
        await page.keyboard.up('Control');
      },
      console: /^Reading code\.\.\nExecuting\.\n\n>\^C\n$/,
    },
  ];

  test('Stop ends a run in every state and the page stays responsive meanwhile', Limit, async () => {
    for (const { name, bits = 16, source, running, stop, console } of StopCases) {
      await ChooseBuild(page, bits);
      await SetSource(page, source);
      await Click(page, 'Run');
      await running();
      if (stop) await stop();
      else await Click(page, 'Stop');
      await WaitForStatus(page, /^Stopped \(status 130\)/, 5000);
      const text = await ConsoleText(page);
      assert.match(text, console, name);
      assert.ok(text.length < 110000, `${name}: ${text.length} characters on screen`);
      assert.equal(await page.$('#console input'), null, name);
      assert.equal(await page.$eval('#stop', (element) => element.disabled), true, name);
    }
  });

  test('Step interrupts a running program, and Continue runs it on', Limit, async () => {
    await SetSource(page, '|$top|  o  j |top|\n');
    await Click(page, 'Run');
    await WaitCounting();
    await Click(page, 'Step');
    await WaitForStatus(page, /^Interrupted/);
    const a = Number((await Registers(page)).a);
    await Click(page, 'Step');
    await WaitForStatus(page, /^Step/);
    const after = await Registers(page);
    assert.ok(['0', '1'].includes(after.pc), after.pc);
    assert.ok(Number(after.a) - a <= 1, `A went from ${a} to ${after.a} in one step`);
    await Click(page, 'Continue');
    await WaitCounting();
    await Click(page, 'Stop');
    await WaitForStatus(page, /^Stopped/);
  });

  test('a failure inside the module ends the run, and a fresh machine takes over', Limit, async () => {
    // playground.js as served, but the first instance's run() fails on its third call, as a trap would.
    const Breaker = `
      {
        const original = createPlayground;
        let instances = 0;
        createPlayground = async (...args) => {
          const pg = await original(...args);
          if (++instances === 1) {
            const run = pg.run;
            let calls = 0;
            pg.run = (budget) => {
              if (++calls === 3) throw new WebAssembly.RuntimeError('unreachable');
              return run(budget);
            };
          }
          return pg;
        };
      }`;
    await page.close();
    page = await OpenPlayground(context, suite.server.url, Breaker);

    await SetSource(page, '|$top|  o  j |top|\n');
    await Click(page, 'Run');
    await WaitForStatus(page, /A fresh one is ready/);
    assert.match(await ConsoleText(page), /\n\[The machine failed: unreachable\]\n$/);
    assert.equal(await page.$eval('#stop', (element) => element.disabled), true);
    await Click(page, 'Run');
    await WaitCounting();
    await Click(page, 'Stop');
    await WaitForStatus(page, /^Stopped/);
  });

  test('on a phone-sized screen nothing is wider than the screen and a run works', Limit, async () => {
    await page.setViewport({ width: 390, height: 844, isMobile: true, hasTouch: true });
    await page.reload();
    await WaitReady(page);
    const overflow = await page.evaluate(() => document.documentElement.scrollWidth - window.innerWidth);
    assert.ok(overflow <= 0, `${overflow} px wider than the screen`);
    await SetSource(page, '$"Small screen\n;_\n');
    await (await Control(page, 'Run', 'button')).tap();
    await WaitForConsole(page, /exit\.\.$/);
    assert.equal(await ConsoleText(page), `${Banner}Small screen\n${FinalPrompt}`);
  });

  test('screenshot for the README', Limit, async () => {
    await page.setViewport({ width: 1200, height: 720 });
    await page.select('#example', 'counter.txt');
    await WaitForSource(page, (text) => text.includes('tally'));
    await Click(page, 'Run');
    await AnswerLine(page, '1');
    await AnswerLine(page, '5');
    await WaitForConsole(page, /exit\.\.$/);
    await AnswerLine(page, '');
    await WaitForStatus(page, /^Ended/);
    // The next run, stepped: its first line read, the run number stored.
    await Click(page, 'Step');
    await WaitForStatus(page, /first instruction/);
    await Click(page, 'Step');
    await WaitForStatus(page, /^Step 1/);
    await Click(page, 'Step');
    await AnswerLine(page, '2');
    await WaitForStatus(page, /^Step \d+:/);
    for (let step = 0; step < 2; step++) {
      const before = await page.$eval('#reg-pc', (element) => element.textContent);
      await Click(page, 'Step');
      await page.waitForFunction((pc) => document.getElementById('reg-pc').textContent !== pc
        && /^Step \d+:/.test(document.getElementById('status').textContent), {}, before);
    }
    // One step back: the timeline's handle short of its end.
    const steps = await page.$eval('#reg-steps', (element) => element.textContent);
    await Click(page, 'Back');
    await page.waitForFunction((count) => document.getElementById('reg-steps').textContent === String(count), {}, Number(steps) - 1);
    await Tab(page, 'Listing');
    await page.evaluate(() => document.activeElement?.blur());
    const path = process.env.PLAYGROUND_SCREENSHOT || join(dirname(Site), 'playground.png');
    await page.screenshot({ path, type: 'png' });
    await Click(page, 'Stop');
  });
});

// Debugging in the playground page, in headless Chromium: stepping back,
// the timeline, breakpoints set in the editor's gutter, reverse continue,
// watches on labels and the list of the cells a step used out of view.
// What the page shows is compared with the machine itself through the
// page's own module (state.js's page.pg).

import { beforeEach, afterEach, test } from 'node:test';
import assert from 'node:assert/strict';
import {
  BrowserSuite, OpenPlayground, Click, StatusText, WaitForStatus, WaitForSource,
  MemoryRow, SourceOf, WaitForConsole, ConsoleText,
} from './browser.mjs';

const Limit = { timeout: 120000 };

await BrowserSuite('debugging in the playground page', (suite) => {
  let context;
  let page;

  beforeEach(async () => {
    context = await suite.browser.createBrowserContext();
    page = await OpenPlayground(context, suite.server.url);
    await page.select('#example', 'primes.txt');
    await WaitForSource(page, (text) => text.includes('|$nextd|'));
  });

  afterEach(async () => {
    const errors = page.errors;
    await context.close();
    assert.deepEqual(errors, [], 'the page reported errors');
  });

  // The machine as the module holds it: registers, texts, step and all of memory.
  function Machine() {
    return page.evaluate(async () => {
      const { page: state } = await import('./state.js');
      const { history, ...registers } = state.pg.state();
      return { registers, memory: Array.from(state.pg.cells(0, state.pg.memorySize())) };
    });
  }

  async function Press(key, times = 1, shift = false) {
    if (shift) await page.keyboard.down('Shift');
    for (let i = 0; i < times; i++) await page.keyboard.press(key);
    if (shift) await page.keyboard.up('Shift');
  }

  async function Steps() {
    return (await Machine()).registers.steps;
  }

  // Drags the timeline to a step (its value set and announced as a drag does).
  async function DragTimeline(step) {
    await page.$eval('#timeline', (slider, value) => {
      slider.value = String(value);
      slider.dispatchEvent(new Event('input', { bubbles: true }));
    }, step);
  }

  // Clicks the editor's gutter beside a line (from 1).
  async function ClickGutter(line) {
    const [x, y] = await page.evaluate(async (number) => {
      const view = (await import('./editor.js')).EditorViewOf();
      const from = view.state.doc.line(number).from;
      view.dispatch({ selection: { anchor: from }, scrollIntoView: true });
      await new Promise((done) => requestAnimationFrame(done));
      const coords = view.coordsAtPos(from);
      const gutter = document.querySelector('.cm-mark-gutter').getBoundingClientRect();
      return [gutter.left + gutter.width / 2, (coords.top + coords.bottom) / 2];
    }, line);
    await page.mouse.click(x, y);
  }

  test('steps back and reverse-continues to a gutter breakpoint, to the machine of a fresh run at that step', Limit, async () => {
    await Press('F10');
    await WaitForStatus(page, /first instruction/);
    await Press('F10', 50);
    const atFifty = await Machine();
    assert.equal(atFifty.registers.steps, 50);
    await Press('F10', 20, true);
    assert.equal(await Steps(), 30);
    const atThirty = await Machine();
    assert.deepEqual(await page.$eval('#timeline', (s) => [s.min, s.max, s.value, s.disabled]), ['0', '50', '30', false]);

    // The timeline goes back, and forward again over the undone steps.
    await DragTimeline(10);
    assert.equal(await Steps(), 10);
    await DragTimeline(50);
    assert.deepEqual(await Machine(), atFifty);
    await DragTimeline(30);
    assert.deepEqual(await Machine(), atThirty);

    // A breakpoint on the line that compares d * d with n, which the loop
    // over d runs again and again.
    const source = await SourceOf(page);
    const line = source.split('\n').findIndex((text) => text.startsWith('} |n|')) + 1;
    assert.ok(line > 0);
    await ClickGutter(line);
    assert.equal(await page.$$eval('.cm-breakpoint', (marks) => marks.length), 1);
    // The timeline passes the breakpoint both ways without stopping there.
    await DragTimeline(5);
    assert.equal(await Steps(), 5);
    await DragTimeline(30);
    assert.deepEqual(await Machine(), atThirty);
    await Click(page, 'Reverse continue');
    await WaitForStatus(page, /^Breakpoint at line \d+, step \d+/);
    const stopped = await Machine();
    const step = stopped.registers.steps;
    assert.ok(step > 5 && step < 30, `stopped at step ${step}`);
    assert.equal(await StatusText(page), `Breakpoint at line ${line}, step ${step}: Step or Continue.`);
    assert.equal(await page.$eval('.cm-pc-line', (element) => element.textContent), source.split('\n')[line - 1]);

    // A fresh run stepped as far: the same machine.
    await Click(page, 'Stop');
    await WaitForStatus(page, /^Stopped/);
    await Press('F10');
    await WaitForStatus(page, /first instruction/);
    await Press('F10', step);
    assert.deepEqual(await Machine(), stopped);

    // Continue stops at the breakpoint again, forward.
    await Click(page, 'Continue');
    await WaitForStatus(page, new RegExp(`^Breakpoint at line ${line}, step (?!${step}\\b)`));

    // A line typed above moves the breakpoint with its line, for the next run.
    await Click(page, 'Stop');
    await WaitForStatus(page, /^Stopped/);
    await page.evaluate(async () => (await import('./editor.js')).EditorViewOf().dispatch({ changes: { from: 0, insert: '\n' } }));
    assert.deepEqual(await page.evaluate(async () => (await import('./editor.js')).BreakpointLines()), [line + 1]);
    await Click(page, 'Run');
    await WaitForStatus(page, new RegExp(`^Breakpoint at line ${line + 1}, step`));
  });

  test('a watch on a label stops the run after each change of its cell, which the list of cells out of view leads to', Limit, async () => {
    await page.type('#watch-name', 'd');
    await Click(page, 'Add');
    await page.keyboard.down('Control');
    await page.keyboard.press('Enter');
    await page.keyboard.up('Control');
    await WaitForStatus(page, /^Watch d: 0 → 2, written at line \d+, step \d+/);
    const d = await page.evaluate(async () => (await import('./state.js')).page.runLabels.find((label) => label.name === 'd').cell);
    assert.equal(await page.$eval('#watches output', (element) => element.textContent), '2');

    // d is far below the code that PC is in: the cell the step wrote is listed.
    assert.equal((await MemoryRow(page, d)).shown, false);
    assert.equal(await page.$eval('#touched', (element) => element.hidden), false);
    await Click(page, `Show cell ${d}`);
    const row = await MemoryRow(page, d);
    assert.equal(row.shown, true);
    assert.deepEqual(row.marks, ['written']);
    assert.equal(await page.$eval('#touched', (element) => element.hidden), true);

    // The next change, then back over it to the one before.
    await Click(page, 'Continue');
    await WaitForStatus(page, /^Watch d: 2 → 3, written at line \d+, step \d+/);
    assert.equal(await page.$eval('#watches output', (element) => element.textContent), '3');
    await Press('F8', 1, true);
    await WaitForStatus(page, /^Watch d: back to 2 from 3, undoing line \d+, step \d+/);
    assert.equal(await page.$eval('#watches output', (element) => element.textContent), '2');

    // Without the watch the recorded run goes on to the end, printing what a plain run prints.
    await Click(page, 'Remove the watch on d');
    await Click(page, 'Continue');
    await WaitForConsole(page, /exit\.\.$/);
    const debugged = await ConsoleText(page);
    assert.match(debugged, /\n2 3 5 7 11 13 .* 89 97\n/);
    await Click(page, 'Stop');
    await WaitForStatus(page, /^Stopped/);
    await Click(page, 'Run');
    await WaitForConsole(page, /exit\.\.$/);
    assert.equal(await ConsoleText(page), debugged);
  });
});

// The page's editor, its picture of memory and its layout, in headless
// Chromium: a finding underlined at its columns with its gutter mark and
// message, the hovers, going to a label's definition and its uses, the
// editor's own keys and the page's keys from anywhere, the picture's
// marks of a known program, and the phone layout.
//
// Needs a web build's site folder in PLAYGROUND_SITE; skipped, saying why,
// without it, Chromium or the npm modules.

import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import {
  Site, BrowserSuite, OpenPlayground, WaitReady, Control, Click,
  ConsoleText, SetSource, ChooseBuild, AnswerLine, WaitForStatus, WaitForConsole, MemoryRow,
  SourceOf, WaitForSource, EditorSelection, PutCursor,
} from './browser.mjs';

const Limit = { timeout: 120000 };

await BrowserSuite('editor, picture and layout', (suite) => {
  let context;
  let page;

  before(async () => {
    context = await suite.browser.createBrowserContext();
    page = await OpenPlayground(context, suite.server.url);
  });

  after(() => {
    assert.deepEqual(page.errors, []);
  });

  // Waits for the check of the editor's text: its findings, as
  // [{line, from, to, severity, text, message}] (columns from 1).
  async function Findings(expected) {
    await page.waitForFunction((count) => document.querySelectorAll('.cm-lintRange').length === count
      && document.getElementById('problems').getAttribute('aria-busy') === 'false', {}, expected);
    return page.evaluate(async () => {
      const view = (await import('./editor.js')).EditorViewOf();
      return [...document.querySelectorAll('.cm-lintRange')].map((range) => {
        const from = view.posAtDOM(range, 0);
        const to = view.posAtDOM(range, range.childNodes.length);
        const line = view.state.doc.lineAt(from);
        return { line: line.number, from: from - line.from + 1, to: to - line.from + 1,
          severity: /error/.test(range.className) ? 'error' : 'warning', text: range.textContent };
      });
    });
  }

  // The text of the tooltip that hovering over the first element that
  // matches selector and has the text shows (once it holds awaited, when
  // given: the finding's message and the token's hover come apart).
  async function HoverText(selector, text, awaited = '') {
    await page.mouse.move(1, 1);
    await page.waitForFunction(() => document.querySelector('.cm-tooltip-hover') === null);
    const handle = await page.evaluateHandle((wanted, name) => [...document.querySelectorAll(wanted)]
      .find((element) => element.textContent === name), selector, text);
    const box = await handle.asElement().boundingBox();
    await page.mouse.move(box.x + Math.min(3, box.width / 2), box.y + box.height / 2);
    await page.waitForFunction((part) => document.querySelector('.cm-tooltip-hover')?.textContent.includes(part), {}, awaited);
    return page.$eval('.cm-tooltip-hover', (element) => [...element.querySelectorAll('p, tr, .cm-diagnostic')]
      .map((part) => (part.tagName === 'TR' ? [...part.children].map((cell) => cell.textContent).join(' ') : part.textContent)).join('\n'));
  }

  test('a finding is underlined at its columns, with a mark in the gutter and its message on hover', Limit, async () => {
    const cases = [
      { source: '$"Hi\n;  _  j |nowhere|\n', findings: [{ line: 2, from: 9, to: 18, severity: 'error', text: '|nowhere|' }],
        message: 'Undefined label nowhere referenced. Substituting 0 instead.' },
      { source: 'ünï |gone|\n_\n', findings: [{ line: 1, from: 5, to: 11, severity: 'error', text: '|gone|' }],
        message: 'Undefined label gone referenced. Substituting 0 instead.' },
    ];
    for (const { source, findings, message } of cases) {
      await SetSource(page, source);
      assert.deepEqual(await Findings(findings.length), findings, source);
      const gutterMarks = await page.$$eval('.cm-lint-marker-error', (marks) => marks.length);
      assert.equal(gutterMarks, findings.length, source);
      const hover = await HoverText('.cm-lintRange', findings[0].text, message);
      assert.ok(hover.includes(message), hover);
      assert.ok(!hover.includes('ERROR:'), hover);
    }
    await SetSource(page, '_\n');
    assert.deepEqual(await Findings(0), []);
  });

  // The classes of the core's colours on the first token of each text.
  function ColourClasses(texts) {
    return page.evaluate((wanted) => wanted.map((text) => {
      const element = [...document.querySelectorAll('.cm-content [class^="tok-"]')].find((each) => each.textContent === text);
      return element ? element.className : null;
    }), texts);
  }

  test('the colours are the core\'s token kinds, on a token of each', Limit, async () => {
    await SetSource(page, '$"Hi\n$100\n|$top|  4 [7]  < |x|  Q // note //\n; j |top|\n$x = [0]\n$c: A\n_\n');
    await Findings(0);
    const cases = [
      ['$"Hi', 'tok-string'],                     // a text directive
      ['$100', 'tok-macro'],                      // an origin
      ['|$top|', 'tok-variable tok-declaration'], // an inline label
      ['4', 'tok-keyword'],                       // an instruction
      ['[7]', 'tok-parameter'],                   // its operand
      ['|x|', 'tok-parameter'],                   // an operand that names a label
      ['Q', 'tok-string'],                        // data: a cell no instruction reaches
      ['// note //', 'tok-comment'],
      ['x', 'tok-variable tok-declaration'],      // a variable's definition
      ['c', 'tok-variable tok-declaration tok-readonly'], // a constant's
      ['[0]', 'tok-number'],                      // a definition's value
    ];
    await page.waitForFunction(() => document.querySelector('.cm-content .tok-comment') !== null);
    assert.deepEqual(await ColourClasses(cases.map(([text]) => text)), cases.map(([, classes]) => classes));
    // An edit keeps the colours, moved with it, until the next analysis.
    await PutCursor(page, 0);
    await page.focus('.cm-content');
    await page.keyboard.type('\n');
    assert.deepEqual(await ColourClasses(['4', '// note //']), ['tok-keyword', 'tok-comment']);
    // Columns count bytes in the core: a line with characters outside
    // ASCII is coloured where its tokens are.
    await SetSource(page, 'é€ 4 [7] |$top| _\n');
    await Findings(0);
    await page.waitForFunction(() => document.querySelector('.cm-content .tok-parameter')?.textContent === '[7]');
    assert.deepEqual(await ColourClasses(['4', '[7]', '|$top|', '_']), ['tok-keyword', 'tok-parameter', 'tok-variable tok-declaration', 'tok-keyword']);
  });

  test('hovers show the core\'s words: an instruction\'s row, a label\'s value and definition, an operand\'s instruction and cell', Limit, async () => {
    await SetSource(page, '$"Hi\n|$top|  4 [7]  < |x|\n; j |top|\n$x = [0]\n$c: A\n_\n');
    await Findings(0);
    const cases = [
      ['.tok-keyword', '<', /^char operands effect\n< address M\[p\] ← A\ncell 2$/],
      ['.tok-keyword', 'j', /^char operands effect\nj target jump to p\ncell 5$/],
      ['.tok-variable', '|$top|', /^label top: cell 0, defined at line 2$/],
      ['.tok-variable', 'x', /^variable x: cell 7, defined at line 4$/],
      ['.tok-variable', 'c', /^constant c: 65, defined at line 5$/],
      ['.tok-parameter', '|x|', /^variable x: cell 7, defined at line 4\noperand 1 of < in cell 2: cell 3, value 7\n/],
      ['.tok-parameter', '[7]', /^operand 1 of 4 in cell 0: cell 1, value 7\nchar operands effect\n4 value A ← p$/],
    ];
    for (const [selector, text, expected] of cases) assert.match(await HoverText(selector, text), expected, text);
    await page.mouse.move(1, 1);
  });

  test('a finding\'s fix is a button on its hover, and in the Problems list, that writes the fix', Limit, async () => {
    // A bare digit as an operand stores its character's code: check
    // offers the bracketed number.
    await SetSource(page, '4 7  _\n');
    const findings = await Findings(1);
    assert.equal(findings[0].text, '7');
    await HoverText('.cm-lintRange', findings[0].text, 'write [7]');
    const button = await page.waitForSelector('.cm-tooltip-hover .cm-diagnosticAction');
    assert.equal(await button.evaluate((element) => element.textContent), 'Write [7]');
    await button.click();
    await page.mouse.move(1, 1);
    assert.equal(await SourceOf(page), '4 [7]  _\n');
    await Findings(0);
    // The Problems list offers the same fix beside the finding.
    await SetSource(page, '4 [7]  5 8  _\n');
    await Findings(1);
    const listed = await page.waitForSelector('#problems .fix');
    assert.equal(await listed.evaluate((element) => element.textContent), 'Write [8]');
    await listed.click();
    assert.equal(await SourceOf(page), '4 [7]  5 [8]  _\n');
    await Findings(0);
  });

  test('F12 and Ctrl+click go to a label\'s definition; Shift+F12 selects its uses', Limit, async () => {
    const source = '|$top|  o\n> |top|\nj |TOP|\n';
    await SetSource(page, source);
    const topUse = source.indexOf('|top|') + 2;
    await PutCursor(page, topUse);
    await page.focus('.cm-content');
    await page.keyboard.press('F12');
    assert.deepEqual(await EditorSelection(page), [0, 6, true]);
    await page.keyboard.down('Shift');
    await page.keyboard.press('F12');
    await page.keyboard.up('Shift');
    const ranges = await page.evaluate(async () => (await import('./editor.js')).EditorViewOf().state.selection.ranges.map((range) => [range.from, range.to]));
    assert.deepEqual(ranges, [[0, 6], [source.indexOf('|top|'), source.indexOf('|top|') + 5], [source.indexOf('|TOP|'), source.indexOf('|TOP|') + 5]]);
    await PutCursor(page, source.length - 1);
    const use = await page.evaluateHandle(() => [...document.querySelectorAll('.tok-parameter')].find((element) => element.textContent === '|TOP|'));
    const box = await use.asElement().boundingBox();
    await page.keyboard.down('Control');
    await page.mouse.click(box.x + 3, box.y + box.height / 2);
    await page.keyboard.up('Control');
    assert.deepEqual(await EditorSelection(page), [0, 6, true]);
  });

  test('the Learn menu opens a lesson: its program in the editor, its text beside it', Limit, async () => {
    const tutorial = join(import.meta.dirname ?? new URL('.', import.meta.url).pathname, '../../docs/tutorial');
    const lesson = (name) => readFileSync(join(tutorial, name), 'utf8');
    await page.select('#learn', '6');
    await page.waitForFunction(() => !document.getElementById('lesson').hidden
      && document.getElementById('lesson-text').childElementCount > 0);
    await WaitForSource(page, (text) => text === lesson('07-save.txt'));
    const shown = await page.evaluate(() => ({
      title: document.getElementById('lesson-title').textContent,
      text: document.getElementById('lesson-text').textContent,
      code: [...document.querySelectorAll('#lesson-text pre code')].map((code) => code.textContent),
      next: document.getElementById('lesson-text').textContent.includes('Code that rewrites itself'),
    }));
    assert.equal(shown.title, '7. Data files');
    assert.ok(shown.code.includes(lesson('07-save.txt').trimEnd()), shown.code.join('\n---\n'));
    assert.ok(!shown.text.includes('doc-test'), 'the comments are left out');
    assert.equal(shown.next, false, 'the text stops at the next lesson');
    // A lesson of two programs has a button for each.
    await Click(page, 'Open 07-load.txt');
    await WaitForSource(page, (text) => text === lesson('07-load.txt'));
    await Click(page, 'Close the lesson');
    assert.equal(await page.$eval('#lesson', (element) => element.hidden), true);
    // The conversion makes text of markup, and links of web addresses only.
    const converted = await page.evaluate(async () => {
      const { MarkdownToDom } = await import('./markdown.js');
      const box = document.createElement('div');
      box.append(MarkdownToDom('<img src=x onerror="window.hit=1"> `<b>` **bold** [bad](javascript:void) [ok](https://example.org/)\n\n| a | b |\n|---|---|\n| `c` | d |', (href) => href));
      return { html: box.innerHTML, text: box.textContent };
    });
    assert.equal(converted.html, '<p>&lt;img src=x onerror="window.hit=1"&gt; <code>&lt;b&gt;</code> <strong>bold</strong> bad <a href="https://example.org/" rel="noopener" target="_blank">ok</a></p>'
      + '<table><thead><tr><th>a</th><th>b</th></tr></thead><tbody><tr><td><code>c</code></td><td>d</td></tr></tbody></table>');
  });

  test('Tab indents, Ctrl+Z and Ctrl+Y undo and redo, Ctrl+F finds and replaces', Limit, async () => {
    await SetSource(page, 'oo\nuu\n');
    await PutCursor(page, 0);
    await page.focus('.cm-content');
    await page.keyboard.press('Tab');
    assert.equal(await SourceOf(page), '    oo\nuu\n');
    assert.equal(await page.evaluate(() => document.activeElement.classList.contains('cm-content')), true);
    await page.keyboard.down('Control');
    await page.keyboard.press('z');
    await page.keyboard.up('Control');
    assert.equal(await SourceOf(page), 'oo\nuu\n');
    await page.keyboard.down('Control');
    await page.keyboard.press('y');
    await page.keyboard.up('Control');
    assert.equal(await SourceOf(page), '    oo\nuu\n');
    await page.keyboard.down('Control');
    await page.keyboard.press('f');
    await page.keyboard.up('Control');
    const find = await page.waitForSelector('.cm-search input[name="search"]');
    await find.type('u');
    await (await page.$('.cm-search input[name="replace"]')).type('n');
    await (await page.$('.cm-search button[name="replaceAll"]')).click();
    assert.equal(await SourceOf(page), '    oo\nnn\n');
    await page.keyboard.press('Escape');
  });

  test('the page\'s keys work from anywhere: Ctrl+Enter, F10, F8, Shift+F5', Limit, async () => {
    await SetSource(page, '|$top|  o  j |top|\n');
    const text = await SourceOf(page);
    // From the editor: Ctrl+Enter runs and puts no line break in the text.
    await page.focus('.cm-content');
    await page.keyboard.down('Control');
    await page.keyboard.press('Enter');
    await page.keyboard.up('Control');
    await WaitForStatus(page, /^Running/);
    assert.equal(await SourceOf(page), text);
    // From the memory view and from the page itself.
    await page.focus('#memory');
    await page.keyboard.press('F10');
    await WaitForStatus(page, /^Interrupted: Step or Continue/);
    await page.evaluate(() => document.activeElement.blur());
    await page.keyboard.press('F8');
    await WaitForStatus(page, /^Running/);
    await page.focus('#console');
    await page.keyboard.down('Shift');
    await page.keyboard.press('F5');
    await page.keyboard.up('Shift');
    await WaitForStatus(page, /^Stopped \(status 130\)/);
    // Step starts a run from the editor too, with its PC line marked.
    await page.focus('.cm-content');
    await page.keyboard.press('F10');
    await WaitForStatus(page, /first instruction/);
    await page.keyboard.press('F10');
    await WaitForStatus(page, /^Step 1/);
    assert.equal(await page.$$eval('.cm-pc-line', (lines) => lines.map((line) => line.textContent).join()), '|$top|  o  j |top|');
    await Click(page, 'Stop');
    await WaitForStatus(page, /^Stopped/);
    assert.equal(await page.$$eval('.cm-pc-line', (lines) => lines.length), 0);
  });

  // The colour of the picture's block of a cell, as [r, g, b].
  function BlockColor(cell, columns) {
    return page.$eval('#picture', (canvas, at, side) => {
      const x = Math.floor(((at % side) + 0.5) * canvas.width / side);
      const y = Math.floor((Math.floor(at / side) + 0.5) * canvas.height / side);
      return [...canvas.getContext('2d').getImageData(x, y, 1, 1).data.slice(0, 3)];
    }, cell, columns);
  }

  test('the picture marks the cells a program wrote and ran, and a click shows the cell', Limit, async () => {
    await ChooseBuild(page, 8);
    // Cells: 0 '4' 1 [7] | 2 '<' 3 [40] | 4 '<' 5 [41] | 6 '_'; 40 and 41 written, 50 holds data.
    await SetSource(page, '4 [7]  < [40]  < [41]  _\n$50\nQ\n');
    await Click(page, 'Run');
    await WaitForConsole(page, /exit\.\.$/);
    await AnswerLine(page, '');
    await WaitForStatus(page, /^Ended/);
    const red = ([r, g, b]) => r > 150 && r > g + 60 && r > b + 60;
    for (const cell of [40, 41]) assert.ok(red(await BlockColor(cell, 16)), `cell ${cell}: ${await BlockColor(cell, 16)}`);
    for (const cell of [42, 50, 100]) assert.ok(!red(await BlockColor(cell, 16)), `cell ${cell}: ${await BlockColor(cell, 16)}`);
    const [used, empty] = [await BlockColor(50, 16), await BlockColor(100, 16)];
    assert.ok(used[0] > empty[0] + 20, `a cell that holds data (${used}) is lighter than an empty one (${empty})`);
    const box = await (await page.$('#picture')).boundingBox();
    await page.mouse.click(box.x + (41 % 16 + 0.5) * box.width / 16, box.y + (Math.floor(41 / 16) + 0.5) * box.height / 16);
    assert.equal((await MemoryRow(page, 41)).shown, true);
    assert.equal((await MemoryRow(page, 41)).value, '7');
    await ChooseBuild(page, 16);
  });

  test('cell numbers fit, and a long status moves no pane', Limit, async () => {
    await ChooseBuild(page, 32);
    // The run waits for a line at cell 1,048,570, which the view follows.
    await page.$eval('#memory-follow', (box) => { if (!box.checked) box.click(); });
    await SetSource(page, '$1048570\n\\  _\n');
    await Click(page, 'Run');
    await Control(page, 'Console input', 'textbox');
    await WaitForStatus(page, /^Waiting for a console line/);
    const cut = await page.$$eval('#memory-rows .mrow:not([hidden]) > span', (spans) => spans
      .filter((span) => !span.classList.contains('m-info') && span.scrollWidth > span.clientWidth).map((span) => span.textContent));
    assert.deepEqual(cut, []);
    assert.deepEqual((await MemoryRow(page, 1048570)).marks, ['pc']);
    assert.equal(await page.$eval('#memory-rows .mrow.pc .m-addr', (span) => span.textContent), '1048570');
    await Click(page, 'Stop');
    await WaitForStatus(page, /^Stopped/);
    const top = () => page.$eval('.layout', (element) => element.getBoundingClientRect().top);
    const before = await top();
    await page.evaluate(() => { document.getElementById('status').textContent = 'A long status. '.repeat(40); });
    assert.equal(await top(), before);
    await ChooseBuild(page, 16);
  });

  test('at 400 px the controls, the editor and the console input are all on screen', Limit, async () => {
    const phone = await context.newPage();
    phone.errors = page.errors;
    await phone.setViewport({ width: 400, height: 800, isMobile: true, hasTouch: true });
    await phone.goto(suite.server.url);
    await WaitReady(phone);
    await SetSource(phone, '$"Your name?\n;  \\  ~  ;  _\n');
    const needed = ['#run', '#step', '#continue', '#stop', '#share', '#bits', '#example', '#status', '.cm-content'];
    const offScreen = () => phone.evaluate((selectors) => selectors.filter((selector) => {
      const box = document.querySelector(selector).getBoundingClientRect();
      return box.width === 0 || box.left < 0 || box.right > window.innerWidth || box.top < 0 || box.top >= window.innerHeight;
    }), needed);
    assert.deepEqual(await offScreen(), []);
    assert.ok(await phone.evaluate(() => document.documentElement.scrollWidth <= window.innerWidth));
    // The program asks for a line: the console's input comes into view;
    // the toolbar stays at the top however far the page scrolls.
    await (await Control(phone, 'Run', 'button')).tap();
    const field = await Control(phone, 'Console input', 'textbox');
    const inView = await field.evaluate((element) => {
      const box = element.getBoundingClientRect();
      return box.top >= document.querySelector('.toolbar').getBoundingClientRect().bottom && box.bottom <= window.innerHeight;
    });
    assert.ok(inView, 'the console input is in view');
    assert.deepEqual(await offScreen().then((list) => list.filter((selector) => selector !== '.cm-content')), []);
    const path = join(dirname(Site), 'playground-phone.png');
    await phone.screenshot({ path, type: 'png' });
    await AnswerLine(phone, 'Ann');
    await WaitForConsole(phone, /exit\.\.$/);
    assert.match(await ConsoleText(phone), /Your name\?\n>Ann\n/);
    await AnswerLine(phone, '');
    await phone.close();
  });
});

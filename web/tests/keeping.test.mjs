// The playground page in headless Chromium: what it keeps and what it refuses.
//
// The user's draft survives programs the page loads (share links,
// examples) until the user takes one up by editing or running it; the
// Problems list never shows findings of a source other than the editor's,
// nor "No problems found." for a source it could not check; a share link
// that unpacks to too much source is refused before it is unpacked.
// Each test gets a fresh browser context (its own local storage).

import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import {
  SkipReason, StartServer, LaunchBrowser, OpenPlayground, Control, Click, ConsoleText, SetSource,
  ChooseBuild, AnswerLine, WaitForStatus, WaitForConsole,
} from './browser.mjs';

const Limit = { timeout: 120000 };
const FinalPrompt = '\nExecution complete. Press enter to exit..';

const skip = await SkipReason();
if (skip) {
  console.log(`skipped: ${skip}`);
} else {
  describe('what the playground keeps and refuses', () => {
    let server;
    let browser;

    before(async () => {
      server = await StartServer();
      browser = await LaunchBrowser();
    }, Limit);

    after(async () => {
      await browser?.close();
      await server?.close();
    });

    // A fresh context for fn(context); its pages' errors fail the test.
    async function InContext(fn) {
      const context = await browser.createBrowserContext();
      const pages = [];
      const open = async (url) => {
        const page = await OpenPlayground(context, url);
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
      return page.$eval('#source', (element) => element.value);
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
    }

    // The share link of a program, made by the page's own share module.
    async function ShareLink(page, bits, source) {
      const fragment = await page.evaluate(async (b, s) => (await import('./share.js')).EncodeShare(b, s), bits, source);
      return `${server.url}#${fragment}`;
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
          const first = await open(server.url);
          await ChooseBuild(first, 32);
          await TypeSource(first, Draft);
          const link = await ShareLink(first, 8, Shared);
          await Leave(first);

          const loaded = await open(how === 'link' ? link : server.url);
          if (how === 'link') {
            assert.equal(await Source(loaded), Shared, name);
            assert.equal(await Bits(loaded), '8', name);
            assert.match(await loaded.$eval('#notice-text', (element) => element.textContent), /draft is kept/, name);
          } else {
            assert.equal(await Source(loaded), Draft, name);
            await loaded.select('#example', 'count.txt');
            await loaded.waitForFunction(() => document.getElementById('source').value.includes('|$loop|'));
          }
          // The loaded program is checked: whatever its loading set off has happened.
          await loaded.waitForFunction(() => document.querySelector('#problems li') !== null
            && !/Checking/.test(document.getElementById('problems').textContent));
          if (then) await then(loaded);
          await Leave(loaded);

          const again = await open(server.url);
          assert.equal(await Source(again), keeps === 'draft' ? Draft : keeps, name);
          assert.equal(await Bits(again), bits, name);
        });
      }
    });
  });
}

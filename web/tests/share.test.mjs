// Share links (web/page/share.js) under node, which has the same
// CompressionStream and DecompressionStream as the browsers: what a link
// holds comes back as it was, a damaged link says how, and a link that
// unpacks to more than the limit is refused.

import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { createDeflateRaw } from 'node:zlib';
import { EncodeShare, DecodeShare, ShareLimitBytes } from '../page/share.js';

function Base64Url(bytes) {
  return Buffer.from(bytes).toString('base64url');
}

// Raw deflate of count bytes of 'a', packed piece by piece (a 256 MiB
// source is never held whole).
async function PackedRun(count) {
  const deflate = createDeflateRaw({ level: 9 });
  const packed = [];
  deflate.on('data', (piece) => packed.push(piece));
  const ended = new Promise((done) => deflate.on('end', done));
  const piece = Buffer.alloc(1 << 20, 'a');
  for (let left = count; left > 0; left -= piece.length) {
    if (!deflate.write(left >= piece.length ? piece : piece.subarray(0, left))) {
      await new Promise((done) => deflate.once('drain', done));
    }
  }
  deflate.end();
  await ended;
  return Buffer.concat(packed);
}

describe('share links', () => {
  test('a link gives back the build and the source it was made of', async () => {
    const cases = [
      [16, ''],
      [8, '// ünïcode & 100% //\n$"Shared\n;_\n'],
      [32, 'é\r\n\t😀 = + / _ -\n'.repeat(500)],
      [16, 'a'.repeat(ShareLimitBytes)],
    ];
    for (const [bits, source] of cases) {
      const fragment = await EncodeShare(bits, source);
      assert.match(fragment, new RegExp(`^bits=${bits}&deflate=[A-Za-z0-9_-]*$`));
      assert.deepEqual(await DecodeShare(`#${fragment}`), { bits, source }, source.slice(0, 20));
    }
    const bytes = new TextEncoder().encode('ünï\n');
    assert.deepEqual(await DecodeShare(`bits=8&text=${Base64Url(bytes)}`), { bits: 8, source: 'ünï\n' });
  });

  test('a fragment that is no share link gives null', async () => {
    for (const fragment of ['', '#', '#top', '#bits=8', '#something=else']) {
      assert.equal(await DecodeShare(fragment), null, fragment);
    }
  });

  test('a damaged link says what is wrong', async () => {
    const good = await EncodeShare(16, '$"Hello\n;_\n'.repeat(20));
    const data = good.slice(good.indexOf('deflate=') + 'deflate='.length);
    const cases = [
      [`bits=16&deflate=${data.slice(0, data.length >> 1)}`, /damaged: its source cannot be unpacked/],
      [`bits=16&deflate=${data}!`, /damaged: it holds characters that base64url does not use/],
      [`bits=12&deflate=${data}`, /names build 12/],
      ['bits=16&text=A', /damaged: its data is cut short/],
    ];
    for (const [fragment, message] of cases) {
      await assert.rejects(DecodeShare(fragment), message, fragment);
    }
  });

  test(`a link that unpacks to more than ${ShareLimitBytes} bytes is refused, however small it is`, async () => {
    const TooLarge = /more than 4 MiB of source/;
    for (const count of [ShareLimitBytes + 1, 256 * 1024 * 1024]) {
      const packed = await PackedRun(count);
      await assert.rejects(DecodeShare(`bits=16&deflate=${Base64Url(packed)}`), TooLarge, `${count} bytes`);
    }
    const exact = await PackedRun(ShareLimitBytes);
    assert.equal((await DecodeShare(`bits=16&deflate=${Base64Url(exact)}`)).source.length, ShareLimitBytes);
    await assert.rejects(DecodeShare(`bits=16&text=${Base64Url(Buffer.alloc(ShareLimitBytes + 1, 'a'))}`), TooLarge);
    await assert.rejects(EncodeShare(16, 'a'.repeat(ShareLimitBytes + 1)), /larger than 4 MiB/);
  });
});

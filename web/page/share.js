// Share links: the build and the source packed into the part of the address
// after '#', so that nothing is stored on a server.
//
// The fragment is "bits=16&deflate=DATA", where DATA is the source's UTF-8
// bytes compressed with raw deflate (CompressionStream 'deflate-raw') and
// written in base64url. A browser without CompressionStream writes
// "bits=16&text=DATA" (the bytes uncompressed); both forms are read back.
// DecodeShare gives null for a fragment that is no share link, and throws an
// Error with a message for the user when it is one but is damaged or holds
// more than ShareLimitBytes of source. A link is unpacked a piece at a time
// and given up as soon as it passes the limit, so that a small link that
// unpacks to a huge source (deflate packs a run of one byte about a
// thousand to one) never takes the memory of the whole.

export const ShareBits = [8, 16, 32];
export const ShareLimitBytes = 4 * 1024 * 1024;
const ShareLimitText = '4 MiB';

function TooLarge() {
  return new Error(`the link holds more than ${ShareLimitText} of source, more than the playground opens`);
}

function BytesToBase64Url(bytes) {
  let binary = '';
  for (let i = 0; i < bytes.length; i += 0x8000) {
    binary += String.fromCharCode.apply(null, bytes.subarray(i, i + 0x8000));
  }
  return btoa(binary).replace(/\+/g, '-').replace(/\//g, '_').replace(/=+$/, '');
}

function Base64UrlToBytes(text) {
  if (!/^[A-Za-z0-9_-]*$/.test(text)) throw new Error('the link is damaged: it holds characters that base64url does not use');
  const padded = text.replace(/-/g, '+').replace(/_/g, '/') + '==='.slice((text.length + 3) % 4);
  let binary;
  try {
    binary = atob(padded);
  } catch {
    throw new Error('the link is damaged: its data is cut short');
  }
  const bytes = new Uint8Array(binary.length);
  for (let i = 0; i < binary.length; i++) bytes[i] = binary.charCodeAt(i);
  return bytes;
}

async function Transform(bytes, stream) {
  const piped = new Blob([bytes]).stream().pipeThrough(stream);
  return new Uint8Array(await new Response(piped).arrayBuffer());
}

// Unpacks raw deflate data, throwing TooLarge() once the unpacked bytes pass
// limit. The packed bytes go in PackedPiece at a time, as the unpacked ones
// are read: a decompressor may unpack all that one piece holds at once, and
// a piece of deflate unpacks to at most about a thousand times its size.
const PackedPiece = 1024;

async function Unpack(bytes, limit) {
  let next = 0;
  const packed = new ReadableStream({
    pull(controller) {
      if (next >= bytes.length) {
        controller.close();
        return;
      }
      controller.enqueue(bytes.slice(next, next + PackedPiece));
      next += PackedPiece;
    },
  }, { highWaterMark: 0 });
  const reader = packed.pipeThrough(new DecompressionStream('deflate-raw')).getReader();
  const pieces = [];
  let total = 0;
  for (;;) {
    const { done, value } = await reader.read();
    if (done) break;
    total += value.length;
    if (total > limit) {
      reader.cancel().catch(() => {});
      throw TooLarge();
    }
    pieces.push(value);
  }
  const whole = new Uint8Array(total);
  let at = 0;
  for (const piece of pieces) {
    whole.set(piece, at);
    at += piece.length;
  }
  return whole;
}

// The fragment (without '#') for a build and a source; throws for a source
// larger than a link may hold.
export async function EncodeShare(bits, source) {
  const bytes = new TextEncoder().encode(source);
  if (bytes.length > ShareLimitBytes) throw new Error(`the program is larger than ${ShareLimitText}, more than a link may hold`);
  if (typeof CompressionStream === 'function') {
    const packed = await Transform(bytes, new CompressionStream('deflate-raw'));
    return `bits=${bits}&deflate=${BytesToBase64Url(packed)}`;
  }
  return `bits=${bits}&text=${BytesToBase64Url(bytes)}`;
}

// {bits, source} from a fragment (with or without its '#'); null when the
// fragment is empty or not a share link.
export async function DecodeShare(fragment) {
  const text = fragment.startsWith('#') ? fragment.slice(1) : fragment;
  if (text === '') return null;
  const fields = new URLSearchParams(text);
  if (!fields.has('deflate') && !fields.has('text')) return null;
  const bits = Number(fields.get('bits') ?? '16');
  if (!ShareBits.includes(bits)) throw new Error(`the link names build ${fields.get('bits')}; there are machine8, machine16 and machine32`);
  let bytes;
  if (fields.has('deflate')) {
    if (typeof DecompressionStream !== 'function') throw new Error('this browser cannot unpack the link (no DecompressionStream)');
    try {
      bytes = await Unpack(Base64UrlToBytes(fields.get('deflate')), ShareLimitBytes);
    } catch (error) {
      throw new Error(error.message.startsWith('the link') ? error.message : 'the link is damaged: its source cannot be unpacked');
    }
  } else {
    bytes = Base64UrlToBytes(fields.get('text'));
    if (bytes.length > ShareLimitBytes) throw TooLarge();
  }
  return { bits, source: new TextDecoder().decode(bytes) };
}

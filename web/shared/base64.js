// Standard base64 of byte arrays for the native calls of the pages. The browser's own coder
// (Uint8Array.prototype.toBase64 / Uint8Array.fromBase64) when it has one: a file transfer moves
// every megabyte through here, and the character-by-character way costs several times more.

const kSlice = 0x8000; // bytes per String.fromCharCode call (its argument count is limited)

/** Standard-alphabet base64 of `bytes` (a Uint8Array). */
export function bytesToBase64(bytes) {
  if (typeof bytes.toBase64 === 'function') return bytes.toBase64();
  let text = '';
  for (let i = 0; i < bytes.length; i += kSlice) {
    text += String.fromCharCode.apply(null, bytes.subarray(i, i + kSlice));
  }
  return btoa(text);
}

/** The bytes of a standard-alphabet base64 text; throws on a text that is not base64. */
export function base64ToBytes(text) {
  if (typeof Uint8Array.fromBase64 === 'function') return Uint8Array.fromBase64(text);
  const raw = atob(text);
  const bytes = new Uint8Array(raw.length);
  for (let i = 0; i < raw.length; i += 1) bytes[i] = raw.charCodeAt(i);
  return bytes;
}

// @vitest-environment node
import { describe, expect, test } from 'vitest';
import { base64ToBytes, bytesToBase64 } from '../../../shared/base64.js';

const made = (n) => Uint8Array.from({ length: n }, (_, i) => (i * 31 + 7) & 0xff);

describe('base64 of byte arrays', () => {
  // Sizes around the 3-byte groups and the 32 KiB slices of the character-by-character coder.
  test.each([0, 1, 2, 3, 32767, 32768, 32769, 98305])('%i bytes round trip as Node codes them', (n) => {
    const bytes = made(n);
    const text = bytesToBase64(bytes);
    expect(text).toBe(Buffer.from(bytes).toString('base64'));
    expect(Buffer.from(base64ToBytes(text)).equals(Buffer.from(bytes))).toBe(true);
  });

  test('a text that is not base64 throws', () => {
    expect(() => base64ToBytes('@@@@')).toThrow();
  });
});

import { describe, expect, test } from 'vitest';
import { SECURITY_CODE_DOMAIN, computeSecurityCode, sdpFingerprint } from '../../lib/securityCode.js';

const sdp = (fingerprint) => `v=0\r\na=ice-ufrag:x\r\na=fingerprint:sha-256 ${fingerprint}\r\na=setup:actpass\r\n`;
const A = Array(32).fill('AB').join(':');
const B = Array(32).fill('01').join(':');

describe('security code', () => {
  test('the domain tag is 11 ASCII characters', () => {
    expect(SECURITY_CODE_DOMAIN).toMatch(/^[\x20-\x7e]{11}$/);
  });

  test('golden vector, the same whichever fingerprint is local', async () => {
    const want = '86301 39752 75878 72911 41309 07410';
    expect(await computeSecurityCode(sdp(A), sdp(B))).toBe(want);
    expect(await computeSecurityCode(sdp(B), sdp(A))).toBe(want);
  });

  test('lower-case hexadecimal gives the code of upper case', async () => {
    expect(await computeSecurityCode(sdp(A.toLowerCase()), sdp(B))).toBe(await computeSecurityCode(sdp(A), sdp(B)));
  });

  test('a value below 10^25 keeps 30 digits, first group five zeros', async () => {
    const hash = async () => (10n ** 24n + 7n).toString(16).padStart(64, '0');
    expect(await computeSecurityCode(sdp(A), sdp(B), hash)).toBe('00000 10000 00000 00000 00000 00007');
  });

  test('the hash sees the tag and the fingerprints, smaller first', async () => {
    let seen;
    const hash = async (text) => {
      seen = text;
      return '0'.repeat(64);
    };
    await computeSecurityCode(sdp('0A:0b'), sdp('09:FF'), hash);
    expect(seen).toBe(`${SECURITY_CODE_DOMAIN}|09FF|0A0B`);
  });

  test.each([
    ['no fingerprint line', 'v=0\r\na=setup:actpass\r\n', null],
    ['missing description', undefined, null],
    ['a single pair is not a fingerprint', 'a=fingerprint:sha-256 AB\r\n', null],
    ['tabs and case in the attribute', 'A=FINGERPRINT:sha-256\t\tab:cd:ef\r\n', 'ABCDEF'],
    ['the first valid line counts', 'a=fingerprint:sha-256 12:34\r\na=fingerprint:sha-256 56:78\r\n', '1234'],
  ])('%s', async (_, text, want) => {
    expect(sdpFingerprint(text)).toBe(want);
    if (want === null) expect(await computeSecurityCode(text, sdp(A))).toBe(null);
  });
});

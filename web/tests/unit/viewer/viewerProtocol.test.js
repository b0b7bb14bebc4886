import { expect, test } from 'vitest';
import {
  parseHostVersion, parseScreenFrame, reconnectWindowSeconds, stripCandidates, viewerClientId,
} from '../../../viewer/viewerProtocol.js';

test.each([
  ['123456789', '987 654 321', 'v-123456789-987654321'],
  ['', 'abc-DEF_9', 'v-anon-abcDEF9'],
  ['123456789', '', 'v-123456789'],
  ['123456789', 'x'.repeat(40), `v-123456789-${'x'.repeat(20)}`],
])('client identifier of %s and %s', (machine, target, want) => {
  expect(viewerClientId(machine, target)).toBe(want);
});

test.each([
  ['1.72.159', '1.72.159'], ['1.2', '1.2'], ['1.2.3.4', '1.2.3.4'], ['1.2.3-beta.1', '1.2.3-beta.1'],
  ['1', null], ['1.2.3.4.5', null], ['v1.2', null], ['1.2.3+' + 'a'.repeat(21), null],
  ['1.2.3-' + 'a'.repeat(20) + '12345', null], [42, null], [null, null],
])('host_version %s', (value, want) => {
  expect(parseHostVersion(value)).toBe(want);
});

test('a screen frame: three little-endian numbers then the JPEG; 12 bytes or less ignored', () => {
  const bytes = new Uint8Array([7, 0, 0, 0, 0x80, 7, 0, 0, 0x38, 4, 0, 0, 0xff, 0xd8]);
  expect(parseScreenFrame(bytes.buffer)).toMatchObject({ frame: 7, width: 1920, height: 1080 });
  expect([...parseScreenFrame(bytes.buffer).jpeg]).toEqual([0xff, 0xd8]);
  expect(parseScreenFrame(bytes.slice(0, 12).buffer)).toBeNull();
});

test.each([['5', 10], ['5000', 1800], ['abc', 300], [null, 300], ['42.6', 43], ['', 300]])(
  'reconnection window %s gives %s s', (stored, want) => {
    expect(reconnectWindowSeconds(stored)).toBe(want);
  },
);

test('offer refresh strips candidate lines', () => {
  expect(stripCandidates('v=0\r\na=candidate:1 1 udp 1 1.2.3.4 5 typ host\r\na=mid:0\r\na=end-of-candidates\r\n'))
    .toBe('v=0\r\na=mid:0\r\n');
});

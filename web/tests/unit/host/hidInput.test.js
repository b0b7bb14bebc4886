import { describe, expect, test } from 'vitest';
import { approveUacAnswer, blackScreenErrorCode, inputCommand, installMode, isPrintableKey } from '../../../host/hidInput.js';

const kb = (event) => ({ command: 'send_keyboard_input', args: { event } });
const mouse = (event) => ({ command: 'send_mouse_input', args: { event } });

describe('input messages as commands', () => {
  test.each([
    ['printable key → text', { kind: 'key_down', key: 'a', keyCode: 65 }, null, { command: 'inject_text', args: { text: 'a' } }],
    ['space is printable', { kind: 'key_down', key: ' ', keyCode: 32 }, null, { command: 'inject_text', args: { text: ' ' } }],
    ['one astral code point is printable', { kind: 'key_down', key: '😀' }, null, { command: 'inject_text', args: { text: '😀' } }],
    ['named key → key code', { kind: 'key_down', key: 'Enter', keyCode: 13 }, null, kb({ KeyDown: { key_code: 13 } })],
    ['control character → key code', { kind: 'key_down', key: '\u0085', keyCode: 9 }, null, kb({ KeyDown: { key_code: 9 } })],
    ['neither key nor code → code 0', { kind: 'key_down' }, null, kb({ KeyDown: { key_code: 0 } })],
    ['key up', { kind: 'key_up', keyCode: 65 }, null, kb({ KeyUp: { key_code: 65 } })],
    ['key up without code does nothing', { kind: 'key_up', key: 'a' }, null, null],
    ['move without origin', { kind: 'mouse_move', x: 100, y: 50 }, null, mouse({ MoveAbsolute: { x: 100, y: 50 } })],
    ['move on a display at (1920, 0)', { kind: 'mouse_move', x: 100, y: 50 }, { x: 1920, y: 0 }, mouse({ MoveAbsolute: { x: 2020, y: 50 } })],
    ['move without coordinates', { kind: 'mouse_move' }, { x: -1280, y: 10 }, mouse({ MoveAbsolute: { x: -1280, y: 10 } })],
    ['button defaults to Left', { kind: 'mouse_down' }, null, mouse({ ButtonDown: { button: 'Left' } })],
    ['button up as given', { kind: 'mouse_up', button: 'Right' }, null, mouse({ ButtonUp: { button: 'Right' } })],
    ['wheel', { kind: 'mouse_wheel', delta: -120 }, null, mouse({ Wheel: { delta: -120 } })],
    ['wheel without delta', { kind: 'mouse_wheel' }, null, mouse({ Wheel: { delta: 0 } })],
    ['lock', { kind: 'lock_workstation' }, null, { command: 'lock_workstation', args: {} }],
    ['Ctrl+Alt+Del', { kind: 'send_sas' }, null, { command: 'send_sas', args: {} }],
    ['unknown kind', { kind: 'teleport' }, null, null],
  ])('%s', (_, message, origin, want) => {
    expect(inputCommand(message, origin)).toEqual(want);
  });

  test.each([
    ['a', true],
    [' ', true],
    ['é', true],
    ['\u00a0', true],
    ['ab', false],
    ['', false],
    ['\u001f', false],
    ['\u007f', false],
    ['\u009f', false],
    ['e\u0301', false],
    [65, false],
  ])('printable %j → %s', (key, want) => {
    expect(isPrintableKey(key)).toBe(want);
  });
});

describe('answers', () => {
  test.each([
    [{ approved: true, status: 0 }, { ok: true }],
    [{ approved: false, status: 1 }, { ok: true }],
    [{ approved: false, status: 0, message: 'opt-in requis sur ce poste' }, { ok: false, reason: 'optin_disabled' }],
    [{ approved: false, status: 0, message: 'refus [jit-refused]' }, { ok: false, reason: 'jit_expired' }],
    [{ approved: false, status: 0, message: 'x [prompt-hidden]' }, { ok: false, reason: 'prompt_hidden' }],
    [{ approved: false, status: 5 }, { ok: false, reason: 'failed' }],
  ])('approve_uac %j', (result, want) => {
    expect(approveUacAnswer(result)).toEqual(want);
  });

  test.each([
    ['x [unsupported]', 'unsupported'],
    ['[denied] by policy', 'denied'],
    ['anything else', 'failed'],
  ])('black screen error %s', (text, want) => {
    expect(blackScreenErrorCode(text)).toBe(want);
  });

  test.each([
    ['silent', 'host_file_interactive', 'silent'],
    [undefined, 'host_file_interactive', 'interactive'],
    ['bogus', 'winget', 'silent'],
    ['interactive', 'winget', 'interactive'],
  ])('install mode %s / %s', (mode, source, want) => {
    expect(installMode(mode, source)).toBe(want);
  });
});

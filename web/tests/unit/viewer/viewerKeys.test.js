import { describe, expect, test } from 'vitest';
import { ESCAPE_HOLD_MS, EscapeHold, isSoundSelfTestKey, keepsKeyboard, keyMessage } from '../../../viewer/viewerKeys.js';

const ev = (key, keyCode, mods = {}) => ({ key, keyCode, ctrlKey: false, altKey: false, metaKey: false, shiftKey: false, ...mods });

describe('key rule', () => {
  test.each([
    ['plain letter', ev('a', 65), { kind: 'key_down', keyCode: 65, key: 'a' }],
    ['shifted letter', ev('A', 65, { shiftKey: true }), { kind: 'key_down', keyCode: 65, key: 'A' }],
    ['plain digit', ev('7', 55), { kind: 'key_down', keyCode: 55, key: '7' }],
    ['Ctrl+C: the upper-case code only', ev('c', 67, { ctrlKey: true }), { kind: 'key_down', keyCode: 67 }],
    ['Ctrl on a layout whose key code differs', ev('q', 65, { ctrlKey: true }), { kind: 'key_down', keyCode: 81 }],
    ['Ctrl+digit: the key code only', ev('1', 49, { ctrlKey: true }), { kind: 'key_down', keyCode: 49 }],
    ['Alt+F: code only', ev('f', 70, { altKey: true }), { kind: 'key_down', keyCode: 70 }],
    ['Alt+digit: code only', ev('4', 52, { altKey: true }), { kind: 'key_down', keyCode: 52 }],
    ['Meta+L: code only', ev('l', 76, { metaKey: true }), { kind: 'key_down', keyCode: 76 }],
    ['Meta with Ctrl and Alt: still code only', ev('z', 90, { metaKey: true, ctrlKey: true, altKey: true }), { kind: 'key_down', keyCode: 90 }],
    ['Ctrl+Alt (AltGr on some systems): code and character', ev('@', 48, { ctrlKey: true, altKey: true }), { kind: 'key_down', keyCode: 48, key: '@' }],
    ['AltGraph without Ctrl or Alt flags', ev('€', 69), { kind: 'key_down', keyCode: 69, key: '€' }],
    ['Ctrl alone (the modifier key itself)', ev('Control', 17, { ctrlKey: true }), { kind: 'key_down', keyCode: 17 }],
    ['Escape', ev('Escape', 27), { kind: 'key_down', keyCode: 27, key: 'Escape' }],
    ['dead key skipped', ev('Dead', 192), null],
    ['dead key with Alt skipped', ev('Dead', 192, { altKey: true }), null],
  ])('%s', (_name, event, expected) => {
    expect(keyMessage(event, true)).toEqual(expected);
  });

  test.each([
    ['plain letter: code only', ev('a', 65), { kind: 'key_up', keyCode: 65 }],
    ['Ctrl letter: upper-case code', ev('q', 65, { ctrlKey: true }), { kind: 'key_up', keyCode: 81 }],
    ['dead key skipped', ev('Dead', 192), null],
  ])('release: %s', (_name, event, expected) => {
    expect(keyMessage(event, false)).toEqual(expected);
  });
});

test.each([
  ['Ctrl+Alt+Shift+A', { ...ev('A', 65, { ctrlKey: true, altKey: true, shiftKey: true }), code: 'KeyA' }, true],
  ['the A key of a layout where it types another letter', { ...ev('Q', 81, { ctrlKey: true, altKey: true, shiftKey: true }), code: 'KeyA' }, true],
  ['the letter A elsewhere on the layout', { ...ev('a', 65, { ctrlKey: true, altKey: true, shiftKey: true }), code: 'KeyQ' }, true],
  ['Ctrl+Alt+A without Shift', { ...ev('a', 65, { ctrlKey: true, altKey: true }), code: 'KeyA' }, false],
  ['Ctrl+Shift+A', { ...ev('A', 65, { ctrlKey: true, shiftKey: true }), code: 'KeyA' }, false],
  ['Ctrl+Alt+Shift+B', { ...ev('B', 66, { ctrlKey: true, altKey: true, shiftKey: true }), code: 'KeyB' }, false],
])('sound self-test shortcut: %s', (_name, event, expected) => {
  expect(isSoundSelfTestKey(event)).toBe(expected);
});

describe('Escape in full screen', () => {
  function hold() {
    const timers = [];
    const seen = [];
    const h = new EscapeHold({
      setTimeout: (fn, ms) => {
        const t = { fn, ms, live: true };
        timers.push(t);
        return t;
      },
      clearTimeout: (t) => {
        t.live = false;
      },
      onLong: () => seen.push('leave'),
      onShort: () => seen.push('forward'),
    });
    const fire = () => timers.filter((t) => t.live).forEach((t) => {
      t.live = false;
      t.fn();
    });
    return { h, seen, timers, fire };
  }

  // The timer has not run in either: a press and its release handled back to back.
  test.each([
    ['a short press is forwarded', 1000 + ESCAPE_HOLD_MS - 1, ['forward']],
    ['a release that came after the hold time leaves full screen, however late the page ran', 1000 + ESCAPE_HOLD_MS, ['leave']],
  ])('%s', (_, upAt, want) => {
    const { h, seen } = hold();
    h.down(1000);
    h.up(upAt);
    expect(seen).toEqual(want);
  });

  test('held 500 ms leaves full screen and the release sends nothing', () => {
    const { h, seen, timers, fire } = hold();
    h.down(1000);
    h.down(1030); // key repeat
    expect(timers).toHaveLength(1);
    expect(timers[0].ms).toBe(ESCAPE_HOLD_MS);
    fire();
    h.up(2000);
    expect(seen).toEqual(['leave']);
  });
});

test('keys stay in the viewer for its text fields and keyboard dialogs only', () => {
  document.body.innerHTML = `
    <input id="text"><input id="check" type="checkbox"><textarea id="area"></textarea>
    <button id="button"></button><div aria-modal="true"><button id="inDialog"></button></div>`;
  const el = (id) => document.getElementById(id);
  expect([el('text'), el('area'), el('inDialog')].map(keepsKeyboard)).toEqual([true, true, true]);
  expect([el('check'), el('button'), document.body, null].map(keepsKeyboard)).toEqual([false, false, false, false]);
});

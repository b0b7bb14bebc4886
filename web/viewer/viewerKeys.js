// Keyboard input of the viewer: the message a key event becomes, the Escape key of full screen
// (held 500 ms it leaves full screen, a short press goes to the device), and the viewer's own
// shortcut Ctrl+Alt+Shift+A (the sound self-test), which never reaches the device.

export const ESCAPE_HOLD_MS = 500;

/**
 * The "hid" input of a key event, or null for a dead key. With Meta, or with exactly one of Ctrl
 * and Alt, only the code travels (a letter's upper-case character code), so the device replays a
 * shortcut; otherwise the code and the key name, so the device types the character itself.
 */
export function keyMessage(event, down) {
  if (event.key === 'Dead') return null;
  const kind = down ? 'key_down' : 'key_up';
  const shortcut = event.metaKey === true || (event.ctrlKey === true) !== (event.altKey === true);
  if (shortcut) {
    const letter = typeof event.key === 'string' && /^[a-z]$/i.test(event.key);
    return { kind, keyCode: letter ? event.key.toUpperCase().charCodeAt(0) : event.keyCode };
  }
  return down ? { kind, keyCode: event.keyCode, key: event.key } : { kind, keyCode: event.keyCode };
}

/** Whether a key event is Ctrl+Alt+Shift+A, whatever the layout puts on the A key. */
export function isSoundSelfTestKey(event) {
  if (event.ctrlKey !== true || event.altKey !== true || event.shiftKey !== true) return false;
  return event.code === 'KeyA' || (typeof event.key === 'string' && event.key.toLowerCase() === 'a');
}

/**
 * The Escape key while in full screen. `deps`: `setTimeout`, `clearTimeout`, `onLong` (leave
 * full screen), `onShort` (forward a press and a release to the device). `down` and `up` take the
 * events' own times (`timeStamp`): a busy page may run the press and the release back to back, and
 * a release that came `ESCAPE_HOLD_MS` after its press is a long press whether or not the timer ran.
 */
export class EscapeHold {
  constructor(deps) {
    this.deps = deps;
    this.timer = null;
    this.held = false;
  }

  down(at) {
    if (this.held) return;
    this.held = true;
    this.downAt = at;
    this.timer = this.deps.setTimeout(() => {
      this.timer = null;
      this.deps.onLong();
    }, ESCAPE_HOLD_MS);
  }

  up(at) {
    if (!this.held) return;
    this.held = false;
    if (this.timer === null) return;
    this.deps.clearTimeout(this.timer);
    this.timer = null;
    if (at - this.downAt >= ESCAPE_HOLD_MS) this.deps.onLong();
    else this.deps.onShort();
  }

  cancel() {
    if (this.timer !== null) this.deps.clearTimeout(this.timer);
    this.timer = null;
    this.held = false;
  }
}

/** Whether keys typed with `element` focused stay in the viewer: a text field or a keyboard dialog. */
export function keepsKeyboard(element) {
  if (!element || typeof element.closest !== 'function') return false;
  if (element.isContentEditable === true) return true;
  if (element.closest('[aria-modal="true"]') !== null) return true;
  const tag = element.tagName;
  if (tag === 'TEXTAREA' || tag === 'SELECT') return true;
  if (tag !== 'INPUT') return false;
  return !['button', 'checkbox', 'radio', 'range', 'submit', 'reset', 'color', 'file'].includes(element.type);
}

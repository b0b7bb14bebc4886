// Pointer input of the viewer: positions on the screen element mapped to the remote screen, move
// pacing, button names and the wheel step. Pure functions plus a pacer with an injected clock.

export const MOVE_INTERVAL_MS = 16;

const isSize = (s) => s != null && Number(s.width) > 0 && Number(s.height) > 0;

/** The remote screen size: the device's reported size, else the last frame's, else null. */
export function remoteSize(deviceSize, frameSize) {
  if (isSize(deviceSize)) return { width: Number(deviceSize.width), height: Number(deviceSize.height) };
  if (isSize(frameSize)) return { width: Number(frameSize.width), height: Number(frameSize.height) };
  return null;
}

/**
 * The remote position of a pointer at (clientX, clientY) over the element `box` ({left, top,
 * width, height}) that shows the remote screen scaled to fit with its aspect kept (letterboxed).
 * Positions on the bars are clamped to the nearest edge; null without a box or a remote size.
 */
export function mapPointer(box, clientX, clientY, remote) {
  const picture = pictureBox(box, remote);
  if (picture === null) return null;
  const scale = picture.width / remote.width;
  const clamp = (v, max) => Math.min(max - 1, Math.max(0, Math.round(v)));
  return { x: clamp((clientX - picture.left) / scale, remote.width), y: clamp((clientY - picture.top) / scale, remote.height) };
}

/**
 * Where a picture of `size` shows inside the element `box` that scales it to fit with its aspect
 * kept (centred, bars on two sides): {left, top, width, height}; null without a box or a size.
 */
export function pictureBox(box, size) {
  if (!box || !(box.width > 0) || !(box.height > 0) || !isSize(size)) return null;
  const scale = Math.min(box.width / size.width, box.height / size.height);
  const width = size.width * scale;
  const height = size.height * scale;
  return { left: box.left + (box.width - width) / 2, top: box.top + (box.height - height) / 2, width, height };
}

const kButtons = ['Left', 'Middle', 'Right'];

/** The device's name of a DOM mouse button (0, 1, 2), else null. */
export function buttonName(button) {
  return kButtons[button] ?? null;
}

/** The wheel step sent for a DOM `deltaY`: −round(deltaY / 100 × 120). */
export function wheelDelta(deltaY) {
  const delta = -Math.round((Number(deltaY) / 100) * 120);
  return Number.isFinite(delta) ? delta + 0 : 0;
}

/**
 * The move handlers of the screen element, both calling `onMove` (the event). `pointerrawupdate`,
 * where the browser has it, comes as soon as the input does, while `pointermove` waits for the
 * page's next animation frame (up to a frame later); `pointermove` serves until a raw update has
 * been seen, for a browser or an event source without them.
 */
export function moveHandlers(onMove) {
  let raw = false;
  return {
    pointerrawupdate: (event) => {
      raw = true;
      onMove(event);
    },
    pointermove: (event) => {
      if (!raw) onMove(event);
    },
  };
}

/**
 * Sends pointer moves at most once every 16 ms: a move inside the interval is held and the
 * latest held position goes out when the interval ends. `deps`: `now`, `setTimeout`,
 * `clearTimeout`, `send` (position).
 */
export class MovePacer {
  constructor(deps) {
    this.deps = deps;
    this.lastSent = -Infinity;
    this.held = null;
    this.timer = null;
  }

  move(position) {
    const now = this.deps.now();
    if (this.timer === null && now - this.lastSent >= MOVE_INTERVAL_MS) {
      this.emit(position, now);
      return;
    }
    this.held = position;
    if (this.timer === null) {
      this.timer = this.deps.setTimeout(() => {
        this.timer = null;
        const held = this.held;
        this.held = null;
        if (held !== null) this.emit(held, this.deps.now());
      }, MOVE_INTERVAL_MS - (now - this.lastSent));
    }
  }

  /** Sends a held move at once (before a button event, so the press lands where the pointer is). */
  flushTo(position) {
    this.cancel();
    this.emit(position, this.deps.now());
  }

  cancel() {
    if (this.timer !== null) this.deps.clearTimeout(this.timer);
    this.timer = null;
    this.held = null;
  }

  emit(position, now) {
    this.lastSent = now;
    this.deps.send(position);
  }
}

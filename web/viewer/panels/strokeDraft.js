// The stroke a technician is drawing on the picture, turned into "annot" messages: points are
// fractions of the picture's box, at most ANNOT_MAX_POINTS of them; a stroke goes out again under
// its id as it grows (at most once every STROKE_SEND_INTERVAL_MS, and once more when it ends),
// so the host replaces it in place. Pure, with an injected clock.

import {
  ANNOT_MAX_POINTS, ANNOT_PALETTE, clampUnit, isAnnotationColor, newAnnotationId,
} from '../../lib/annotations.js';

/** The drawing tools, in the panel's order; "clear" is the panel's own button. */
export const ANNOT_TOOLS = Object.freeze(['freehand', 'arrow', 'circle', 'laser']);
export const STROKE_SEND_INTERVAL_MS = 50;

const samePoint = (a, b) => a !== undefined && a.x === b.x && a.y === b.y;

/** A pointer at (clientX, clientY) as fractions of the picture's `box`; null without a box. */
export function pictureFraction(box, clientX, clientY) {
  if (!box || !(box.width > 0) || !(box.height > 0)) return null;
  return { x: clampUnit((clientX - box.left) / box.width), y: clampUnit((clientY - box.top) / box.height) };
}

/** The message that takes away every stroke of `viewerId` (the host clears only the sender's). */
export function clearMessage(viewerId, now, newId = newAnnotationId) {
  return { type: 'annotation', kind: 'clear', id: newId(), points: [], color: ANNOT_PALETTE[0], viewerId, ts: now };
}

export class StrokeDraft {
  /** `tool` from ANNOT_TOOLS; `viewerId`, the technician's id; `now` () → ms since 1970. */
  constructor({ tool, color, viewerId, now, newId = newAnnotationId }) {
    this.kind = ANNOT_TOOLS.includes(tool) ? tool : 'freehand';
    this.color = isAnnotationColor(color) ? color : ANNOT_PALETTE[0];
    this.viewerId = viewerId;
    this.now = now;
    // One laser dot per technician, under a fixed id; every other stroke has an id of its own.
    this.id = this.kind === 'laser' ? `laser:${viewerId}` : newId();
    this.ts = now();
    this.points = [];
    this.sentAt = null;
    this.unsent = false;
  }

  /** The pointer went down: the message to send, or null while the stroke draws nothing yet. */
  start(point) {
    this.add(point);
    return this.take();
  }

  /** The pointer moved: the message to send, or null while the last one is recent. */
  move(point) {
    this.add(point);
    if (this.sentAt !== null && this.now() - this.sentAt < STROKE_SEND_INTERVAL_MS) return null;
    return this.take();
  }

  /** The pointer went up: the last message, or null when the one sent holds everything. */
  end(point) {
    if (point) this.add(point);
    return this.take();
  }

  add(point) {
    if (!point) return;
    const p = { x: clampUnit(point.x), y: clampUnit(point.y) };
    if (this.kind === 'laser') this.points = [p];
    else if (this.kind !== 'freehand') {
      const first = this.points[0] ?? p;
      this.points = samePoint(first, p) ? [first] : [first, p];
    } else {
      if (this.points.length >= ANNOT_MAX_POINTS || samePoint(this.points.at(-1), p)) return;
      this.points.push(p);
    }
    this.unsent = true;
  }

  // A laser dot shows from one point; the other strokes from two.
  take() {
    if (!this.unsent || this.points.length < (this.kind === 'laser' ? 1 : 2)) return null;
    const now = this.now();
    this.sentAt = now;
    this.unsent = false;
    return {
      type: 'annotation',
      kind: this.kind,
      id: this.id,
      points: this.points.map((p) => ({ ...p })),
      color: this.color,
      viewerId: this.viewerId,
      // A laser dot lives from its last position; a stroke keeps the time it was begun.
      ts: this.kind === 'laser' ? now : this.ts,
    };
  }
}

// Strokes a technician draws on the picture of the host's screen: arrows, circles, freehand lines
// and a laser dot. Both pages use this module: the host keeps every technician's strokes in one
// AnnotationStore, relays them and mirrors them onto its screen; the technician's page keeps the
// same store to draw what everyone sent. Coordinates are fractions (0..1) of the picture's width
// and height from its top-left corner.

/** expiresAt of every kind but the laser dot: such items never expire. */
export const ANNOT_PERSISTENT_EXPIRY = Number.MAX_SAFE_INTEGER;
/** Most non-laser items kept per technician; the oldest go first. */
export const ANNOT_PERSISTENT_CAP = 200;
/** Life of a laser dot after its ts, and the length of its fade. */
export const ANNOT_LASER_TTL_MS = 1200;
/** Most points kept per message. */
export const ANNOT_MAX_POINTS = 512;
/** The technician's colour choices; the first is the default and the fallback. */
export const ANNOT_PALETTE = Object.freeze(['#ff3b30', '#ffcc00', '#34c759', '#0a84ff', '#ffffff']);
export const ANNOT_COLOR_PATTERN = /^#(?:[0-9a-fA-F]{3}|[0-9a-fA-F]{6})$/;
export const ANNOT_KINDS = Object.freeze(['arrow', 'circle', 'freehand', 'laser', 'clear']);

const kMaxIdLength = 128;
const kLaserKeyPrefix = 'laser:';

/** A finite number clamped to 0..1; anything else 0. */
export function clampUnit(value) {
  if (typeof value !== 'number' || !Number.isFinite(value)) return 0;
  return Math.min(1, Math.max(0, value));
}

export function isAnnotationColor(value) {
  return typeof value === 'string' && ANNOT_COLOR_PATTERN.test(value);
}

/** The first 512 object entries as clamped {x, y}; other entries are skipped. */
export function sanitizeAnnotationPoints(value) {
  if (!Array.isArray(value)) return [];
  const points = [];
  for (const entry of value) {
    if (points.length >= ANNOT_MAX_POINTS) break;
    if (entry === null || typeof entry !== 'object') continue;
    points.push({ x: clampUnit(entry.x), y: clampUnit(entry.y) });
  }
  return points;
}

function isIdText(value) {
  return typeof value === 'string' && value.length >= 1 && value.length <= kMaxIdLength;
}

/** A fresh record with only the message's keys, or null when the value is not a message. */
export function parseAnnotationMessage(value, now = Date.now()) {
  if (value === null || typeof value !== 'object') return null;
  if (value.type !== 'annotation') return null;
  if (typeof value.kind !== 'string' || !ANNOT_KINDS.includes(value.kind)) return null;
  if (!isIdText(value.id) || !isIdText(value.viewerId)) return null;
  return {
    type: 'annotation',
    kind: value.kind,
    id: value.id,
    points: sanitizeAnnotationPoints(value.points),
    color: isAnnotationColor(value.color) ? value.color : ANNOT_PALETTE[0],
    viewerId: value.viewerId,
    ts: typeof value.ts === 'number' && Number.isFinite(value.ts) ? value.ts : now,
  };
}

export function serializeAnnotationMessage(message) {
  return JSON.stringify(message);
}

let idCounter = 0;

/** Time in base 36, a wrapping counter and six random base-36 characters. */
export function newAnnotationId() {
  idCounter = (idCounter + 1) % 2 ** 24;
  const random = Math.random().toString(36);
  const tail = random.startsWith('0.') ? random.slice(2, 8) : '';
  return `${Date.now().toString(36)}-${idCounter.toString(36)}-${tail}`;
}

/** 0 once expired; a laser dot fades linearly over its life; every other kind is opaque. */
export function annotationOpacity(item, now = Date.now()) {
  const remaining = item.expiresAt - now;
  if (!(remaining > 0)) return 0;
  return item.kind === 'laser' ? clampUnit(remaining / ANNOT_LASER_TTL_MS) : 1;
}

function toMessage(item) {
  const { type, kind, id, points, color, viewerId, ts } = item;
  return { type, kind, id, points, color, viewerId, ts };
}

/**
 * Every technician's live items, keyed so that a technician has at most one laser dot
 * ("laser:" + viewerId) and a stroke sent again under its id replaces the stored one in place.
 */
export class AnnotationStore {
  constructor() {
    this.items = new Map();
  }

  /** Takes a parsed message; false only for a "clear" that removed nothing. */
  apply(message) {
    if (message.kind === 'clear') return this.clearViewer(message.viewerId);
    if (message.kind === 'laser') {
      this.items.set(kLaserKeyPrefix + message.viewerId, { ...message, expiresAt: message.ts + ANNOT_LASER_TTL_MS });
      return true;
    }
    const isNew = !this.items.has(message.id);
    this.items.set(message.id, { ...message, expiresAt: ANNOT_PERSISTENT_EXPIRY });
    if (isNew) this.enforcePersistentCap(message.viewerId);
    return true;
  }

  enforcePersistentCap(viewerId) {
    const keys = [];
    for (const [key, item] of this.items) {
      if (item.viewerId === viewerId && item.kind !== 'laser') keys.push(key);
    }
    for (let i = 0; i < keys.length - ANNOT_PERSISTENT_CAP; i += 1) this.items.delete(keys[i]);
  }

  /** "*" empties the store; returns whether anything was deleted. */
  clearViewer(viewerId) {
    if (viewerId === '*') {
      const had = this.items.size > 0;
      this.items.clear();
      return had;
    }
    let deleted = false;
    for (const [key, item] of this.items) {
      if (item.viewerId === viewerId) {
        this.items.delete(key);
        deleted = true;
      }
    }
    return deleted;
  }

  removeViewer(viewerId) {
    return this.clearViewer(viewerId);
  }

  prune(now = Date.now()) {
    let deleted = false;
    for (const [key, item] of this.items) {
      if (item.expiresAt <= now) {
        this.items.delete(key);
        deleted = true;
      }
    }
    return deleted;
  }

  /** Unexpired items by ts, oldest first; equal ts keep the store's order (a stable sort). */
  active(now = Date.now()) {
    return [...this.items.values()].filter((item) => item.expiresAt > now).sort((a, b) => a.ts - b.ts);
  }

  /** What a technician joining late is sent: the unexpired strokes, without laser dots. */
  replaySnapshot(now = Date.now()) {
    const messages = [];
    for (const item of this.items.values()) {
      if (item.kind !== 'laser' && item.expiresAt > now) messages.push(toMessage(item));
    }
    return messages;
  }

  size(now = Date.now()) {
    return this.active(now).length;
  }

  clearAll() {
    this.items.clear();
  }
}

// Pure parts of the viewer's connection protocol: identifiers, frames, versions and settings.

/** "v-" + machine identifier (or "anon") + "-" + the target's letters and digits, cut to 32. */
export function viewerClientId(machineId, target) {
  const machine = typeof machineId === 'string' && machineId !== '' ? machineId : 'anon';
  if (typeof target !== 'string' || target === '') return `v-${machine}`;
  return `v-${machine}-${target.replace(/[^A-Za-z0-9]/g, '')}`.slice(0, 32);
}

const kVersion = /^\d+(\.\d+){1,3}([-+][A-Za-z0-9.-]{1,20})?$/;

/** The host's version when it has the expected shape, else null. */
export function parseHostVersion(value) {
  return typeof value === 'string' && value.length <= 32 && kVersion.test(value) ? value : null;
}

/** A screen frame of the "video" channel: number, width, height (u32 LE) then JPEG; null when too short. */
export function parseScreenFrame(buffer) {
  if (!(buffer instanceof ArrayBuffer) || buffer.byteLength <= 12) return null;
  const view = new DataView(buffer);
  return {
    frame: view.getUint32(0, true),
    width: view.getUint32(4, true),
    height: view.getUint32(8, true),
    jpeg: new Uint8Array(buffer, 12),
  };
}

/** The reconnection window in seconds from its stored text: rounded, within 10 … 1800, else 300. */
export function reconnectWindowSeconds(stored) {
  if (stored === null || stored === undefined || String(stored).trim() === '') return 300;
  const value = Number(stored);
  if (!Number.isFinite(value)) return 300;
  return Math.min(1800, Math.max(10, Math.round(value)));
}

/** The SDP without its candidate lines (a=candidate, a=end-of-candidates). */
export function stripCandidates(sdp) {
  return sdp
    .split(/\r?\n/)
    .filter((line) => !/^a=(candidate|end-of-candidates)/.test(line))
    .join('\r\n');
}

export const kOfferRefreshLimit = 8192;

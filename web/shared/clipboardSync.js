// Clipboard sync over a technician's "clip" data channel: images and file sets travel as JSON
// control messages (`t`: "img", "files", "fb", "fe", "end", "cancel") and raw byte chunks of at
// most 64 KiB. Both ends run one `ClipboardSync` per channel (the host page with `hostSide` true,
// the technician's page with it false); text travels on the "hid" channel instead. Sending is
// serial (one transfer runs, at most one waits); one reception is in progress at a time, and the
// native write steps of a file set run one after another on a promise chain. A finished reception
// is written to the clipboard once the one before it is: one is written, at most the newest waits.
// Runs on the page's event loop.

import { base64ToBytes, bytesToBase64 } from './base64.js';
import { Coalesced } from './coalesced.js';
import { errorText } from './errorText.js';

export const CLIP_SIZE_CAP = 52_428_800;
export const CLIP_FILE_CAP = 20;
export const CLIP_CHUNK_SIZE = 65_536;
export const CLIP_DRAIN_THRESHOLD = 524_288;
export const CLIP_DRAIN_PAUSE_MS = 25;
export const CLIP_PROBE_MS = 1000;
// The least time between two receptions written to the clipboard: the newest one received
// meanwhile is written next, so a side that sends faster costs a few writes a second.
export const CLIP_APPLY_SPACING_MS = 200;

const kFileSyncKey = 'tlp_clipboard_sync_files';
const kFnvOffsetBasis = 0x811c9dc5;
const kFnvPrime = 0x01000193;
const kIdentityHalf = 128;

let clipCounter = 0;

/** A new transfer identifier: "clip_" + the time in base 36 + "_" + the page's counter in base 36. */
export function nextClipId(now = Date.now()) {
  clipCounter = (clipCounter + 1) % 65_536;
  return `clip_${now.toString(36)}_${clipCounter.toString(36)}`;
}

/**
 * The identity of a PNG's base64 text: its length and the FNV-1a hash (over UTF-16 units) of the
 * text, or of its first and last 128 units when it is longer than 256.
 */
export function clipIdentity(text) {
  const length = text.length;
  const hashed = length <= 2 * kIdentityHalf ? text : text.slice(0, kIdentityHalf) + text.slice(length - kIdentityHalf);
  let hash = kFnvOffsetBasis;
  for (let i = 0; i < hashed.length; i++) {
    hash ^= hashed.charCodeAt(i);
    hash = Math.imul(hash, kFnvPrime);
  }
  return `${length}:${(hash >>> 0).toString(16)}`;
}

/** The identity of a file set: its paths joined with NUL. */
export function fileListIdentity(paths) {
  return paths.join('\u0000');
}

/** Whether file sets are synced: the local-storage switch holds "1" (a storage failure: off). */
export function isClipboardFileSyncEnabled(storage = globalThis.localStorage) {
  try {
    return storage.getItem(kFileSyncKey) === '1';
  } catch {
    return false;
  }
}

/** The number of bytes a base64 text decodes to, found without decoding it. */
function decodedSize(text) {
  const clean = /\s/.test(text) ? text.replace(/\s+/g, '') : text;
  let padding = 0;
  if (clean.endsWith('==')) padding = 2;
  else if (clean.endsWith('=')) padding = 1;
  return Math.floor((clean.length * 3) / 4) - padding;
}

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

const isCount = (v) => Number.isSafeInteger(v) && v >= 0;

export class ClipboardSync {
  /**
   * `deps`: `send` (text or bytes), `invoke` (command, args), `bufferedAmount` (), optional
   * `isFileSyncEnabled` (), `onApplied` ({kind, identity, seq}), optional `onSkipped` (reason),
   * `log` (text), `hostSide`, optional `mayReceive` () → whether an image or files from the other
   * side may be written to this clipboard now (asked when they start and again before writing).
   */
  constructor(deps) {
    this.deps = deps;
    this.sending = false;
    this.pending = null;
    this.inbound = null;
    this.applying = new Coalesced({ spacingMs: CLIP_APPLY_SPACING_MS });
    this.disposed = false;
  }

  isApplying() {
    return this.applying.busy;
  }

  sendImage(base64) {
    this.pending = { kind: 'image', base64 };
    this.pump();
  }

  sendFiles(paths) {
    this.pending = { kind: 'files', paths };
    this.pump();
  }

  dispose() {
    this.disposed = true;
    this.applying.cancel();
    this.reset();
  }

  // ---- sending ----

  async pump() {
    if (this.sending || !this.pending || this.disposed) return;
    const request = this.pending;
    this.pending = null;
    this.sending = true;
    try {
      if (request.kind === 'image') await this.sendImageNow(request.base64);
      else await this.sendFilesNow(request.paths);
    } catch (error) {
      this.log(`envoi: ${errorText(error)}`);
    } finally {
      this.sending = false;
      if (this.pending) this.pump();
    }
  }

  async sendImageNow(base64) {
    // An image above the cap is skipped before it is decoded.
    if (decodedSize(base64) > CLIP_SIZE_CAP) {
      this.skip('image trop volumineuse');
      return;
    }
    const bytes = base64ToBytes(base64);
    const id = nextClipId();
    this.sendControl({ t: 'img', id, total: bytes.length });
    for (let offset = 0; offset < bytes.length && !this.disposed; offset += CLIP_CHUNK_SIZE) {
      await this.drain();
      this.deps.send(bytes.slice(offset, offset + CLIP_CHUNK_SIZE).buffer);
    }
    this.sendControl({ t: 'end', id });
  }

  async sendFilesNow(paths) {
    if (this.deps.isFileSyncEnabled && !this.deps.isFileSyncEnabled()) {
      this.skip('synchro des fichiers désactivée');
      return;
    }
    const files = [];
    for (const path of paths) {
      let info;
      try {
        info = await this.deps.invoke('get_file_info', { path });
      } catch (error) {
        this.log(`info fichier ignoré (${path}): ${errorText(error)}`);
        continue;
      }
      if (info?.is_directory) continue;
      const name = info?.name || path.slice(Math.max(path.lastIndexOf('\\'), path.lastIndexOf('/')) + 1);
      files.push({ path, name, size: Number(info?.size ?? 0) });
    }
    const total = files.reduce((sum, file) => sum + file.size, 0);
    let refusal = null;
    if (files.length === 0) refusal = 'aucun fichier synchronisable (dossiers ignorés)';
    else if (files.length > CLIP_FILE_CAP) refusal = `trop de fichiers (max ${CLIP_FILE_CAP})`;
    else if (total > CLIP_SIZE_CAP) refusal = 'fichiers trop volumineux';
    if (refusal) {
      this.skip(refusal);
      return;
    }

    const id = nextClipId();
    const hostSide = this.deps.hostSide;
    this.sendControl({ t: 'files', id, total, names: files.map((file) => file.name) });
    try {
      for (const [i, file] of files.entries()) {
        this.sendControl({ t: 'fb', id, i });
        let offset = 0;
        while (offset < file.size && !this.disposed) {
          await this.drain();
          const chunk = await this.deps.invoke('ft_read_chunk', { hostSide, path: file.path, offset, len: CLIP_CHUNK_SIZE });
          if (!chunk) break;
          const bytes = base64ToBytes(chunk);
          if (bytes.length === 0) break;
          this.deps.send(bytes.buffer);
          offset += bytes.length;
        }
        this.sendControl({ t: 'fe', id, i });
      }
      this.sendControl({ t: 'end', id });
    } catch (error) {
      this.sendControl({ t: 'cancel', id });
      throw error;
    }
  }

  async drain() {
    while (!this.disposed && (this.deps.bufferedAmount?.() ?? 0) > CLIP_DRAIN_THRESHOLD) await sleep(CLIP_DRAIN_PAUSE_MS);
  }

  sendControl(message) {
    this.deps.send(JSON.stringify(message));
  }

  skip(reason) {
    this.deps.onSkipped?.(reason);
  }

  log(text) {
    this.deps.log?.(`[ClipboardSync] ${text}`);
  }

  // ---- receiving ----

  onString(text) {
    let message;
    try {
      message = JSON.parse(text);
    } catch {
      return;
    }
    if (!message || typeof message !== 'object') return;
    switch (message.t) {
      case 'img':
        return this.startImage(message);
      case 'files':
        return this.startFiles(message);
      case 'fb':
        return this.fileBegins(message);
      case 'fe':
        return this.fileEnds(message);
      case 'end':
        return this.end(message);
      case 'cancel':
        return this.reset();
      default:
        return undefined;
    }
  }

  refused() {
    if (!this.deps.mayReceive || this.deps.mayReceive()) return false;
    this.log('réception refusée (presse-papier non partagé ou posture)');
    return true;
  }

  startImage({ id, total }) {
    if (!isCount(total) || total > CLIP_SIZE_CAP) {
      this.log('réception image refusée (plafond)');
      return;
    }
    if (this.refused()) return;
    this.reset();
    this.inbound = { kind: 'image', id, total, received: 0, chunks: [] };
  }

  startFiles({ id, total, names }) {
    if (!isCount(total) || total > CLIP_SIZE_CAP || !Array.isArray(names) || names.length === 0 || names.length > CLIP_FILE_CAP) {
      this.log('réception fichiers refusée (plafond/vide)');
      return;
    }
    if (this.deps.isFileSyncEnabled && !this.deps.isFileSyncEnabled()) {
      this.log('réception fichiers refusée (opt-in désactivé)');
      return;
    }
    if (this.refused()) return;
    this.reset();
    const destDir = Promise.resolve().then(() => this.deps.invoke('clip_files_dir', { transferId: id }));
    destDir.catch(() => {});
    this.inbound = {
      kind: 'files',
      id,
      total,
      received: 0,
      names,
      destDir,
      chain: Promise.resolve(),
      saved: [],
      curOpenId: null,
      aborted: false,
    };
  }

  /** The files reception that message `id` belongs to, unless it was aborted. */
  openFiles(id, i) {
    const inbound = this.inbound;
    if (inbound?.kind !== 'files' || inbound.id !== id || inbound.aborted || !isCount(i)) return null;
    return inbound;
  }

  /** Appends a native write step to the set's chain; a failed step skips every later one. */
  chain(inbound, step) {
    inbound.chain = inbound.chain.then(() => (inbound.aborted ? undefined : step()));
    inbound.chain.catch(() => {});
  }

  fileBegins({ id, i }) {
    const inbound = this.openFiles(id, i);
    if (!inbound) return;
    const name = typeof inbound.names[i] === 'string' ? inbound.names[i] : `fichier_${i}`;
    const writeId = `${id}_${i}`;
    inbound.curOpenId = writeId;
    this.chain(inbound, async () => {
      const destDir = await inbound.destDir;
      if (inbound.aborted) return;
      await this.deps.invoke('ft_open_write', { transferId: writeId, filename: name, destDir, hostSide: this.deps.hostSide });
    });
  }

  fileEnds({ id, i }) {
    const inbound = this.openFiles(id, i);
    if (!inbound) return;
    inbound.curOpenId = null;
    this.chain(inbound, async () => {
      const path = await this.deps.invoke('ft_close_write', { transferId: `${id}_${i}`, hostSide: this.deps.hostSide });
      if (path) inbound.saved.push(path);
    });
  }

  onBinary(data) {
    const inbound = this.inbound;
    if (!inbound) return;
    const bytes = new Uint8Array(data);
    inbound.received += bytes.length;
    if (inbound.received > inbound.total || inbound.received > CLIP_SIZE_CAP) {
      this.log('réception: dépassement du total déclaré / plafond, abandon');
      this.reset();
      return;
    }
    if (inbound.kind === 'image') {
      inbound.chunks.push(bytes);
      return;
    }
    if (!inbound.curOpenId || inbound.aborted) return;
    const transferId = inbound.curOpenId;
    const dataB64 = bytesToBase64(bytes);
    this.chain(inbound, () => this.deps.invoke('ft_write_chunk', { transferId, dataB64, hostSide: this.deps.hostSide }));
  }

  end({ id }) {
    const inbound = this.inbound;
    if (!inbound || inbound.id !== id) return;
    this.inbound = null;
    this.applying.run(() =>
      (inbound.kind === 'image' ? this.applyImage(inbound) : this.applyFiles(inbound)).catch((error) =>
        this.log(`application presse-papier: ${errorText(error)}`),
      ),
    );
  }

  async applyImage({ total, chunks }) {
    const image = new Uint8Array(total);
    let offset = 0;
    for (const chunk of chunks) {
      if (offset >= total) break;
      image.set(chunk.subarray(0, total - offset), offset);
      offset += chunk.length;
    }
    const dataB64 = bytesToBase64(image);
    if (this.disposed || this.refused()) return;
    await this.deps.invoke('set_clipboard_image_png', { dataB64 });
    await this.signalApplied('image', null);
  }

  async applyFiles(inbound) {
    await inbound.chain;
    if (inbound.aborted || this.disposed || inbound.saved.length === 0 || this.refused()) return;
    await this.deps.invoke('set_clipboard_files', { paths: inbound.saved });
    await this.signalApplied('files', inbound.saved);
  }

  async signalApplied(kind, paths) {
    let identity = '';
    if (kind === 'files') {
      identity = fileListIdentity(paths);
    } else {
      try {
        const png = await this.deps.invoke('get_clipboard_image_png');
        if (typeof png === 'string') identity = clipIdentity(png);
      } catch {
        identity = '';
      }
    }
    let seq = 0;
    try {
      seq = await this.deps.invoke('clipboard_sequence');
    } catch {
      seq = 0;
    }
    this.deps.onApplied?.({ kind, identity, seq });
  }

  /** Drops the reception in progress; a files reception is marked aborted and its open file aborted. */
  reset() {
    const inbound = this.inbound;
    this.inbound = null;
    if (inbound?.kind !== 'files') return;
    inbound.aborted = true;
    const transferId = inbound.curOpenId;
    if (transferId) {
      Promise.resolve()
        .then(() => this.deps.invoke('ft_abort_write', { transferId }))
        .catch(() => {});
    }
  }
}

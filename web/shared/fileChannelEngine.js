// Both ends of the "file" data channel: the host serves listings, folder creations, downloads
// and uploads of a technician; the viewer asks for them. Control frames are JSON texts with a
// key `t`; data frames carry the next bytes of the one transfer in progress. Every disk access
// is a native command (`invoke`); the engine keeps the protocol state, the flow control (drain
// level, acknowledgements), the pause of either side and the resume handshake.
//
// Runs on the page's script thread; its waits are timers (injected: `deps.timers`) and promises.

import { base64ToBytes, bytesToBase64 } from './base64.js';
import { errorText } from './errorText.js';

export const CHUNK_BYTES = 65536;
export const WRITE_BATCH_BYTES = 1048576;
// A file being sent is read READ_BYTES at a time, READ_WINDOW reads asked for ahead of the one
// sent next, and sent in frames of CHUNK_BYTES.
export const READ_BYTES = 1048576;
export const READ_WINDOW = 4;
export const DRAIN_LEVEL_BYTES = 524288;
export const MAX_UNACKED_BYTES = 8388608;
export const ACK_EVERY_BYTES = 4194304;
export const ACK_EVERY_MS = 250;
export const POLL_MS = 25;
export const STALL_MS = 20000;
export const END_POLL_MS = 150;
export const LIST_TIMEOUT_MS = 30000;
export const BEGIN_TIMEOUT_MS = 30000;
export const MKDIR_TIMEOUT_MS = 10000;
export const RHAS_TIMEOUT_MS = 3000;
export const WATCHDOG_MS = 5000;
export const WATCHDOG_IDLE_TICKS = 12;
export const PAUSE_UNSUPPORTED_TICKS = 3;

export const TEXT = {
  closed: 'Canal fichiers fermé',
  busy: 'Un transfert est déjà en cours',
  listTimeout: 'Listing distant : délai dépassé',
  listSuperseded: 'Listing abandonné : une demande plus récente le remplace',
  mkdirTimeout: 'Création de dossier : aucune réponse de l’hôte',
  mkdirInvalidParent: 'Impossible de créer un dossier à cet endroit',
  refused: 'Refusé : cet appareil ne sert pas ses fichiers au pair',
  hostBusy: 'Hôte occupé par un autre transfert',
  beginTimeout: "L'hôte n'a pas répondu à la demande de téléchargement (délai dépassé)",
  resumeMismatch:
    'Reprise impossible — le fichier a changé depuis l’interruption. Relance le téléchargement.',
  readShort:
    'Lecture du fichier interrompue — envoi abandonné pour ne pas livrer un fichier incomplet.',
  blocked: 'Transfert bloqué — connexion saturée ou interrompue. Réessaie dans un instant.',
  restricted: 'Transfert interrompu — votre mode restreint bloque les fichiers.',
  stalled: 'Transfert interrompu — le pair ne répond plus. Réessaie dans un instant.',
  incomplete: (got, size) => `Fichier incomplet : ${got} octets reçus sur ${size} annoncés.`,
  tooLong: (got, size) => `Fichier trop long : ${got} octets reçus sur ${size} annoncés.`,
  noDone: "Pas de confirmation d'écriture de l'hôte (délai dépassé)",
  hostClosed: 'Session fermée pendant un transfert',
  viewerClosed: 'Connexion interrompue — canal fichiers fermé',
  // A write intake that answers nothing readable is closed: its write session has ended.
  intakeClosed: "Session d'écriture inconnue",
};

const MKDIR_CODES = new Set(['exists', 'invalid_name', 'invalid_parent', 'denied', 'unsupported', 'io', 'no_reply']);
const SHORTCUT = /^:[A-Za-z0-9_-]+:$/;

let idCounter = 0;
let engineSerial = 0;

function randomTag() {
  const words = globalThis.crypto.getRandomValues(new Uint32Array(2));
  return `${words[0].toString(36)}${words[1].toString(36)}`;
}

/** "ft_" + time in base 36 + "_" + the page's counter in base 36 (1..65535, then 0 again). */
export function newTransferId(nowMs) {
  idCounter = idCounter >= 65535 ? 0 : idCounter + 1;
  return `ft_${Math.floor(nowMs).toString(36)}_${idCounter.toString(36)}`;
}

/** Whether `path` is a shortcut such as ":desktop:". */
export function isShortcutPath(path) {
  return typeof path === 'string' && SHORTCUT.test(path);
}

/** "[code] message" → {code, message} for a folder-creation failure; any other text is "io". */
export function splitMkdirError(text) {
  const m = /^\[([a-z_]+)\]\s*([\s\S]*)$/.exec(text);
  if (m && MKDIR_CODES.has(m[1])) return { code: m[1], message: m[2] };
  return { code: 'io', message: text };
}

/** "[share_changed] …" / "[share_stopped] …" → an Error with `code`; other texts plain. */
export function transferError(text) {
  const m = /^\[(share_changed|share_stopped)\]\s*([\s\S]*)$/.exec(text);
  const error = new Error(m ? m[2] : text);
  if (m) error.code = m[1];
  return error;
}

/** 0 < bytes < total and a remote path: the requester may ask for the rest. */
export function isResumableRecord(record) {
  return (
    record != null &&
    typeof record.bytes === 'number' &&
    typeof record.total === 'number' &&
    record.bytes > 0 &&
    record.bytes < record.total &&
    typeof record.remotePath === 'string' &&
    record.remotePath !== ''
  );
}

/** Seconds of the wait for "done": one per 30,720 bytes, between 90 s and 10 min. */
export function doneTimeoutMs(size) {
  return Math.min(600000, Math.max(90000, Math.ceil(size / 30720) * 1000));
}

// --- Pause ------------------------------------------------------------------------------------

export const RUNNING = Object.freeze({ stage: 'running', origin: null, ticks: 0 });

/**
 * The pause state machine: (state, event) → {state, notify?, effect?}. Events: {type: "request",
 * origin, immediate}, {type: "release", origin}, {type: "tick", bytesMoved}, {type: "reset"}.
 */
export function reducePause(state, event) {
  switch (event.type) {
    case 'request':
      if (state.stage !== 'running') return { state };
      return {
        state: { stage: event.immediate ? 'paused' : 'pausing', origin: event.origin, ticks: 0 },
        notify: event.origin === 'local' ? 'pause' : undefined,
        effect: event.immediate ? 'paused' : 'pending',
      };
    case 'release':
      if (state.stage === 'running' || state.origin !== event.origin) return { state };
      return { state: RUNNING, notify: event.origin === 'local' ? 'resume' : undefined, effect: 'running' };
    case 'tick': {
      if (state.stage !== 'pausing') return { state };
      if (!event.bytesMoved) return { state: { ...state, stage: 'paused', ticks: 0 }, effect: 'paused' };
      const ticks = state.ticks + 1;
      if (ticks >= PAUSE_UNSUPPORTED_TICKS) return { state: RUNNING, effect: 'unsupported' };
      return { state: { ...state, ticks } };
    }
    case 'reset':
      return { state: RUNNING };
    default:
      return { state };
  }
}

// --- Engine -----------------------------------------------------------------------------------

const defaultTimers = {
  setTimeout: (fn, ms) => globalThis.setTimeout(fn, ms),
  clearTimeout: (handle) => globalThis.clearTimeout(handle),
  now: () => Date.now(),
};

function withoutUnset(message) {
  const out = {};
  for (const [k, v] of Object.entries(message)) if (v !== undefined && v !== null) out[k] = v;
  return out;
}

export class FileChannelEngine {
  /**
   * `deps`: send (text or bytes), invoke (command, args) → promise, bufferedAmount () → bytes,
   * whenDrained () → promise settled once the buffered amount falls to the drain level (optional),
   * log (text), onProgress (event), onPartial / onIncomingPartial (record), onSendInterrupted
   * (intent), isLocallyRestricted () → boolean, hostSide, timers {setTimeout, clearTimeout, now},
   * postBytes (address, at, bytes) → promise (optional: posts a write batch to the native write
   * session's loopback intake, `at` bytes after its first; rejects with the error text).
   */
  constructor(deps) {
    this.deps = deps;
    this.hostSide = deps.hostSide === true;
    this.timers = deps.timers ?? defaultTimers;
    engineSerial += 1;
    // Native write sessions are process-wide and every page counts its engines from one: a random
    // part keeps the engines of two pages apart (the wire id is kept).
    this.tag = `e${engineSerial.toString(36)}${randomTag()}`;
    this.active = null;
    this.pendingListings = new Map();
    this.listing = false; // a listing being served
    this.listingNext = null; // the "ls" served next
    this.pendingMkdirs = new Map();
    this.pendingDownload = null;
    this.expiredDownload = null;
    this.sendState = null;
    this.pendingSendAck = null;
    this.recv = null;
    this.pendingIncoming = null;
    this.pendingAsk = null;
    this.sendIntent = null;
    this.ackTimer = null;
    this.beginTimer = null;
    this.pause = RUNNING;
    this.openGate = null;
    this.recvTimer = null;
    this.recvLastSeen = 0;
    this.recvIdleTicks = 0;
    this.sendAbortError = null;
    this.disposed = false;
    this.disposal = null;
  }

  get busy() {
    return this.active !== null;
  }

  get pauseState() {
    return this.pause;
  }

  get canResumeTransfer() {
    return this.pause.stage !== 'running' && this.pause.origin === 'local';
  }

  // --- plumbing -------------------------------------------------------------------------------

  log(text) {
    this.deps.log?.(`[FT] ${text}`);
  }

  nativeId(id) {
    return `${id}-${this.tag}`;
  }

  invoke(command, args) {
    return Promise.resolve().then(() => this.deps.invoke(command, args));
  }

  sendCtl(message) {
    this.deps.send(JSON.stringify(withoutUnset(message)));
  }

  trySendCtl(message) {
    try {
      this.sendCtl(message);
    } catch (error) {
      this.log(`envoi impossible : ${errorText(error)}`);
    }
  }

  buffered() {
    const n = Number(this.deps.bufferedAmount?.() ?? 0);
    return Number.isFinite(n) ? n : 0;
  }

  sleep(ms) {
    return new Promise((resolve) => this.timers.setTimeout(resolve, ms));
  }

  /**
   * One step of the drain wait: the poll step, cut short when the channel reports its buffer
   * down to the drain level (`whenDrained`), so a fast channel is not left idle for the rest of
   * the step.
   */
  drainStep() {
    const drained = this.deps.whenDrained?.();
    if (!drained) return this.sleep(POLL_MS);
    let timer = null;
    const step = new Promise((resolve) => {
      timer = this.timers.setTimeout(resolve, POLL_MS);
    });
    return Promise.race([step, drained]).finally(() => this.timers.clearTimeout(timer));
  }

  later(ms, fn) {
    return this.timers.setTimeout(fn, ms);
  }

  stopTimer(name) {
    if (this[name] !== null) this.timers.clearTimeout(this[name]);
    this[name] = null;
  }

  emit(event) {
    const full = { ...event };
    if (full.status === 'active') {
      if (this.pause.stage === 'paused') full.paused = true;
      else if (this.pause.stage === 'pausing') full.pausePending = true;
    }
    this.deps.onProgress?.(full);
  }

  // --- dispatch -------------------------------------------------------------------------------

  onString(text) {
    if (this.disposed) return;
    let msg;
    try {
      msg = JSON.parse(text);
    } catch {
      return;
    }
    if (!msg || typeof msg !== 'object' || typeof msg.t !== 'string') return;
    if (!this.hostSide && this.refusedByRole(msg)) return;
    switch (msg.t) {
      case 'ls':
        return void this.serveListing(msg);
      case 'lsok':
      case 'lserr':
        return this.settleListing(msg);
      case 'get':
        return void this.serveGet(msg);
      case 'begin':
        return void this.beginReception(msg);
      case 'end':
        return void this.finishReception(msg);
      case 'pause':
      case 'resume':
        if (msg.id !== this.active) return;
        return this.applyPause(
          reducePause(this.pause, msg.t === 'pause' ? { type: 'request', origin: 'remote', immediate: true } : { type: 'release', origin: 'remote' }),
        );
      case 'done':
        return this.settleDone(msg);
      case 'err':
        return this.remoteError(msg);
      case 'rcvd':
        return this.noteAck(msg);
      case 'rask':
        return void this.answerAsk(msg);
      case 'rhas':
        if (this.pendingAsk && this.pendingAsk.id === msg.id) this.pendingAsk.resolve(msg.offset);
        return;
      case 'cancel':
        return void this.remoteCancel(msg);
      case 'mkdir':
        return void this.serveMkdir(msg);
      case 'mkdirok':
      case 'mkdirerr':
        return this.settleMkdir(msg);
      default:
    }
  }

  refusedByRole(msg) {
    const ownBegin =
      msg.t === 'begin' &&
      ((this.pendingDownload && this.pendingDownload.id === msg.id) || (this.expiredDownload && this.expiredDownload.id === msg.id));
    if (!['ls', 'get', 'rask', 'mkdir', 'begin'].includes(msg.t) || ownBegin) return false;
    this.log(`5.161 demande du pair refusée (rôle viewer) : ${msg.t}`);
    if (msg.t === 'ls') this.trySendCtl({ t: 'lserr', id: msg.id, error: TEXT.refused });
    else if (msg.t === 'get') this.trySendCtl({ t: 'err', id: msg.id, error: TEXT.refused });
    else if (msg.t === 'mkdir') this.trySendCtl({ t: 'mkdirerr', id: msg.id, error: TEXT.refused, code: 'unsupported' });
    else this.trySendCtl({ t: 'cancel', id: msg.id });
    return true;
  }

  // --- listings and folders -------------------------------------------------------------------

  listRemote(path, { filter, sortKey, sortDir } = {}) {
    if (this.disposed) return Promise.reject(new Error(TEXT.closed));
    const id = newTransferId(this.timers.now());
    const trimmed = typeof filter === 'string' ? filter.trim() : '';
    return new Promise((resolve, reject) => {
      const timer = this.later(LIST_TIMEOUT_MS, () => {
        if (this.pendingListings.delete(id)) reject(new Error(TEXT.listTimeout));
      });
      this.pendingListings.set(id, { resolve, reject, timer });
      try {
        this.sendCtl({
          t: 'ls',
          id,
          path,
          filter: trimmed || undefined,
          sortKey: sortKey && sortKey !== 'name' ? sortKey : undefined,
          sortDir: sortDir === 'desc' ? 'desc' : undefined,
        });
      } catch (error) {
        this.pendingListings.delete(id);
        this.timers.clearTimeout(timer);
        reject(error);
      }
    });
  }

  settleListing(msg) {
    const waiter = this.pendingListings.get(msg.id);
    if (!waiter) return;
    this.pendingListings.delete(msg.id);
    this.timers.clearTimeout(waiter.timer);
    if (msg.t === 'lsok') waiter.resolve(msg.listing);
    else waiter.reject(transferError(String(msg.error ?? '')));
  }

  // One listing at a time per technician: a listing of a large folder holds the program's page
  // calls, so a burst of requests runs one after the other. Of those waiting only the latest is
  // kept; the one it replaces is answered at once.
  async serveListing(msg) {
    if (this.listing) {
      if (this.listingNext) {
        this.trySendCtl({ t: 'lserr', id: this.listingNext.id, error: TEXT.listSuperseded });
      }
      this.listingNext = msg;
      return;
    }
    this.listing = true;
    try {
      await this.listOnce(msg);
    } finally {
      this.listing = false;
      const next = this.listingNext;
      this.listingNext = null;
      if (next && !this.disposed) void this.serveListing(next);
    }
  }

  async listOnce(msg) {
    try {
      let listing;
      if (msg.path === ':drives:') {
        listing = await this.invoke('list_drives', {});
      } else {
        let folder = msg.path;
        if (msg.path === ':desktop:') folder = await this.invoke('get_desktop_directory', {});
        else if (msg.path === ':tlplogs:') folder = await this.invoke('get_tlp_logs_directory', {});
        else if (typeof msg.path !== 'string' || msg.path === '') folder = await this.invoke('get_home_directory', {});
        listing = await this.invoke(
          'list_directory',
          withoutUnset({ path: folder, filter: msg.filter, sortKey: msg.sortKey, sortDir: msg.sortDir }),
        );
      }
      this.trySendCtl({ t: 'lsok', id: msg.id, listing });
    } catch (error) {
      this.trySendCtl({ t: 'lserr', id: msg.id, error: errorText(error) });
    }
  }

  makeRemoteDir(path, name) {
    if (this.disposed) return Promise.reject(new Error(TEXT.closed));
    const id = newTransferId(this.timers.now());
    return new Promise((resolve, reject) => {
      try {
        this.sendCtl({ t: 'mkdir', id, path, name });
      } catch (error) {
        reject(error);
        return;
      }
      const timer = this.later(MKDIR_TIMEOUT_MS, () => {
        if (!this.pendingMkdirs.delete(id)) return;
        const error = new Error(TEXT.mkdirTimeout);
        error.code = 'no_reply';
        reject(error);
      });
      this.pendingMkdirs.set(id, { resolve, reject, timer });
    });
  }

  settleMkdir(msg) {
    const waiter = this.pendingMkdirs.get(msg.id);
    if (!waiter) return;
    this.pendingMkdirs.delete(msg.id);
    this.timers.clearTimeout(waiter.timer);
    if (msg.t === 'mkdirok') {
      waiter.resolve(msg.path);
      return;
    }
    const error = new Error(String(msg.error ?? ''));
    error.code = MKDIR_CODES.has(msg.code) ? msg.code : 'io';
    waiter.reject(error);
  }

  async serveMkdir(msg) {
    const parent = typeof msg.path === 'string' ? msg.path : '';
    if (parent.trim() === '' || isShortcutPath(parent)) {
      this.trySendCtl({ t: 'mkdirerr', id: msg.id, error: TEXT.mkdirInvalidParent, code: 'invalid_parent' });
      return;
    }
    try {
      const path = await this.invoke('create_directory', { parent, name: msg.name, hostSide: this.hostSide });
      this.trySendCtl({ t: 'mkdirok', id: msg.id, path });
    } catch (error) {
      const { code, message } = splitMkdirError(errorText(error));
      this.trySendCtl({ t: 'mkdirerr', id: msg.id, error: message, code });
    }
  }

  discardPartial(path) {
    return this.invoke('ft_discard_partial', { path });
  }

  // --- pause ----------------------------------------------------------------------------------

  pauseTransfer() {
    if (this.disposed || this.active === null) return;
    const receiving = this.recv !== null || this.pendingDownload !== null;
    this.applyPause(reducePause(this.pause, { type: 'request', origin: 'local', immediate: !receiving }));
  }

  resumeTransfer() {
    this.applyPause(reducePause(this.pause, { type: 'release', origin: 'local' }));
  }

  applyPause(result) {
    const wasPaused = this.pause.stage === 'paused';
    this.pause = result.state;
    if (result.notify && this.active !== null) this.trySendCtl({ t: result.notify, id: this.active });
    if (wasPaused && this.pause.stage !== 'paused') this.wakeSender();
    if (!result.effect) return;
    const event = this.currentProgress();
    if (!event) return;
    this.deps.onProgress?.({
      ...event,
      status: 'active',
      paused: result.effect === 'paused' || undefined,
      pauseUnsupported: result.effect === 'unsupported' || undefined,
      pausePending: result.effect === 'pending' || undefined,
    });
  }

  wakeSender() {
    const gate = this.openGate;
    this.openGate = null;
    gate?.();
  }

  /** Waits while the transfer is paused, unless `ended` () tells that it was cancelled meanwhile. */
  waitWhilePaused(ended) {
    if (this.pause.stage !== 'paused' || ended() || this.disposed) return Promise.resolve(false);
    return new Promise((resolve) => {
      this.openGate = () => resolve(true);
    }).then(() => this.waitWhilePaused(ended).then(() => true));
  }

  currentProgress() {
    if (this.sendState) {
      const s = this.sendState;
      return { id: s.id, filename: s.filename, direction: s.direction, bytesTransferred: s.sent, totalBytes: s.size };
    }
    if (this.recv) {
      const r = this.recv;
      return { id: r.id, filename: r.filename, direction: 'download', bytesTransferred: r.received, totalBytes: r.total };
    }
    if (this.pendingSendAck) {
      const p = this.pendingSendAck;
      return { id: p.id, filename: p.filename, direction: p.direction, bytesTransferred: p.total, totalBytes: p.total };
    }
    return null;
  }

  // --- clearing -------------------------------------------------------------------------------

  clearTransfer(id) {
    if (this.sendIntent?.id === id) this.sendIntent = null;
    if (this.pendingIncoming?.id === id) this.pendingIncoming = null;
    if (this.pendingDownload?.id === id) this.pendingDownload = null;
    if (this.pendingSendAck?.id === id) this.pendingSendAck = null;
    if (this.sendState?.id === id) this.sendState = null;
    if (this.recv?.id === id) this.recv = null;
    if (this.active === id) {
      this.active = null;
      this.pause = RUNNING;
      this.wakeSender();
    }
    this.stopWatchdog();
    this.stopTimer('ackTimer');
    this.stopTimer('beginTimer');
  }

  // --- download, requester --------------------------------------------------------------------

  download(remotePath, filename, destDir, record = null) {
    if (this.disposed) throw new Error(TEXT.closed);
    if (this.active !== null) throw new Error(TEXT.busy);
    const resuming = isResumableRecord(record);
    const id = resuming ? record.id : newTransferId(this.timers.now());
    this.active = id;
    this.pendingDownload = { id, filename, destDir, remotePath, record: resuming ? record : null };
    const start = resuming ? record.bytes : 0;
    this.emit({ id, filename, direction: 'download', bytesTransferred: start, totalBytes: resuming ? record.total : 0, status: 'active' });
    try {
      this.sendCtl({ t: 'get', id, path: remotePath, offset: resuming ? record.bytes : undefined });
    } catch (error) {
      this.emit({ id, filename, direction: 'download', bytesTransferred: start, totalBytes: 0, status: 'failed', error: errorText(error) });
      this.clearTransfer(id);
      throw error;
    }
    this.beginTimer = this.later(BEGIN_TIMEOUT_MS, () => {
      this.beginTimer = null;
      if (this.pendingDownload?.id !== id) return;
      this.expiredDownload = this.pendingDownload;
      this.pendingDownload = null;
      this.emit({ id, filename, direction: 'download', bytesTransferred: start, totalBytes: 0, status: 'failed', error: TEXT.beginTimeout });
      this.clearTransfer(id);
    });
    this.log(`download demandé : ${filename}`);
    return id;
  }

  // --- download, server -----------------------------------------------------------------------

  async serveGet(msg) {
    if (this.active !== null) {
      this.trySendCtl({ t: 'err', id: msg.id, error: TEXT.hostBusy });
      return;
    }
    const id = msg.id;
    this.active = id;
    let info;
    try {
      info = await this.invoke('get_file_info', { path: msg.path });
    } catch (error) {
      this.trySendCtl({ t: 'err', id, error: errorText(error) });
      this.clearTransfer(id);
      return;
    }
    if (this.active !== id || this.disposed) return;
    const size = Number(info?.size ?? 0);
    const offset = Number(msg.offset);
    const start = Number.isFinite(offset) && offset > 0 && offset < size ? Math.floor(offset) : 0;
    await this.streamFile({ id, path: msg.path, filename: info?.name ?? '', size, start, direction: 'download' });
  }

  // --- upload, sender -------------------------------------------------------------------------

  async upload(localPath, filename, size, destDir, resume = false) {
    if (this.disposed) throw new Error(TEXT.closed);
    if (this.active !== null) throw new Error(TEXT.busy);
    const id = typeof resume === 'string' ? resume : newTransferId(this.timers.now());
    this.active = id;
    let start = 0;
    if (resume) {
      const offset = await this.askOffset({ id, name: filename, size, destDir });
      if (this.active !== id || this.disposed) return id;
      const n = Number(offset);
      start = Number.isFinite(n) && n > 0 && n < size ? Math.floor(n) : 0;
    }
    this.sendIntent = { id, localPath, filename, size, destDir };
    await this.streamFile({ id, path: localPath, filename, size, start, destDir, direction: 'upload' });
    return id;
  }

  askOffset({ id, name, size, destDir }) {
    return new Promise((resolve) => {
      const done = (offset) => {
        if (this.pendingAsk?.id !== id) return;
        this.timers.clearTimeout(this.pendingAsk.timer);
        this.pendingAsk = null;
        resolve(offset);
      };
      this.pendingAsk = { id, resolve: done, timer: this.later(RHAS_TIMEOUT_MS, () => done(0)) };
      try {
        this.sendCtl({ t: 'rask', id, name, size, destDir });
      } catch {
        done(0);
      }
    });
  }

  async answerAsk(msg) {
    this.pendingIncoming = null;
    let offset = 0;
    try {
      const found = await this.invoke('ft_find_partial', {
        filename: msg.name,
        destDir: msg.destDir ?? null,
        total: msg.size,
        hostSide: this.hostSide,
      });
      if (found && found.bytes > 0 && found.bytes < msg.size) {
        this.pendingIncoming = { id: msg.id, path: found.path, bytes: found.bytes, total: msg.size };
        offset = found.bytes;
      }
    } catch {
      offset = 0;
    }
    this.trySendCtl({ t: 'rhas', id: msg.id, offset });
  }

  // --- sending a file -------------------------------------------------------------------------

  async streamFile({ id, path, filename, size, start, destDir, direction }) {
    const ack = { peerReceived: null };
    const s = { id, path, filename, size, direction, sent: start, shown: start, cancelled: false, ack };
    this.sendState = s;
    this.sendAbortError = null;
    const failSend = (text) => {
      s.cancelled = true;
      this.sendAbortError = { id, text };
    };
    const stalledText = () => (this.deps.isLocallyRestricted?.() ? TEXT.restricted : TEXT.blocked);
    const event = (status, extra = {}) =>
      this.emit({ id, filename, direction, bytesTransferred: s.sent, totalBytes: size, status, ...extra });
    const reads = [];
    let asked = s.sent;
    let held = new Uint8Array(0); // read, not yet sent
    try {
      this.sendCtl({ t: 'begin', id, name: filename, size, destDir, offset: start > 0 ? start : undefined });
      while (s.sent < size && !s.cancelled && !this.disposed) {
        await this.waitWhilePaused(() => s.cancelled);
        if (s.cancelled || this.disposed) break;
        // Drain: the channel's queue above the level, and no progress for too long, is a stall.
        let lastProgress = this.timers.now();
        let lastBuffered = this.buffered();
        let lastAck = ack.peerReceived;
        while (this.buffered() > DRAIN_LEVEL_BYTES && !s.cancelled && !this.disposed) {
          await this.drainStep();
          const b = this.buffered();
          if (ack.peerReceived !== lastAck || b < lastBuffered || this.pause.stage !== 'running') {
            lastProgress = this.timers.now();
            lastAck = ack.peerReceived;
            lastBuffered = b;
          } else if (this.timers.now() - lastProgress > STALL_MS) {
            this.trySendCtl({ t: 'cancel', id });
            failSend(stalledText());
          }
        }
        while (ack.peerReceived !== null && s.sent - ack.peerReceived >= MAX_UNACKED_BYTES && !s.cancelled && !this.disposed) {
          await this.sleep(POLL_MS);
        }
        await this.waitWhilePaused(() => s.cancelled);
        if (s.cancelled || this.disposed) break;
        if (held.length === 0) {
          // Reads are asked for ahead, in order; each answers the offset it was asked at, so a
          // short one drops those behind it and the reads start again where its bytes stop.
          while (reads.length < READ_WINDOW && asked < size) {
            // Never past the size announced in "begin": a file that grows while it is sent (a log
            // being written) is sent as it was announced.
            const len = Math.min(READ_BYTES, size - asked);
            const read = this.invoke('ft_read_chunk', { path, offset: asked, len, hostSide: this.hostSide });
            read.catch(() => {});
            reads.push(read);
            asked += len;
          }
          const b64 = await reads.shift();
          if (s.cancelled || this.disposed) break;
          held = typeof b64 === 'string' && b64 !== '' ? base64ToBytes(b64) : new Uint8Array(0);
          if (held.length > size - s.sent) held = held.subarray(0, size - s.sent);
          if (held.length === 0) {
            if (s.sent < size) {
              this.trySendCtl({ t: 'cancel', id });
              failSend(TEXT.readShort);
            }
            break;
          }
          if (held.length < READ_BYTES && s.sent + held.length < size) {
            reads.length = 0;
            asked = s.sent + held.length;
          }
        }
        const bytes = held.subarray(0, CHUNK_BYTES);
        held = held.subarray(bytes.length);
        this.deps.send(bytes);
        s.sent += bytes.length;
        // What has left this end, then what the peer acknowledged: the first acknowledgement can
        // be behind what already left, and the progress shown never goes back.
        const moved = ack.peerReceived !== null ? Math.min(s.sent, ack.peerReceived) : Math.max(0, s.sent - this.buffered());
        s.shown = Math.max(s.shown, moved);
        this.emit({ id, filename, direction, bytesTransferred: s.shown, totalBytes: size, status: 'active' });
      }
    } catch (error) {
      if (this.sendState !== s) return;
      this.trySendCtl({ t: 'err', id, error: errorText(error) });
      event('failed', { error: errorText(error) });
      this.clearTransfer(id);
      return;
    }
    if (this.sendState !== s) return;
    if (this.disposed) return;
    if (s.cancelled) {
      const failure = this.sendAbortError?.id === id ? this.sendAbortError.text : null;
      if (failure) event('failed', { error: failure });
      else event('cancelled');
      this.clearTransfer(id);
      return;
    }
    this.trySendCtl({ t: 'end', id });
    this.pendingSendAck = { id, filename, direction, total: size, ack, shown: s.shown };
    this.sendState = null;
    await this.waitSentDrained(this.pendingSendAck, stalledText);
  }

  async waitSentDrained(p, stalledText) {
    const { id, filename, direction, total, ack } = p;
    let lastProgress = this.timers.now();
    let lastAck = ack.peerReceived;
    let lastBuffered = this.buffered();
    for (;;) {
      if (this.pendingSendAck !== p || this.disposed) return;
      const b = this.buffered();
      if ((ack.peerReceived ?? 0) >= total || b === 0) break;
      if (ack.peerReceived !== lastAck || b < lastBuffered || this.pause.stage !== 'running') {
        lastProgress = this.timers.now();
        lastAck = ack.peerReceived;
        lastBuffered = b;
      } else if (this.timers.now() - lastProgress > STALL_MS) {
        this.trySendCtl({ t: 'cancel', id });
        this.emit({ id, filename, direction, bytesTransferred: ack.peerReceived ?? 0, totalBytes: total, status: 'failed', error: stalledText() });
        this.clearTransfer(id);
        return;
      }
      p.shown = Math.max(p.shown, ack.peerReceived ?? 0, total - b);
      this.emit({ id, filename, direction, bytesTransferred: p.shown, totalBytes: total, status: 'active' });
      await this.sleep(END_POLL_MS);
    }
    this.emit({ id, filename, direction, bytesTransferred: total, totalBytes: total, status: 'active' });
    this.ackTimer = this.later(doneTimeoutMs(total), () => {
      this.ackTimer = null;
      if (this.pendingSendAck !== p) return;
      this.emit({ id, filename, direction, bytesTransferred: total, totalBytes: total, status: 'failed', error: TEXT.noDone });
      this.clearTransfer(id);
    });
  }

  noteAck(msg) {
    const n = Number(msg.bytes);
    if (!Number.isFinite(n) || n < 0) return;
    for (const holder of [this.sendState, this.pendingSendAck]) {
      if (holder && holder.id === msg.id) {
        holder.ack.peerReceived = Math.max(holder.ack.peerReceived ?? 0, Math.floor(n));
      }
    }
  }

  settleDone(msg) {
    const p = this.pendingSendAck;
    if (!p || p.id !== msg.id) return;
    this.emit({
      id: p.id,
      filename: p.filename,
      direction: p.direction,
      bytesTransferred: p.total,
      totalBytes: p.total,
      status: 'completed',
      savedPath: typeof msg.savedPath === 'string' ? msg.savedPath : '',
    });
    this.clearTransfer(p.id);
  }

  // --- reception ------------------------------------------------------------------------------

  async beginReception(msg) {
    const id = msg.id;
    if (this.recv !== null || this.sendState !== null || (this.active !== null && this.active !== id)) {
      this.trySendCtl({ t: 'cancel', id });
      return;
    }
    if (this.expiredDownload?.id === id) {
      this.pendingDownload = this.expiredDownload;
      this.expiredDownload = null;
    }
    const own = this.pendingDownload?.id === id ? this.pendingDownload : null;
    const filename = own ? own.filename : String(msg.name ?? '');
    const destDir = own ? own.destDir : msg.destDir;
    const remotePath = own ? own.remotePath : undefined;
    let record = own ? own.record : null;
    if (!own && this.pendingIncoming?.id === id) record = this.pendingIncoming;
    this.pendingIncoming = null;
    const size = Number(msg.size);
    const total = Number.isFinite(size) && size >= 0 ? Math.floor(size) : 0;
    const offset = Number(msg.offset);
    const start = Number.isFinite(offset) && offset > 0 ? Math.floor(offset) : 0;
    if (start > 0 && (!record || start !== record.bytes || total !== record.total)) {
      this.active = id;
      this.trySendCtl({ t: 'cancel', id });
      this.emit({ id, filename, direction: 'download', bytesTransferred: 0, totalBytes: total, status: 'failed', error: TEXT.resumeMismatch });
      this.clearTransfer(id);
      return;
    }
    this.active = id;
    this.stopTimer('beginTimer');
    this.pendingDownload = null;
    const r = {
      id,
      filename,
      total,
      received: start,
      cancelled: false,
      chain: Promise.resolve(),
      writeError: null,
      written: start,
      acked: start,
      ackedAt: this.timers.now(),
      queue: [],
      queued: 0,
      remotePath,
      destDir,
      resumedFrom: record ? record.path : undefined,
      savedPath: null,
      discarding: false,
      backlog: 0, // batches handed to the chain and not yet written
      halted: false, // a lost channel: batches not yet begun are not written
      opened: null,
      intake: null,
      intakeAt: 0,
    };
    this.recv = r;
    const openArgs = {
      transferId: this.nativeId(id),
      filename,
      destDir: destDir ?? null,
      hostSide: this.hostSide,
      total,
    };
    if (record) {
      openArgs.resumePath = record.path;
      openArgs.resumeOffset = start;
    }
    r.opened = this.invoke('ft_open_write', openArgs).then(async (opened) => {
      // Batches go to the session's loopback intake when the program offers one.
      if (this.deps.postBytes) {
        r.intake = await this.invoke('ft_write_intake', { transferId: openArgs.transferId, hostSide: this.hostSide }).catch(() => null);
      }
      return opened;
    });
    r.chain = r.opened.then(() => {});
    try {
      await r.opened;
    } catch (error) {
      if (this.recv !== r) return;
      r.cancelled = true;
      r.discarding = true;
      this.trySendCtl({ t: 'err', id, error: errorText(error) });
      this.emit({ id, filename, direction: 'download', bytesTransferred: start, totalBytes: total, status: 'failed', error: errorText(error) });
      this.clearTransfer(id);
      return;
    }
    if (this.recv !== r) return;
    // The acknowledgements follow the disk, so the first may be a write away: this one puts the
    // sender under its bound of unacknowledged bytes from the start.
    r.ackedAt = this.timers.now();
    this.trySendCtl({ t: 'rcvd', id, bytes: start });
    this.emit({ id, filename, direction: 'download', bytesTransferred: start, totalBytes: total, status: 'active' });
    this.startWatchdog(r);
  }

  onBinary(data) {
    const r = this.recv;
    if (this.disposed || !r || r.cancelled) return;
    const bytes = data instanceof Uint8Array ? data : new Uint8Array(data);
    if (r.received + bytes.length > r.total) {
      // More than announced: refused before it reaches the disk.
      const got = r.received + bytes.length;
      void this.failReception(r, TEXT.tooLong(got, r.total));
      return;
    }
    r.received += bytes.length;
    r.queue.push(bytes);
    r.queued += bytes.length;
    if (r.queued >= WRITE_BATCH_BYTES) this.flushQueue(r);
    this.acknowledge(r);
    this.emit({ id: r.id, filename: r.filename, direction: 'download', bytesTransferred: r.received, totalBytes: r.total, status: 'active' });
  }

  /**
   * "rcvd" with the bytes on disk, once 4 MiB more are there or 250 ms have passed: the sender
   * keeps at most 8 MiB beyond it, so what this end holds and has still to write stays bounded
   * whatever the disk's pace.
   */
  acknowledge(r) {
    const now = this.timers.now();
    if (r.written > r.acked && (r.written - r.acked >= ACK_EVERY_BYTES || now - r.ackedAt >= ACK_EVERY_MS)) {
      r.acked = r.written;
      r.ackedAt = now;
      this.trySendCtl({ t: 'rcvd', id: r.id, bytes: r.written });
    }
  }

  flushQueue(r) {
    if (r.queued === 0) return;
    const batch = new Uint8Array(r.queued);
    let at = 0;
    for (const part of r.queue) {
      batch.set(part, at);
      at += part.length;
    }
    r.queue = [];
    r.queued = 0;
    const transferId = this.nativeId(r.id);
    r.backlog += 1;
    r.chain = r.chain.then(() => {
      if (r.discarding || r.halted || r.writeError) return undefined;
      const chunk = (more) => this.invoke('ft_write_chunk', { transferId, dataB64: bytesToBase64(batch), hostSide: this.hostSide, ...more });
      const written =
        typeof r.intake === 'string'
          ? Promise.resolve().then(() => this.deps.postBytes(r.intake, r.intakeAt, batch)).catch((error) => {
            if (error?.unanswered !== true) throw error || TEXT.intakeClosed;
            // The intake gave no answer: this batch and the next go as chunks. The program ends
            // the intake and skips what it may have taken of this one after all.
            r.intake = null;
            return chunk({ intakeAt: r.intakeAt });
          })
          : chunk({});
      return written.then(() => {
        r.intakeAt += batch.length;
        r.written += batch.length;
        if (this.recv === r && !r.cancelled) this.acknowledge(r);
      }).catch((error) => {
        r.writeError = error;
      });
    }).finally(() => {
      r.backlog -= 1;
    });
  }

  async finishReception(msg) {
    const r = this.recv;
    if (!r || r.id !== msg.id || r.cancelled) return;
    this.stopWatchdog();
    this.flushQueue(r);
    await r.chain.catch(() => {});
    if (r.cancelled || this.recv !== r) return;
    try {
      if (r.writeError) throw r.writeError;
      if (r.total > 0 && r.received < r.total) throw new Error(TEXT.incomplete(r.received, r.total));
      if (r.written > r.acked) {
        r.acked = r.written;
        this.trySendCtl({ t: 'rcvd', id: r.id, bytes: r.written });
      }
      const saved = await this.invoke('ft_close_write', { transferId: this.nativeId(r.id), hostSide: this.hostSide });
      if (this.recv !== r) return;
      r.savedPath = typeof saved === 'string' ? saved : '';
      this.trySendCtl({ t: 'done', id: r.id, savedPath: r.savedPath });
      // `resumedFrom`: the partial file the reception went on with, which is now the saved file.
      this.emit({ id: r.id, filename: r.filename, direction: 'download', bytesTransferred: r.received, totalBytes: r.total, status: 'completed', savedPath: r.savedPath, resumedFrom: r.resumedFrom });
      this.clearTransfer(r.id);
    } catch (error) {
      if (this.recv !== r) return;
      await this.failReception(r, errorText(error));
    }
  }

  /** A reception that cannot go on: its partial is deleted, the peer told, the failure shown. */
  async failReception(r, text) {
    r.cancelled = true;
    this.stopWatchdog();
    const interrupted = this.interruptReception(r, 'writeError');
    this.trySendCtl({ t: 'err', id: r.id, error: text });
    this.emit({ id: r.id, filename: r.filename, direction: 'download', bytesTransferred: r.received, totalBytes: r.total, status: 'failed', error: text });
    this.clearTransfer(r.id);
    await interrupted;
  }

  startWatchdog(r) {
    this.stopWatchdog();
    this.recvLastSeen = r.received;
    this.recvIdleTicks = 0;
    const tick = () => {
      this.recvTimer = null;
      if (this.recv !== r || r.cancelled) return;
      const moved = r.received !== this.recvLastSeen;
      this.recvLastSeen = r.received;
      if (this.pause.stage !== 'running') this.applyPause(reducePause(this.pause, { type: 'tick', bytesMoved: moved }));
      if (moved || this.pause.stage === 'paused') {
        this.recvIdleTicks = 0;
      } else {
        this.recvIdleTicks += 1;
        if (this.recvIdleTicks >= WATCHDOG_IDLE_TICKS) {
          r.cancelled = true;
          void this.interruptReception(r, 'stalled');
          this.trySendCtl({ t: 'cancel', id: r.id });
          this.emit({ id: r.id, filename: r.filename, direction: 'download', bytesTransferred: r.received, totalBytes: r.total, status: 'failed', error: TEXT.stalled });
          this.clearTransfer(r.id);
          return;
        }
      }
      this.recvTimer = this.later(WATCHDOG_MS, tick);
    };
    this.recvTimer = this.later(WATCHDOG_MS, tick);
  }

  stopWatchdog() {
    this.stopTimer('recvTimer');
  }

  /**
   * Suspends ("channelLost", "stalled") or aborts (any other reason) the reception's file. A lost
   * channel costs one write at most: the batch being written is finished and the bytes behind it
   * dropped (the sender sends them again from the partial's length), or, with no batch under
   * way, the bytes held are written. So the partial is free for a resume at once, not after a
   * backlog written at a loaded disk's pace.
   */
  async interruptReception(r, reason) {
    const transferId = this.nativeId(r.id);
    if (reason !== 'channelLost' && reason !== 'stalled') {
      r.discarding = true;
      r.queue = [];
      r.queued = 0;
      await r.chain.catch(() => {});
      await r.opened?.catch(() => {});
      await this.invoke('ft_abort_write', { transferId }).catch(() => {});
      return;
    }
    if (reason === 'channelLost' && r.backlog > 0) {
      r.halted = true;
      r.queue = [];
      r.queued = 0;
    } else {
      this.flushQueue(r);
    }
    await r.chain.catch(() => {});
    if (r.opened) {
      try {
        await r.opened;
      } catch {
        return;
      }
    }
    let kept;
    try {
      kept = await this.invoke('ft_suspend_write', { transferId, hostSide: this.hostSide, total: r.total });
    } catch {
      await this.invoke('ft_abort_write', { transferId }).catch(() => {});
      return;
    }
    const record = {
      id: r.id,
      filename: r.filename,
      path: kept?.path,
      bytes: Number(kept?.bytes ?? 0),
      total: r.total,
      remotePath: r.remotePath,
      destDir: r.destDir,
    };
    const partly = record.bytes > 0 && record.bytes < record.total;
    if (isResumableRecord(record)) {
      this.log(`réception interrompue, ${record.bytes} octets conservés : ${record.filename}`);
      this.deps.onPartial?.(record);
    } else if (record.path && partly) {
      this.log(`envoi interrompu, ${record.bytes} octets conservés pour la reprise : ${record.filename}`);
      this.deps.onIncomingPartial?.(record);
    } else {
      r.discarding = true;
      if (record.path) await this.invoke('ft_discard_partial', { path: record.path }).catch(() => {});
      else await this.invoke('ft_abort_write', { transferId }).catch(() => {});
    }
  }

  // --- cancel and errors ----------------------------------------------------------------------

  cancel() {
    if (this.sendState) {
      this.sendState.cancelled = true;
      this.trySendCtl({ t: 'cancel', id: this.sendState.id });
      this.wakeSender();
      return;
    }
    const p = this.pendingSendAck;
    if (p) {
      this.trySendCtl({ t: 'cancel', id: p.id });
      this.emit({ id: p.id, filename: p.filename, direction: p.direction, bytesTransferred: p.ack.peerReceived ?? 0, totalBytes: p.total, status: 'cancelled' });
      this.clearTransfer(p.id);
      return;
    }
    const r = this.recv;
    if (r) {
      r.cancelled = true;
      this.trySendCtl({ t: 'cancel', id: r.id });
      void this.interruptReception(r, 'localCancel');
      this.emit({ id: r.id, filename: r.filename, direction: 'download', bytesTransferred: r.received, totalBytes: r.total, status: 'cancelled' });
      this.clearTransfer(r.id);
      return;
    }
    const d = this.pendingDownload;
    if (d) {
      this.trySendCtl({ t: 'cancel', id: d.id });
      this.emit({ id: d.id, filename: d.filename, direction: 'download', bytesTransferred: d.record?.bytes ?? 0, totalBytes: d.record?.total ?? 0, status: 'cancelled' });
      this.clearTransfer(d.id);
    }
  }

  remoteCancel(msg) {
    if (this.sendState?.id === msg.id) {
      this.sendState.cancelled = true;
      this.wakeSender();
      return;
    }
    const p = this.pendingSendAck;
    if (p?.id === msg.id) {
      this.emit({ id: p.id, filename: p.filename, direction: p.direction, bytesTransferred: p.ack.peerReceived ?? 0, totalBytes: p.total, status: 'cancelled' });
      this.clearTransfer(p.id);
      return;
    }
    const r = this.recv;
    if (r?.id === msg.id && !r.cancelled) {
      r.cancelled = true;
      void this.interruptReception(r, 'remoteCancel');
      this.emit({ id: r.id, filename: r.filename, direction: 'download', bytesTransferred: r.received, totalBytes: r.total, status: 'cancelled' });
      this.clearTransfer(r.id);
    }
  }

  remoteError(msg) {
    const error = transferError(String(msg.error ?? ''));
    const fail = (base) => this.emit({ ...base, status: 'failed', error: error.message, errorCode: error.code });
    if (this.sendState?.id === msg.id) {
      const s = this.sendState;
      s.cancelled = true;
      this.sendAbortError = { id: s.id, text: error.message };
      this.wakeSender();
      return;
    }
    const r = this.recv;
    if (r?.id === msg.id) {
      r.cancelled = true;
      void this.interruptReception(r, 'peerError');
      fail({ id: r.id, filename: r.filename, direction: 'download', bytesTransferred: r.received, totalBytes: r.total });
      this.clearTransfer(r.id);
      return;
    }
    const p = this.pendingSendAck;
    if (p?.id === msg.id) {
      fail({ id: p.id, filename: p.filename, direction: p.direction, bytesTransferred: p.ack.peerReceived ?? 0, totalBytes: p.total });
      this.clearTransfer(p.id);
      return;
    }
    const d = this.pendingDownload;
    if (d?.id === msg.id) {
      fail({ id: d.id, filename: d.filename, direction: 'download', bytesTransferred: 0, totalBytes: 0 });
      this.clearTransfer(d.id);
    }
  }

  // --- disposal -------------------------------------------------------------------------------

  /** The channel is gone; the promise settles once a reception's partial is suspended. */
  dispose(reason) {
    if (this.disposal) return this.disposal;
    this.disposed = true;
    const rejectAll = (map) => {
      for (const waiter of map.values()) {
        this.timers.clearTimeout(waiter.timer);
        waiter.reject(new Error(reason));
      }
      map.clear();
    };
    rejectAll(this.pendingListings);
    rejectAll(this.pendingMkdirs);
    this.stopTimer('ackTimer');
    this.stopTimer('beginTimer');
    this.stopWatchdog();
    if (this.pendingAsk) this.pendingAsk.resolve(0);
    const failed = (base) => this.emit({ ...base, status: 'failed', error: reason });
    const intent = this.sendIntent;
    const s = this.sendState;
    const p = this.pendingSendAck;
    if (intent && (s?.id === intent.id || p?.id === intent.id)) this.deps.onSendInterrupted?.({ ...intent });
    if (s) {
      s.cancelled = true;
      failed({ id: s.id, filename: s.filename, direction: s.direction, bytesTransferred: s.ack.peerReceived ?? 0, totalBytes: s.size });
    }
    if (p) failed({ id: p.id, filename: p.filename, direction: p.direction, bytesTransferred: p.ack.peerReceived ?? 0, totalBytes: p.total });
    let suspended = Promise.resolve();
    const r = this.recv;
    if (r && !r.cancelled) {
      r.cancelled = true;
      suspended = this.interruptReception(r, 'channelLost');
      failed({ id: r.id, filename: r.filename, direction: 'download', bytesTransferred: r.received, totalBytes: r.total });
    }
    const d = this.pendingDownload;
    if (d) failed({ id: d.id, filename: d.filename, direction: 'download', bytesTransferred: d.record?.bytes ?? 0, totalBytes: d.record?.total ?? 0 });
    this.sendState = null;
    this.pendingSendAck = null;
    this.recv = null;
    this.pendingDownload = null;
    this.expiredDownload = null;
    this.sendIntent = null;
    this.pendingIncoming = null;
    this.active = null;
    this.pause = RUNNING;
    this.wakeSender();
    this.disposal = suspended.catch(() => {});
    return this.disposal;
  }
}

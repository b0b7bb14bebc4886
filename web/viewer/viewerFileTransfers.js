// The technician's side of the "file" channel in one viewer session: the FileChannelEngine of the
// current channel (control frames sent while the channel still connects wait for its opening),
// the automatic resume bookkeeping that outlives a channel (ResumeKeeper), and the queue of the
// files panel, whose transfers run one after another. Lives as long as the connection client,
// so a panel that is closed and opened again finds its transfers where they were.

import { FileChannelEngine, TEXT } from '../shared/fileChannelEngine.js';
import { ResumeKeeper } from '../shared/fileResume.js';
import { INSTALLER_TEXT, InstallerUpload, STAGING_DIR } from './installerUpload.js';
import { ListenerSet } from '../shared/listenerSet.js';
import { TransferRate } from './transferRate.js';

const kSettled = new Set(['completed', 'failed', 'cancelled']);

export class ViewerFileTransfers {
  /**
   * `deps`: invoke, log (text), peerId () → the connected host's identifier, timers (optional),
   * postBytes (optional: posts a write batch to the program's loopback intake, as the engine's).
   */
  constructor(deps) {
    this.deps = deps;
    this.engine = null;
    this.channel = null;
    this.waitingFrames = [];
    this.localFilesRestricted = false;
    this.keeper = new ResumeKeeper({
      engine: () => this.engine,
      invoke: deps.invoke,
      peerId: deps.peerId,
      onProgress: (event) => this.record(event),
    });
    // id → the newest progress event of that transfer, in the order transfers started.
    this.transfers = new Map();
    // id → the speed of that transfer while it runs.
    this.rates = new Map();
    // Transfers asked for and not started yet: {key, direction, filename, size, localPath, remotePath, destDir}.
    this.queue = [];
    // The queued transfer that runs now, taken off the queue.
    this.current = null;
    this.listeners = new ListenerSet();
    this.nextKey = 0;
    // The installer upload of the install panel, while it runs (InstallerUpload).
    this.installer = null;
  }

  get resumeState() {
    return this.keeper.resumeState;
  }
  get sendResumeState() {
    return this.keeper.sendResumeState;
  }

  /** A new "file" channel: a new engine for it, the previous one disposed. */
  adopt(channel) {
    this.detach();
    this.channel = channel;
    this.waitingFrames = [];
    const engine = new FileChannelEngine({
      hostSide: false,
      send: (frame) => this.sendFrame(channel, frame),
      invoke: this.deps.invoke,
      postBytes: this.deps.postBytes,
      bufferedAmount: () => channel.bufferedAmount ?? 0,
      log: (text) => this.deps.log?.(text),
      onProgress: (event) => this.record(this.keeper.noteProgress(event)),
      onPartial: (record) => this.keeper.rememberPartial(record),
      onSendInterrupted: (intent) => this.keeper.rememberSend(intent),
      isLocallyRestricted: () => this.localFilesRestricted,
      timers: this.deps.timers,
    });
    this.engine = engine;
    channel.onmessage = (e) => (typeof e.data === 'string' ? engine.onString(e.data) : engine.onBinary(e.data));
    channel.onopen = () => this.opened(channel);
    channel.onclose = () => {
      if (this.channel === channel) this.detach();
    };
    if (channel.readyState === 'open') this.opened(channel);
  }

  sendFrame(channel, frame) {
    if (channel.readyState === 'connecting') {
      this.waitingFrames.push(frame);
      return;
    }
    channel.send(frame);
  }

  opened(channel) {
    if (this.channel !== channel) return;
    const frames = this.waitingFrames;
    this.waitingFrames = [];
    for (const frame of frames) {
      try {
        channel.send(frame);
      } catch (e) {
        this.deps.log?.(`[FT] envoi en attente impossible : ${e?.message ?? e}`);
      }
    }
    this.keeper.tryResumeTransfer();
    this.changed();
    this.pump();
  }

  /** The channel is gone: its engine is disposed and forgotten; settles once that is done. */
  detach() {
    const engine = this.engine;
    this.engine = null;
    this.channel = null;
    this.waitingFrames = [];
    if (!engine) return Promise.resolve();
    const disposal = engine.dispose(TEXT.viewerClosed);
    this.changed();
    return disposal;
  }

  get ready() {
    return this.engine !== null && this.channel?.readyState === 'open';
  }

  /** Whether a transfer runs or waits its turn (the session window's close guard asks). */
  get running() {
    return this.current !== null || this.queue.length > 0 || (this.engine?.busy ?? false);
  }

  listRemote(path, options) {
    if (!this.engine) return Promise.reject(new Error(TEXT.closed));
    return this.engine.listRemote(path, options);
  }

  makeRemoteDir(path, name) {
    if (!this.engine) return Promise.reject(new Error(TEXT.closed));
    return this.engine.makeRemoteDir(path, name);
  }

  /**
   * Queues uploads of local files ({path, name, size}) into the host's `destDir`; a file already
   * queued or moving to that folder is not queued again. Returns the names of those passed over.
   */
  enqueueUploads(files, destDir) {
    return this.enqueue(files.map((f) => ({ direction: 'upload', filename: f.name, size: f.size, localPath: f.path, destDir })));
  }

  /**
   * Queues downloads of host files ({path, name, size}) into the local `destDir`; a file already
   * queued or moving to that folder is not queued again. Returns the names of those passed over.
   */
  enqueueDownloads(files, destDir) {
    return this.enqueue(files.map((f) => ({ direction: 'download', filename: f.name, size: f.size, remotePath: f.path, destDir })));
  }

  enqueue(entries) {
    const same = (a, b) => a !== null && a.direction === b.direction && a.destDir === b.destDir
      && (a.direction === 'upload' ? a.localPath === b.localPath : a.remotePath === b.remotePath);
    const passedOver = [];
    for (const entry of entries) {
      if (same(this.current, entry) || this.queue.some((q) => same(q, entry))) passedOver.push(entry.filename);
      else this.queue.push({ key: this.key(), ...entry });
    }
    this.changed();
    this.pump();
    return passedOver;
  }

  /**
   * Uploads an installer of this machine ({path, name, size}) into the host's staging folder;
   * resolves with its path on the host. `onProgress` receives the fraction sent.
   */
  uploadInstaller(file, onProgress) {
    if (this.running || this.installer !== null) return Promise.reject(new Error(INSTALLER_TEXT.busy));
    // A channel still opening takes it once open, as the queue's other transfers.
    if (this.engine === null) return Promise.reject(new Error(INSTALLER_TEXT.noChannel));
    return new Promise((resolve, reject) => {
      this.installer = new InstallerUpload({ onProgress, resolve, reject });
      this.enqueueUploads([file], STAGING_DIR);
    });
  }

  key() {
    this.nextKey += 1;
    return `q${this.nextKey}`;
  }

  unqueue(key) {
    this.queue = this.queue.filter((q) => q.key !== key);
    this.changed();
  }

  /** Starts the next queued transfer when the channel is open and nothing runs. */
  pump() {
    if (this.current !== null || !this.ready || this.engine.busy || this.queue.length === 0) return;
    const next = this.queue.shift();
    this.current = next;
    const engine = this.engine;
    const failed = (error) => {
      this.current = null;
      this.record({
        id: next.key, filename: next.filename, direction: next.direction, bytesTransferred: 0,
        totalBytes: next.size ?? 0, status: 'failed', error: error?.message ?? String(error),
      });
    };
    try {
      if (next.direction === 'upload') {
        engine.upload(next.localPath, next.filename, next.size, next.destDir).catch(failed);
      } else {
        engine.download(next.remotePath, next.filename, next.destDir);
      }
    } catch (error) {
      failed(error);
    }
    this.changed();
  }

  record(event) {
    if (!event || typeof event.id !== 'string') return;
    this.transfers.set(event.id, event);
    this.noteRate(event);
    if (this.installer?.note(event)) this.installer = null;
    // The engine clears its transfer right after the event that settles it.
    if (kSettled.has(event.status)) {
      this.current = null;
      Promise.resolve().then(() => this.pump());
    }
    this.changed();
  }

  noteRate(event) {
    if (event.status !== 'active') {
      this.rates.delete(event.id);
      return;
    }
    if (!this.rates.has(event.id)) this.rates.set(event.id, new TransferRate());
    const rate = this.rates.get(event.id);
    if (event.paused || event.pausePending) rate.reset();
    else rate.note(this.deps.timers?.now?.() ?? Date.now(), event.bytesTransferred ?? 0);
  }

  /** The speed (bytes per second) and seconds left of transfer `id`, each null when unknown. */
  pace(id) {
    const rate = this.rates.get(id);
    const event = this.transfers.get(id);
    if (!rate || !event) return { bytesPerSecond: null, secondsLeft: null };
    return { bytesPerSecond: rate.bytesPerSecond, secondsLeft: rate.secondsLeft(event.totalBytes ?? 0) };
  }

  pause() {
    this.engine?.pauseTransfer();
  }
  resume() {
    this.engine?.resumeTransfer();
  }
  get canResume() {
    return this.engine?.canResumeTransfer ?? false;
  }
  cancel() {
    if (this.engine?.busy) this.engine.cancel();
    else this.keeper.cancelResume();
  }

  clearSettled() {
    for (const [id, event] of this.transfers) if (kSettled.has(event.status)) this.transfers.delete(id);
    this.changed();
  }

  setLocalFilesRestricted(on) {
    this.localFilesRestricted = on === true;
  }

  /** The viewer disconnects: waiting retries are forgotten (partials discarded). */
  resetResume() {
    this.queue = [];
    this.keeper.resetResume();
    this.installer?.abandon();
    this.installer = null;
    this.changed();
  }

  subscribe(listener) {
    return this.listeners.subscribe(listener);
  }

  changed() {
    this.listeners.notify();
  }
}

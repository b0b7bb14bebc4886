// The viewer's automatic resume of a file transfer cut by a broken connection: what is kept of a
// download (its partial file) and of an upload (its description), and the retry when the "file"
// channel opens again toward the same host, at most three times in a row without progress.
//
// The reducers are pure; ResumeKeeper carries out their results against the current engine and
// belongs to the viewer's connection client. Runs on the page's script thread.

import { isResumableRecord } from './fileChannelEngine.js';

export const RESUME_ATTEMPTS = 3;

export const RESUME_TEXT = {
  downloadGivenUp: 'Reprise impossible — relancez le téléchargement.',
  uploadGivenUp: "Envoi interrompu — reprise abandonnée après plusieurs tentatives. Relancez l'envoi.",
  changed: 'Reprise impossible — le fichier a changé depuis l’interruption. Relance le téléchargement.',
};

const knownPeer = (entry, peerId) => peerId != null && entry.peerId != null && entry.peerId === peerId;

/**
 * Download resume: (entry or null, event) → {state, discard?, resume?}. Events: partial {record,
 * peerId}, ready {peerId}, launched {id}, completed {id}, giveUp {id}, reset.
 */
export function reduceDownloadResume(entry, event) {
  switch (event.type) {
    case 'partial': {
      const { record, peerId } = event;
      if (!isResumableRecord(record)) return { state: entry };
      if (entry && entry.record.path === record.path) {
        const attempts = record.bytes > entry.record.bytes ? 0 : entry.attempts;
        return { state: { ...entry, record, peerId, attempts } };
      }
      return { state: { record, attempts: 0, peerId, activeId: null }, discard: entry?.record };
    }
    case 'ready':
      if (!entry) return { state: null };
      if (!knownPeer(entry, event.peerId) || entry.attempts >= RESUME_ATTEMPTS) {
        return { state: null, discard: entry.record };
      }
      return { state: { ...entry, attempts: entry.attempts + 1, activeId: null }, resume: entry.record };
    case 'launched':
      return { state: entry ? { ...entry, activeId: event.id } : null };
    case 'completed':
      return { state: entry && entry.activeId === event.id ? null : entry };
    case 'giveUp':
      if (entry && entry.activeId === event.id) return { state: null, discard: entry.record };
      return { state: entry };
    case 'reset':
      return entry ? { state: null, discard: entry.record } : { state: null };
    default:
      return { state: entry };
  }
}

/**
 * Upload resume: (entry or null, event) → {state, givenUp?, resume?}. Events: interrupted {intent,
 * peerId}, ready {peerId}, launched {id}, progress {id}, completed {id}, giveUp {id}, reset.
 */
export function reduceUploadResume(entry, event) {
  switch (event.type) {
    case 'interrupted': {
      const { intent, peerId } = event;
      if (!(intent.size > 0)) return { state: null, givenUp: intent };
      const same = entry && entry.intent.localPath === intent.localPath && entry.intent.destDir === intent.destDir;
      const attempts = same ? entry.attempts : 0;
      if (attempts >= RESUME_ATTEMPTS) return { state: null, givenUp: intent };
      return { state: { intent, attempts, peerId, activeId: null } };
    }
    case 'ready':
      if (!entry || entry.activeId) return { state: entry };
      if (!knownPeer(entry, event.peerId) || entry.attempts >= RESUME_ATTEMPTS) {
        return { state: null, givenUp: entry.intent };
      }
      return { state: { ...entry, attempts: entry.attempts + 1 }, resume: entry.intent };
    case 'launched':
      return { state: entry ? { ...entry, activeId: event.id } : null };
    case 'progress':
      return { state: entry && entry.activeId === event.id ? { ...entry, attempts: 0 } : entry };
    case 'completed':
    case 'giveUp': {
      if (!entry) return { state: null };
      const other = entry.activeId ? entry.activeId !== event.id : entry.intent.id !== event.id;
      if (other) return { state: entry };
      return event.type === 'giveUp' ? { state: null, givenUp: entry.intent } : { state: null };
    }
    case 'reset':
      return { state: null };
    default:
      return { state: entry };
  }
}

export class ResumeKeeper {
  /**
   * `deps`: engine () → the current FileChannelEngine or null, invoke (command, args) (used when
   * there is no engine), peerId () → the connected host's identifier, onProgress (event).
   */
  constructor(deps) {
    this.deps = deps;
    this.resumeState = null;
    this.sendResumeState = null;
    this.sendJustRearmed = null;
    this.lastSettledId = null;
    this.recordingIntent = false;
  }

  emit(event) {
    this.deps.onProgress?.(event);
  }

  applyDownload(event) {
    const result = reduceDownloadResume(this.resumeState, event);
    this.resumeState = result.state;
    if (result.discard) this.discard(result.discard);
    if (result.resume) this.resumeDownload(result.resume);
    return result;
  }

  applyUpload(event) {
    const result = reduceUploadResume(this.sendResumeState, event);
    this.sendResumeState = result.state;
    if (result.givenUp && !this.recordingIntent) this.giveUpUpload(result.givenUp);
    if (result.resume) this.resumeUpload(result.resume);
    return result;
  }

  discard(record) {
    const engine = this.deps.engine?.();
    const call = engine ? () => engine.discardPartial(record.path) : () => this.deps.invoke('ft_discard_partial', { path: record.path });
    Promise.resolve().then(call).catch(() => {});
    if (record.id === this.lastSettledId) return;
    this.emit(this.downloadFailure(record, { error: RESUME_TEXT.downloadGivenUp }));
  }

  downloadFailure(record, extra) {
    return {
      id: record.id,
      filename: record.filename,
      direction: 'download',
      bytesTransferred: record.bytes,
      totalBytes: record.total,
      status: 'failed',
      ...extra,
    };
  }

  resumeDownload(record) {
    const engine = this.deps.engine?.();
    if (!engine || engine.busy) return;
    const id = engine.download(record.remotePath, record.filename, record.destDir, record);
    this.applyDownload({ type: 'launched', id });
  }

  resumeUpload(intent) {
    const engine = this.deps.engine?.();
    if (!engine || engine.busy) return;
    engine.upload(intent.localPath, intent.filename, intent.size, intent.destDir, intent.id).catch(() => {});
    this.applyUpload({ type: 'launched', id: intent.id });
  }

  giveUpUpload(intent) {
    if (intent.id === this.lastSettledId) return;
    this.emit(this.uploadFailure(intent, { error: RESUME_TEXT.uploadGivenUp }));
  }

  uploadFailure(intent, extra) {
    return {
      id: intent.id,
      filename: intent.filename,
      direction: 'upload',
      bytesTransferred: 0,
      totalBytes: intent.size,
      status: 'failed',
      ...extra,
    };
  }

  /** The engine's `onPartial`: a download cut short left a partial file. */
  rememberPartial(record) {
    this.applyDownload({ type: 'partial', record, peerId: this.deps.peerId?.() });
    if (this.resumeState?.record === record) {
      this.emit(this.downloadFailure(record, { resumePending: true }));
    }
  }

  /** The engine's `onSendInterrupted`: an upload was cut by the loss of the channel. */
  rememberSend(intent) {
    this.recordingIntent = true;
    try {
      this.applyUpload({ type: 'interrupted', intent, peerId: this.deps.peerId?.() });
    } finally {
      this.recordingIntent = false;
    }
    this.sendJustRearmed = intent.id;
    const kept = this.sendResumeState?.intent === intent;
    this.emit(this.uploadFailure(intent, kept ? { resumePending: true } : { error: RESUME_TEXT.uploadGivenUp }));
  }

  /** The file channel opened: retry what waits, toward the same host only. */
  tryResumeTransfer() {
    const peerId = this.deps.peerId?.();
    this.applyDownload({ type: 'ready', peerId });
    this.applyUpload({ type: 'ready', peerId });
  }

  /** The viewer disconnects. */
  resetResume() {
    this.applyDownload({ type: 'reset' });
    this.applyUpload({ type: 'reset' });
  }

  /** The user gives up a waiting retry; whether one was waiting. */
  cancelResume() {
    const up = this.sendResumeState;
    if (up) {
      this.lastSettledId = up.intent.id;
      this.emit({ ...this.uploadFailure(up.intent, {}), status: 'cancelled' });
      this.applyUpload({ type: 'reset' });
      return true;
    }
    const down = this.resumeState;
    if (down) {
      const { record } = down;
      this.lastSettledId = record.id;
      this.emit({
        id: record.id,
        filename: record.filename,
        direction: 'download',
        bytesTransferred: record.bytes,
        totalBytes: record.total,
        status: 'cancelled',
      });
      this.applyDownload({ type: 'reset' });
      return true;
    }
    return false;
  }

  /** Notes an engine's progress event; returns the event to show. */
  noteProgress(event) {
    let shown = event;
    if (event.status === 'completed' || event.status === 'cancelled') this.lastSettledId = event.id;
    if (event.direction === 'upload') {
      if (event.status === 'completed') this.applyUpload({ type: 'completed', id: event.id });
      else if (event.status === 'cancelled') this.applyUpload({ type: 'giveUp', id: event.id });
      else if (event.status === 'active' && event.bytesTransferred > 0) this.applyUpload({ type: 'progress', id: event.id });
      if (event.status === 'failed' && !event.resumePending && event.id === this.sendJustRearmed) {
        this.sendJustRearmed = null;
        if (this.sendResumeState?.intent.id === event.id) shown = { ...event, resumePending: true };
      }
    }
    if (event.status === 'completed') this.applyDownload({ type: 'completed', id: event.id });
    else if (event.status === 'cancelled' || (event.status === 'failed' && event.error === RESUME_TEXT.changed)) {
      this.applyDownload({ type: 'giveUp', id: event.id });
    }
    return shown;
  }
}

// Session recording and screenshots of the viewer: file names, the recorder's format, and the
// recording that hands the recorder's WebM chunks to the native recording commands.

import { bytesToBase64 } from '../shared/base64.js';

export const RECORDING_BITRATE = 8_000_000;
export const RECORDING_CHUNK_MS = 1000;
export const CANVAS_CAPTURE_FPS = 15;
export const kRecorderTypes = ['video/webm;codecs=vp9', 'video/webm;codecs=vp8', 'video/webm'];

const pad = (n) => String(n).padStart(2, '0');

/** The local date and time as YYYY-MM-DD_HH-MM-SS. */
export function localStamp(date) {
  return `${date.getFullYear()}-${pad(date.getMonth() + 1)}-${pad(date.getDate())}_` +
    `${pad(date.getHours())}-${pad(date.getMinutes())}-${pad(date.getSeconds())}`;
}

function targetPart(target) {
  const digits = typeof target === 'string' ? target.replace(/\D/g, '') : '';
  return digits === '' ? 'session' : digits;
}

export function recordingFileName(target, date) {
  return `session_${targetPart(target)}_${localStamp(date)}.webm`;
}

export function screenshotFileName(target, date) {
  return `screenshot_${targetPart(target)}_${localStamp(date)}.png`;
}

/** The first type the recorder supports, else plain WebM. */
export function recorderMimeType(isTypeSupported) {
  return kRecorderTypes.find((type) => {
    try {
      return isTypeSupported?.(type) === true;
    } catch {
      return false;
    }
  }) ?? 'video/webm';
}

/** Whether a finished recording is stored encrypted (and can be decrypted to a playable copy). */
export function isEncryptedRecording(path) {
  return typeof path === 'string' && path.toLowerCase().endsWith('.tlpv');
}

/** The Base64 part of a data URL (the text after the first comma). */
export function dataUrlBase64(dataUrl) {
  const comma = dataUrl.indexOf(',');
  return comma < 0 ? '' : dataUrl.slice(comma + 1);
}

/**
 * One recording: `start_recording`, one `append_recording_chunk` per non-empty data event (in
 * order), then `finish_recording` or `cancel_recording`. `deps`: `invoke`, `createRecorder`
 * (stream, options), `isTypeSupported` (type), `log` (text, error).
 */
export class SessionRecording {
  constructor(deps) {
    this.deps = deps;
    this.recorder = null;
    this.chunks = Promise.resolve();
    this.lostChunks = 0;
  }

  /** Starts recording `stream` for `target`; throws when it cannot (nothing stays open then). */
  async start(stream, target, date) {
    if (!stream || (stream.getVideoTracks?.().length ?? 0) === 0) throw new Error('no video track');
    await this.deps.invoke('start_recording', { filename: recordingFileName(target, date), sessionId: target });
    let recorder;
    try {
      recorder = this.deps.createRecorder(stream, {
        mimeType: recorderMimeType(this.deps.isTypeSupported),
        videoBitsPerSecond: RECORDING_BITRATE,
      });
      recorder.ondataavailable = (e) => this.append(e.data);
      recorder.start(RECORDING_CHUNK_MS);
    } catch (error) {
      await this.deps.invoke('cancel_recording').catch(() => {});
      throw error;
    }
    this.recorder = recorder;
  }

  append(blob) {
    if (!blob || blob.size === 0) return;
    this.chunks = this.chunks
      .then(async () => {
        const chunkB64 = bytesToBase64(new Uint8Array(await blob.arrayBuffer()));
        await this.deps.invoke('append_recording_chunk', { chunkB64 });
      })
      .catch((error) => {
        this.lostChunks += 1;
        this.deps.log('[REC] append_recording_chunk failed:', error);
      });
  }

  async stopRecorder() {
    const recorder = this.recorder;
    this.recorder = null;
    if (recorder !== null && recorder.state !== 'inactive') {
      await new Promise((resolve) => {
        recorder.onstop = resolve;
        recorder.stop();
      });
    }
    await this.chunks;
  }

  /**
   * Stops and keeps the file: the native `SavedFile` ({path, size_bytes}) with `lostChunks`, the
   * number of chunks the file lacks (a file with holes is incomplete, not a clean recording).
   */
  async finish() {
    await this.stopRecorder();
    const saved = await this.deps.invoke('finish_recording');
    return { ...saved, lostChunks: this.lostChunks };
  }

  /** Stops and deletes the file. */
  async cancel() {
    await this.stopRecorder();
    await this.deps.invoke('cancel_recording');
  }
}

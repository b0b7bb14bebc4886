// The viewer's side of clipboard sharing. The technician's own clipboard goes to the device only
// while the session's shared-clipboard switch is on (off for every new viewer): a poll every
// second probes it; a new text goes on "hid", a new image or file set (a sequence number not seen,
// a content not sent) on "clip" through the channel's ClipboardSync. Text from the device is
// written to the local clipboard. Nothing moves either way while the session is view-only or
// restricted.

import { CLIP_PROBE_MS, clipIdentity, fileListIdentity } from '../shared/clipboardSync.js';

export class ViewerClipboard {
  /**
   * `deps`: `invoke`, `sendText` (text), `sync` () → the live channel's ClipboardSync or null,
   * `isFileSyncEnabled` (), `blocked` () → whether the session is view-only or restricted,
   * `setInterval`, `clearInterval`, `log` (text, error).
   */
  constructor(deps) {
    this.deps = deps;
    this.shared = false;
    this.connected = false;
    this.timer = null;
    this.lastText = null;
    this.lastSeq = null;
    this.lastImage = null;
    this.lastFiles = null;
  }

  /** The technician's switch. */
  setShared(on) {
    this.shared = on === true;
    this.update();
  }

  /** Follows the connection state: the poll runs only while connected. */
  setConnected(connected) {
    this.connected = connected === true;
    this.update();
  }

  update() {
    const run = this.shared && this.connected;
    if (run && this.timer === null) this.timer = this.deps.setInterval(() => this.poll(), CLIP_PROBE_MS);
    if (!run && this.timer !== null) {
      this.deps.clearInterval(this.timer);
      this.timer = null;
    }
  }

  dispose() {
    this.shared = false;
    this.update();
  }

  async poll() {
    if (!this.shared || !this.connected || this.deps.blocked()) return;
    let probe;
    try {
      probe = await this.deps.invoke('clip_probe');
    } catch (error) {
      this.deps.log('[VIEWER] clip_probe failed:', error);
      return;
    }
    if (!probe || !this.shared || this.deps.blocked()) return;
    if (probe.kind === 'text') {
      const text = typeof probe.text === 'string' ? probe.text : '';
      if (text !== '' && text !== this.lastText && this.deps.sendText(text)) this.lastText = text;
      return;
    }
    const sync = this.deps.sync();
    if (sync === null || sync.isApplying() || probe.seq === this.lastSeq) return;
    this.lastSeq = probe.seq;
    try {
      if (probe.kind === 'image') await this.sendImage(sync);
      else if (probe.kind === 'files' && this.deps.isFileSyncEnabled()) await this.sendFiles(sync);
    } catch (error) {
      this.deps.log('[VIEWER] clipboard read failed:', error);
    }
  }

  async sendImage(sync) {
    const png = await this.deps.invoke('get_clipboard_image_png');
    if (typeof png !== 'string' || png === '') return;
    const identity = clipIdentity(png);
    if (identity === this.lastImage) return;
    this.lastImage = identity;
    sync.sendImage(png);
  }

  async sendFiles(sync) {
    const paths = await this.deps.invoke('get_clipboard_file_list');
    if (!Array.isArray(paths) || paths.length === 0) return;
    const identity = fileListIdentity(paths);
    if (identity === this.lastFiles) return;
    this.lastFiles = identity;
    sync.sendFiles(paths);
  }

  /** Text copied on the device: written here unless blocked, and not echoed back. */
  async receiveText(text) {
    if (typeof text !== 'string' || this.deps.blocked()) return;
    this.lastText = text;
    try {
      await this.deps.invoke('set_clipboard_text', { text });
    } catch (error) {
      this.deps.log('[VIEWER] set_clipboard_text failed:', error);
    }
  }

  /** An image or file set from the device was written here: its sequence number is not sent back. */
  applied({ kind, identity, seq }) {
    this.lastSeq = seq;
    if (kind === 'image') this.lastImage = identity;
    else if (kind === 'files') this.lastFiles = identity;
  }
}

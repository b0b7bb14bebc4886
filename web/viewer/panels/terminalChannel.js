// The viewer's side of the "term" channel: opens a terminal of the window's size, sends the
// technician's keys and the size changes, and hands the host's output bytes, the exit code and
// the opening errors to its owner. An error once the terminal has shown output is a notice (keys
// the host's terminal did not take): the terminal goes on. It closes the host's terminal once
// when it is disposed.

import { base64ToBytes, bytesToBase64 } from '../../shared/base64.js';
import { normalizeTermSize } from '../../shared/TerminalHostEngine.js';

export const TERMINAL_ERROR_TEXT = 'Erreur du terminal.';

export class TerminalChannel {
  /**
   * `ops`: send (text) → whether it was sent; onData (bytes), onExit (code or null), onError
   * (text), onNotice (text).
   */
  constructor(ops) {
    this.ops = ops;
    this.disposed = false;
    this.running = false; // the terminal opened last has shown output
    this.encoder = new TextEncoder();
  }

  send(message) {
    if (this.disposed) return false;
    return this.ops.send(JSON.stringify(message));
  }

  open(cols, rows) {
    this.running = false;
    return this.send({ t: 'open', cols: normalizeTermSize(cols), rows: normalizeTermSize(rows) });
  }

  input(text) {
    return this.send({ t: 'in', d: bytesToBase64(this.encoder.encode(text)) });
  }

  resize(cols, rows) {
    return this.send({ t: 'rs', cols: normalizeTermSize(cols), rows: normalizeTermSize(rows) });
  }

  onString(text) {
    if (this.disposed || typeof text !== 'string') return;
    let message;
    try {
      message = JSON.parse(text);
    } catch {
      return;
    }
    switch (message?.t) {
      case 'data':
        if (typeof message.d !== 'string') return;
        try {
          this.ops.onData(base64ToBytes(message.d));
          this.running = true;
        } catch {
          // not base64: nothing to show
        }
        return;
      case 'exit':
        this.running = false;
        this.ops.onExit(typeof message.code === 'number' ? message.code : null);
        return;
      case 'error': {
        const text = typeof message.msg === 'string' && message.msg !== '' ? message.msg : TERMINAL_ERROR_TEXT;
        if (this.running) this.ops.onNotice(text);
        else this.ops.onError(text);
        return;
      }
      default:
    }
  }

  /** Closes the host's terminal (once) and stops handling messages. */
  dispose() {
    if (this.disposed) return;
    this.send({ t: 'close' });
    this.disposed = true;
  }
}

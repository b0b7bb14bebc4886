// The host's side of a technician's "term" data channel: turns the viewer's messages into the
// terminal commands and relays the terminal's output and end back.
//
//   viewer → host  {t:"open", cols, rows}  {t:"in", d}  {t:"rs", cols, rows}  {t:"close"}
//   host → viewer  {t:"data", d}  {t:"exit", code}  {t:"error", msg}
//
// One engine drives at most one terminal. Every open and close raises the generation `gen`:
// events and late answers of a terminal whose generation is over are dropped, so nothing of a
// superseded terminal reaches the viewer. The terminal's output reaches the viewer before
// `term_open` answers (the prompt shows at once), so the keys and size changes sent meanwhile are
// held and passed on, in order, once the terminal is current; they are dropped with the terminal
// when its opening fails or is superseded. Runs on the page's script thread.

import { errorText } from './errorText.js';

/** Bytes queued on the channel above which output is dropped rather than queued. */
export const TERM_DATA_DROP_BYTES = 12 * 1024 * 1024;

let termCounter = 0;

/** The next terminal id of this page ("term-1", "term-2", ...), shared by every engine. */
export function nextTerminalId() {
  termCounter += 1;
  return `term-${termCounter}`;
}

/** A finite number becomes max(1, min(1000, floor(value))); anything else becomes 80. */
export function normalizeTermSize(value) {
  if (typeof value !== 'number' || !Number.isFinite(value)) return 80;
  return Math.max(1, Math.min(1000, Math.floor(value)));
}

export class TerminalHostEngine {
  /**
   * `ops`: `send` (text), `bufferedAmount` () → bytes, `openPty` (id, {cols, rows}, onData,
   * onExit) → promise, `writePty` (id, d), `resizePty` (id, cols, rows), `closePty` (id),
   * `log` (text).
   */
  constructor(ops) {
    this.ops = ops;
    this.currentId = null;
    this.gen = 0;
    this.disposed = false;
    // What the viewer sent while the current generation's terminal was being opened, or null
    // when no terminal is being opened.
    this.held = null;
  }

  onString(text) {
    if (this.disposed) return;
    let message;
    try {
      message = JSON.parse(text);
    } catch {
      return;
    }
    switch (message?.t) {
      case 'open':
        this.handleOpen(message.cols, message.rows);
        break;
      case 'in':
        if (typeof message.d === 'string') this.toTerminal((id) => this.ops.writePty(id, message.d));
        break;
      case 'rs': {
        const cols = normalizeTermSize(message.cols);
        const rows = normalizeTermSize(message.rows);
        this.toTerminal((id) => this.ops.resizePty(id, cols, rows));
        break;
      }
      case 'close':
        this.closeCurrent();
        break;
      default:
        break;
    }
  }

  // Runs `call` (id) on the current terminal, holds it while one is being opened, else drops it.
  toTerminal(call) {
    if (this.currentId !== null) call(this.currentId);
    else if (this.held !== null) this.held.push(call);
  }

  handleOpen(cols, rows) {
    this.closeCurrent();
    const id = nextTerminalId();
    this.gen += 1;
    const gen = this.gen;
    this.held = [];
    const onData = (d) => {
      if (!this.disposed && this.gen === gen) this.sendMsg({ t: 'data', d });
    };
    const onExit = (code) => {
      if (this.gen !== gen) return;
      this.sendMsg({ t: 'exit', code });
      if (this.currentId === id) this.currentId = null;
    };
    let opening;
    try {
      opening = Promise.resolve(
        this.ops.openPty(id, { cols: normalizeTermSize(cols), rows: normalizeTermSize(rows) }, onData, onExit),
      );
    } catch (error) {
      opening = Promise.reject(error);
    }
    opening.then(
      () => {
        if (this.disposed || this.gen !== gen) {
          this.ops.closePty(id);
          return;
        }
        this.currentId = id;
        const held = this.held ?? [];
        this.held = null;
        for (const call of held) call(id);
      },
      (error) => {
        if (this.gen !== gen) return;
        this.held = null;
        this.sendMsg({ t: 'error', msg: errorText(error) });
      },
    );
  }

  closeCurrent() {
    const id = this.currentId;
    this.currentId = null;
    this.held = null;
    this.gen += 1;
    if (id === null) return;
    try {
      this.ops.closePty(id);
    } catch (error) {
      this.ops.log(`[term-host] close: ${errorText(error)}`);
    }
  }

  sendMsg(message) {
    if (this.disposed) return;
    if (message.t === 'data' && this.ops.bufferedAmount() > TERM_DATA_DROP_BYTES) return;
    try {
      this.ops.send(JSON.stringify(message));
    } catch (error) {
      this.ops.log(`[term-host] send: ${errorText(error)}`);
    }
  }

  dispose() {
    if (this.disposed) return;
    this.disposed = true;
    this.closeCurrent();
  }
}

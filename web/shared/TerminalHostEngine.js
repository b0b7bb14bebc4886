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
// when its opening fails or is superseded.
//
// A terminal has one write in flight: a write waits on the terminal while its program does not
// read, and each call under way holds a place on the page's call road. The keys typed meanwhile
// wait here, in order, and go together in the next write; past TERM_INPUT_QUEUE_BYTES they are
// refused, and the viewer is told once, as it is of a write the terminal did not take, until a
// write goes through again. Runs on the page's script thread.

import { base64ToBytes, bytesToBase64 } from './base64.js';
import { errorText } from './errorText.js';

/** Bytes queued on the channel above which output is dropped rather than queued. */
export const TERM_DATA_DROP_BYTES = 12 * 1024 * 1024;
/** The keys that may wait for a terminal's write in flight, in bytes. */
export const TERM_INPUT_QUEUE_BYTES = 1024 * 1024;
/** The most one write carries, in bytes. */
export const TERM_INPUT_BATCH_BYTES = 64 * 1024;
/** What the viewer is told when keys did not reach the terminal. */
export const TERM_INPUT_LOST_TEXT = 'Saisie non transmise au terminal : {}';
export const TERM_INPUT_FULL_TEXT = 'le programme du terminal ne lit plus son entrée et la file d\'attente est pleine';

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
   * onExit) → promise, `writePty` (id, d) → promise (rejected: the terminal did not take the
   * keys), `resizePty` (id, cols, rows), `closePty` (id),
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
    this.input = null;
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
        if (typeof message.d === 'string') this.toTerminal((id) => this.queueInput(id, message.d));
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

  // The keys `d` (base64) for terminal `id`, after those already waiting; text that is not
  // base64 is dropped, as the terminal would refuse it.
  queueInput(id, d) {
    let bytes;
    try {
      bytes = base64ToBytes(d);
    } catch {
      return;
    }
    if (this.input?.id !== id) this.input = { id, waiting: [], bytes: 0, writing: false, told: false };
    const input = this.input;
    if (input.bytes + bytes.length > TERM_INPUT_QUEUE_BYTES) {
      this.tellLost(input, TERM_INPUT_FULL_TEXT);
      return;
    }
    input.waiting.push(bytes);
    input.bytes += bytes.length;
    this.writeNext(input);
  }

  // Sends the keys waiting for `input`'s terminal, up to a batch, when no write is in flight.
  writeNext(input) {
    if (input.writing || input.waiting.length === 0 || this.input !== input) return;
    let size = 0;
    let count = 0;
    while (count < input.waiting.length && (count === 0 || size + input.waiting[count].length <= TERM_INPUT_BATCH_BYTES)) {
      size += input.waiting[count].length;
      count += 1;
    }
    const batch = new Uint8Array(size);
    let at = 0;
    for (const part of input.waiting.splice(0, count)) {
      batch.set(part, at);
      at += part.length;
    }
    input.bytes -= size;
    input.writing = true;
    let written;
    try {
      written = Promise.resolve(this.ops.writePty(input.id, bytesToBase64(batch)));
    } catch (error) {
      written = Promise.reject(error);
    }
    written.then(
      () => {
        input.told = false;
      },
      (error) => this.tellLost(input, errorText(error)),
    ).finally(() => {
      input.writing = false;
      this.writeNext(input);
    });
  }

  // Tells the viewer that keys of `input`'s terminal were lost, once until a write goes through.
  tellLost(input, why) {
    if (input.told || this.input !== input) return;
    input.told = true;
    this.sendMsg({ t: 'error', msg: TERM_INPUT_LOST_TEXT.replace('{}', () => why) });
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
    this.input = null;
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

// A technician's data channel read on a worker of its own, so that however fast the technician
// sends, the page's script thread sees the messages in bounded batches rather than one task
// each: the worker (ChannelPump) takes every message the channel delivers, keeps at most
// CHANNEL_WAITING_MESSAGES (and CHANNEL_WAITING_BYTES) waiting, the newest beyond dropped and
// counted, and hands the page one batch of at most CHANNEL_BATCH_MESSAGES (CHANNEL_BATCH_BYTES)
// at a time, the next once the page has handled it and no sooner than CHANNEL_BATCH_SPACING_MS
// after the last (a message that comes after a quiet spell goes at once). The page holds a WorkerChannel in the
// channel's place, with the members the host's users of a channel need (label, readyState,
// bufferedAmount, binaryType, send, close, onopen, onmessage, onclose); its state and buffered
// amount follow the worker's reports. Binary messages arrive as ArrayBuffers.
//
// The browser hands the worker a channel that was open on the page as "connecting", and may
// deliver its first messages before its "open": the page's state never goes back (an open
// channel stays open for the page, which learns of the opening once), and the worker keeps the
// page's sends, in order, until its channel opens. The page's sends and its close reach the
// channel in the order made: a close comes after every send made before it. `closed` settles
// once the channel is closed, or CHANNEL_CLOSE_WAIT_MS after the page closed it (the worker is
// ended then): whoever closes the connection under the channel waits for it, so that what the
// page sent last leaves first.
//
// A worker's script may load long after the page asks for it (its fetch waits with the page's
// others): the workers are started ahead (ReadyWorkers), and a channel goes to one that has said
// it runs; when none has yet, the page reads that channel itself.
//
// Messages, page to worker: { channel } (transferred, first), { send: data }, { close: true },
// { ack: true } (the last batch is handled). Worker to page: { state, buffered, sends },
// { buffered, sends } and { batch, dropped, buffered, sends }, where `sends` counts the page's
// sends the worker has taken and `buffered` the bytes the channel and the worker still hold.

export const CHANNEL_WAITING_MESSAGES = 4096;
export const CHANNEL_WAITING_BYTES = 64 << 20;
export const CHANNEL_BATCH_MESSAGES = 256;
export const CHANNEL_BATCH_BYTES = 1 << 20;
export const CHANNEL_BATCH_SPACING_MS = 8;
export const CHANNEL_CLOSE_WAIT_MS = 1000;
// The workers kept started and ready: the two channels of two technicians who connect together.
export const CHANNEL_WORKERS_READY = 4;

const kStates = ['connecting', 'open', 'closing', 'closed'];

function sizeOf(data) {
  return typeof data === 'string' ? data.length : data.byteLength ?? 0;
}

/**
 * The worker's side: reads `channel` and talks to the page through `post(message, transfer)`;
 * `now`: milliseconds (injected for tests).
 */
export class ChannelPump {
  constructor(channel, post, now = () => performance.now()) {
    this.channel = channel;
    this.post = post;
    this.now = now;
    this.lastBatchAt = null;
    this.timer = null;
    this.waiting = [];
    this.waitingBytes = 0;
    this.dropped = 0;
    this.batchOut = false;
    this.sends = 0;
    // The page's sends made before the channel opened, in order, their bytes, and whether the
    // page closed the channel after them.
    this.unsent = [];
    this.unsentBytes = 0;
    this.closeAsked = false;
    channel.binaryType = 'arraybuffer';
    channel.bufferedAmountLowThreshold = 0;
    channel.onopen = () => {
      this.sendUnsent();
      this.reportState();
    };
    channel.onclose = () => {
      this.unsent = [];
      this.unsentBytes = 0;
      this.reportState();
    };
    channel.onmessage = (event) => this.take(event.data);
    channel.onbufferedamountlow = () => this.reportBuffered();
    this.reportState();
  }

  get buffered() {
    return this.channel.bufferedAmount + this.unsentBytes;
  }

  reportState() {
    this.post({ state: this.channel.readyState, buffered: this.buffered, sends: this.sends });
  }

  reportBuffered() {
    this.post({ buffered: this.buffered, sends: this.sends });
  }

  /** The page's sends that waited for the opening, then its close if it asked for one. */
  sendUnsent() {
    for (const data of this.unsent) this.sendNow(data);
    this.unsent = [];
    this.unsentBytes = 0;
    if (this.closeAsked) this.channel.close();
  }

  sendNow(data) {
    try {
      this.channel.send(data);
    } catch (error) {
      console.warn(`[MVHost] canal ${this.channel.label} : envoi refusé:`, error);
    }
  }

  take(data) {
    const size = sizeOf(data);
    if (this.waiting.length >= CHANNEL_WAITING_MESSAGES || this.waitingBytes + size > CHANNEL_WAITING_BYTES) {
      this.dropped += 1;
      return;
    }
    this.waiting.push(data);
    this.waitingBytes += size;
    this.flush();
  }

  /** The next batch, unless the page still handles the last one or the last went too recently. */
  flush() {
    if (this.batchOut || this.timer !== null || this.waiting.length === 0) return;
    const wait = this.lastBatchAt === null ? 0 : this.lastBatchAt + CHANNEL_BATCH_SPACING_MS - this.now();
    if (wait > 0) {
      this.timer = setTimeout(() => {
        this.timer = null;
        this.flush();
      }, wait);
      return;
    }
    let count = 0;
    let bytes = 0;
    while (count < this.waiting.length && count < CHANNEL_BATCH_MESSAGES) {
      const size = sizeOf(this.waiting[count]);
      if (count > 0 && bytes + size > CHANNEL_BATCH_BYTES) break;
      bytes += size;
      count += 1;
    }
    const batch = this.waiting.splice(0, count);
    this.waitingBytes -= bytes;
    const transfer = batch.filter((data) => typeof data !== 'string');
    this.post({ batch, dropped: this.dropped, buffered: this.channel.bufferedAmount, sends: this.sends }, transfer);
    this.dropped = 0;
    this.batchOut = true;
    this.lastBatchAt = this.now();
  }

  /** One message of the page. */
  fromPage(message) {
    if (message.ack) {
      this.batchOut = false;
      this.flush();
    } else if ('send' in message) {
      this.sends += 1;
      if (this.channel.readyState === 'connecting') {
        this.unsent.push(message.send);
        this.unsentBytes += sizeOf(message.send);
      } else if (this.channel.readyState === 'open') {
        this.sendNow(message.send);
      }
      this.reportBuffered();
    } else if (message.close) {
      if (this.channel.readyState === 'connecting' && this.unsent.length > 0) this.closeAsked = true;
      else this.channel.close();
    }
  }
}

/**
 * Workers started ahead of the channels they will read. `take()` gives one that has said it runs
 * ({ ready } is its first message), or null while none has, and starts another in its place;
 * `dispose` ends those not taken.
 */
export class ReadyWorkers {
  constructor(createWorker, count = CHANNEL_WORKERS_READY) {
    this.createWorker = createWorker;
    this.starting = new Set();
    this.ready = [];
    this.disposed = false;
    for (let i = 0; i < count; i += 1) this.start();
  }

  start() {
    const worker = this.createWorker();
    this.starting.add(worker);
    worker.onmessage = (event) => {
      if (event.data?.ready && this.starting.delete(worker)) this.ready.push(worker);
    };
  }

  take() {
    const worker = this.ready.shift() ?? null;
    if (worker && !this.disposed) this.start();
    return worker;
  }

  dispose() {
    this.disposed = true;
    for (const worker of [...this.starting, ...this.ready]) worker.terminate();
    this.starting.clear();
    this.ready = [];
  }
}

/**
 * The page's side: stands in for `channel`, which goes to `worker` (a ready one of ReadyWorkers,
 * ended once the channel is closed).
 */
export class WorkerChannel {
  constructor(channel, worker) {
    this.label = channel.label;
    this.readyState = channel.readyState;
    this.binaryType = 'arraybuffer';
    this.onopen = null;
    this.onmessage = null;
    this.onclose = null;
    this.reported = 0;
    // The sizes of the sends posted that the worker has not reported yet, and their sum.
    this.unreported = [];
    this.unreportedBytes = 0;
    this.sendsReported = 0;
    this.openAnnounced = false;
    this.closeTimer = null;
    this.closed = new Promise((resolve) => {
      this.settleClosed = resolve;
    });
    this.worker = worker;
    this.worker.onmessage = (event) => this.fromWorker(event.data);
    this.worker.postMessage({ channel }, [channel]);
    // As the browser does for a channel that is open when handed over: the opening is told once
    // the receiver has set its handlers.
    if (this.readyState === 'open') queueMicrotask(() => this.advance('open'));
  }

  get bufferedAmount() {
    return this.reported + this.unreportedBytes;
  }

  send(data) {
    if (this.readyState !== 'open') throw new DOMException(`channel ${this.label} is ${this.readyState}`, 'InvalidStateError');
    const size = sizeOf(data);
    this.unreported.push(size);
    this.unreportedBytes += size;
    this.worker.postMessage({ send: data });
  }

  close() {
    if (this.readyState === 'closing' || this.readyState === 'closed') return;
    this.readyState = 'closing';
    this.worker.postMessage({ close: true });
    this.closeTimer = setTimeout(() => this.advance('closed'), CHANNEL_CLOSE_WAIT_MS);
  }

  /** The channel's state as the worker or the close bound gives it; it never goes back. */
  advance(state) {
    const rank = kStates.indexOf(state);
    const current = kStates.indexOf(this.readyState);
    if (rank < current || (rank === current && (state !== 'open' || this.openAnnounced))) return;
    this.readyState = state;
    if (state === 'open') {
      this.openAnnounced = true;
      this.onopen?.();
    }
    if (state === 'closed') {
      clearTimeout(this.closeTimer);
      this.worker.terminate();
      this.settleClosed();
      this.onclose?.();
    }
  }

  fromWorker({ state, batch, dropped, buffered, sends }) {
    for (; this.sendsReported < sends; this.sendsReported += 1) this.unreportedBytes -= this.unreported.shift() ?? 0;
    this.reported = buffered;
    if (state !== undefined) this.advance(state);
    if (!batch || this.readyState === 'closed') return;
    if (dropped > 0) console.warn(`[MVHost] canal ${this.label} : ${dropped} messages du technicien écartés (trop rapides)`);
    for (const data of batch) {
      try {
        this.onmessage?.({ data });
      } catch (error) {
        console.warn(`[MVHost] canal ${this.label} : message non traité:`, error);
      }
    }
    if (this.readyState !== 'closed') this.worker.postMessage({ ack: true });
  }
}

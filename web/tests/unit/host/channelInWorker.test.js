import { expect, test, vi } from 'vitest';
import { useQuietFakeTimers } from '../../support/quietFakeTimers.js';
import {
  CHANNEL_BATCH_MESSAGES,
  CHANNEL_BATCH_SPACING_MS,
  CHANNEL_CLOSE_WAIT_MS,
  CHANNEL_WAITING_MESSAGES,
  CHANNEL_WORKERS_READY,
  ChannelPump,
  ReadyWorkers,
  WorkerChannel,
} from '../../../host/channelInWorker.js';

useQuietFakeTimers();

/** A data channel as the worker holds it: `deliver(data)` is the technician's message. */
function fakeChannel(label) {
  return {
    label,
    readyState: 'connecting',
    bufferedAmount: 0,
    sent: [],
    send(data) {
      this.sent.push(data);
      this.bufferedAmount += typeof data === 'string' ? data.length : data.byteLength;
    },
    close() {
      this.readyState = 'closing';
    },
    deliver(data) {
      this.onmessage({ data });
    },
    become(state) {
      this.readyState = state;
      (state === 'open' ? this.onopen : this.onclose)();
    },
  };
}

/**
 * The page's WorkerChannel and the worker's ChannelPump over a fake worker whose messages wait in
 * two queues until `flush()` carries them, letting the batches' spacing pass as it must.
 * `handedOpen`: the channel is open on the page when handed over, and the worker gets it
 * "connecting", as the browser gives it.
 */
function linked(label = 'hid', { handedOpen = false } = {}) {
  const channel = fakeChannel(label);
  if (handedOpen) channel.readyState = 'open';
  const toPage = [];
  const toWorker = [];
  let pump = null;
  const worker = {
    terminated: false,
    postMessage(message) {
      toWorker.push(message);
    },
    terminate() {
      this.terminated = true;
    },
  };
  const page = new WorkerChannel(channel, worker);
  channel.readyState = 'connecting';
  const carry = () => {
    const message = toWorker.shift();
    if (pump) pump.fromPage(message);
    else pump = new ChannelPump(message.channel, (m) => toPage.push(m), () => Date.now());
  };
  carry();
  // The size of each batch the page got.
  const batches = [];
  const flush = () => {
    for (;;) {
      if (toWorker.length > 0) {
        carry();
      } else if (toPage.length > 0) {
        const data = toPage.shift();
        if (data.batch) batches.push(data.batch.length);
        worker.onmessage({ data });
      } else if (vi.getTimerCount() > 0) {
        vi.advanceTimersByTime(CHANNEL_BATCH_SPACING_MS);
      } else {
        return;
      }
    }
  };
  const toWorkerOnly = () => {
    while (toWorker.length > 0) carry();
  };
  return { channel, page, worker, toPage, batches, flush, toWorkerOnly };
}

test('messages reach the page in order, a batch at a time, the next once the page handled the last; past the bound the newest are dropped and said', () => {
  const { channel, page, worker, toPage, flush, toWorkerOnly } = linked();
  const received = [];
  page.onmessage = ({ data }) => received.push(data);
  channel.become('open');
  flush();
  const total = CHANNEL_WAITING_MESSAGES + 1 + 10;
  for (let i = 0; i < total; i += 1) channel.deliver(`m${i}`);
  // One batch went at once (the first message); the rest wait for its handling and the spacing.
  expect(toPage.map((m) => m.batch?.length).filter(Boolean)).toEqual([1]);
  worker.onmessage({ data: toPage.pop() });
  toWorkerOnly();
  expect(toPage).toEqual([]);
  vi.advanceTimersByTime(CHANNEL_BATCH_SPACING_MS - 1);
  expect(toPage).toEqual([]);
  vi.advanceTimersByTime(1);
  expect(toPage.map((m) => m.batch?.length)).toEqual([CHANNEL_BATCH_MESSAGES]);
  flush();
  const kept = Array.from({ length: CHANNEL_WAITING_MESSAGES + 1 }, (_, i) => `m${i}`);
  expect(received).toEqual(kept);
  expect(console.warn).toHaveBeenCalledWith(expect.stringContaining('10 messages du technicien écartés'));
  // After a quiet spell a message goes at once.
  vi.advanceTimersByTime(CHANNEL_BATCH_SPACING_MS);
  channel.deliver('later');
  expect(toPage.at(-1).batch).toEqual(['later']);
  flush();
  expect(received.at(-1)).toBe('later');
  expect(worker.terminated).toBe(false);
});

test('batches hold at most CHANNEL_BATCH_MESSAGES; a handler that throws loses only its message', () => {
  const { channel, page, batches, flush } = linked('clip');
  const received = [];
  page.onmessage = ({ data }) => {
    if (data === 'bad') throw new Error('bad');
    received.push(data);
  };
  channel.become('open');
  flush();
  channel.deliver('first');
  for (let i = 0; i < 2 * CHANNEL_BATCH_MESSAGES; i += 1) channel.deliver(i === 3 ? 'bad' : new Uint8Array([i % 256]).buffer);
  flush();
  expect(batches).toEqual([1, CHANNEL_BATCH_MESSAGES, CHANNEL_BATCH_MESSAGES]);
  expect(received).toHaveLength(2 * CHANNEL_BATCH_MESSAGES);
  expect(new Uint8Array(received[1])[0]).toBe(0);
});

test('state, sends, buffered amount and close follow the channel', () => {
  const { channel, page, worker, flush } = linked();
  const events = [];
  page.onopen = () => events.push('open');
  page.onclose = () => events.push('close');
  expect(() => page.send('too soon')).toThrow();
  channel.become('open');
  flush();
  expect(page.readyState).toBe('open');
  page.send('abc');
  page.send(new Uint8Array(5).buffer);
  // Not yet carried: the page counts what it posted.
  expect(page.bufferedAmount).toBe(8);
  flush();
  expect(channel.sent).toEqual(['abc', expect.any(ArrayBuffer)]);
  expect(page.bufferedAmount).toBe(8);
  channel.bufferedAmount = 0;
  channel.onbufferedamountlow();
  flush();
  expect(page.bufferedAmount).toBe(0);
  page.close();
  flush();
  expect(channel.readyState).toBe('closing');
  channel.become('closed');
  flush();
  expect(events).toEqual(['open', 'close']);
  expect(page.readyState).toBe('closed');
  expect(worker.terminated).toBe(true);
});

// A channel open on the page when handed over reaches the worker "connecting", and a message may
// come before its "open": the page stays open and is told of the opening once; its answers and
// its close wait in the worker for the opening and reach the channel in the order made.
test.each([
  ['the opening comes before the close', false],
  ['the close comes before the opening', true],
])('handed over open, %s: nothing is lost or reordered', async (_, closeFirst) => {
  const { channel, page, flush } = linked('hid', { handedOpen: true });
  const events = [];
  page.onopen = () => events.push('open');
  page.onmessage = ({ data }) => page.send(`answer to ${data}`);
  page.onclose = () => events.push('close');
  expect(page.readyState).toBe('open');
  await Promise.resolve();
  channel.deliver('request');
  flush();
  expect(page.readyState).toBe('open');
  page.send('notice');
  if (closeFirst) page.close();
  flush();
  expect(channel.sent).toEqual([]);
  channel.become('open');
  if (!closeFirst) page.close();
  flush();
  expect(channel.sent).toEqual(['answer to request', 'notice']);
  expect(channel.readyState).toBe('closing');
  channel.become('closed');
  flush();
  await expect(page.closed).resolves.toBeUndefined();
  expect(events).toEqual(['open', 'close']);
});

test('a close the channel never completes settles after CHANNEL_CLOSE_WAIT_MS, the worker ended', async () => {
  const { channel, page, worker, flush, toWorkerOnly } = linked();
  const events = [];
  page.onclose = () => events.push('close');
  channel.become('open');
  flush();
  let settled = false;
  page.closed.then(() => {
    settled = true;
  });
  page.close();
  toWorkerOnly();
  expect(channel.readyState).toBe('closing');
  vi.advanceTimersByTime(CHANNEL_CLOSE_WAIT_MS - 1);
  await Promise.resolve();
  expect(settled).toBe(false);
  vi.advanceTimersByTime(1);
  await Promise.resolve();
  expect([settled, page.readyState, worker.terminated, events]).toEqual([true, 'closed', true, ['close']]);
  // The channel's own late report changes nothing.
  channel.become('closed');
  flush();
  expect(events).toEqual(['close']);
});

test('a worker is given only once it said it runs, another started in its place; dispose ends those not taken', () => {
  const started = [];
  const workers = new ReadyWorkers(() => {
    const worker = { terminated: false, terminate() { this.terminated = true; } };
    started.push(worker);
    return worker;
  });
  expect(started).toHaveLength(CHANNEL_WORKERS_READY);
  expect(workers.take()).toBe(null);
  started[2].onmessage({ data: { ready: true } });
  started[2].onmessage({ data: { ready: true } });
  expect(workers.take()).toBe(started[2]);
  expect(started).toHaveLength(CHANNEL_WORKERS_READY + 1);
  expect(workers.take()).toBe(null);
  started[0].onmessage({ data: { ready: true } });
  workers.dispose();
  expect(started.map((w) => w.terminated)).toEqual([true, true, false, true, true]);
  expect(workers.take()).toBe(null);
});

import { afterEach, expect, test, vi } from 'vitest';
import { Channel, invoke, isInApp, postToIntake } from '../../lib/bridge.js';

afterEach(() => {
  delete window.__TLP_IPC__;
  vi.unstubAllGlobals();
});

test('outside the application a call fails like any other command failure', async () => {
  expect(isInApp()).toBe(false);
  await expect(invoke('log_frontend', { message: 'x' })).rejects.toMatch(/Pont natif absent/);
  expect(() => new Channel()).toThrow(/Pont natif absent/);
});

test('calls go to the host bridge with their arguments; errors come back as their text', async () => {
  const native = vi.fn((name) => (name === 'chat_send' ? Promise.reject('Command chat_send not found') : Promise.resolve([1])));
  class NativeChannel {}
  window.__TLP_IPC__ = { invoke: native, Channel: NativeChannel };
  await expect(invoke('chat_drain_pending')).resolves.toEqual([1]);
  await expect(invoke('chat_send', { text: 'salut' })).rejects.toBe('Command chat_send not found');
  expect(native.mock.calls).toEqual([['chat_drain_pending', {}], ['chat_send', { text: 'salut' }]]);
  expect(new Channel()).toBeInstanceOf(NativeChannel);
});

test('a bridge that throws synchronously gives a rejected call', async () => {
  window.__TLP_IPC__ = { invoke: () => { throw 'IPC fermé'; }, Channel: class {} };
  await expect(invoke('ui_heartbeat')).rejects.toBe('IPC fermé');
});

test.each([
  ['a part taken', new Response(null, { status: 204 }), undefined],
  ['a part refused with its text', new Response("Envoi refusé : il commence à l'octet 5, attendu 0", { status: 400 }), "Envoi refusé : il commence à l'octet 5, attendu 0"],
  ['a closed intake', new Response(null, { status: 404 }), ''],
])('posting to an intake: %s', async (_, response, refusal) => {
  const fetched = vi.fn(async () => response);
  vi.stubGlobal('fetch', fetched);
  const bytes = new Uint8Array([1, 2, 3]);
  const posted = postToIntake('http://127.0.0.1:4000/intake/k/t', 5, bytes);
  if (refusal === undefined) await expect(posted).resolves.toBeUndefined();
  else await expect(posted).rejects.toBe(refusal);
  expect(fetched.mock.calls).toEqual([['http://127.0.0.1:4000/intake/k/t?at=5', { method: 'POST', body: bytes, cache: 'no-store', signal: expect.any(AbortSignal) }]]);
});

test.each([
  ['no answer in time', (_, init) => new Promise((resolve, reject) => init.signal.addEventListener('abort', () => reject(new DOMException('aborted', 'AbortError'))))],
  ['a connection that fails', async () => { throw new TypeError('Failed to fetch'); }],
])('a part posted to an intake with %s is unanswered', async (_, fetching) => {
  vi.stubGlobal('fetch', vi.fn(fetching));
  const posted = postToIntake('http://127.0.0.1:4000/intake/k/t', 0, new Uint8Array([1]), 20);
  await expect(posted).rejects.toMatchObject({ unanswered: true });
});

test('a part the intake turns away as busy waits for room, asking after pauses that double up to 2 s, and is posted again', async () => {
  vi.useFakeTimers();
  try {
    const busy = () => new Response("Envoi différé : 2 envois attendent déjà l'écriture sur ce disque, réessayez", { status: 503 });
    const answers = [busy(), busy(), busy(), busy(), busy(), busy(), new Response(null, { status: 204 }), new Response(null, { status: 204 })];
    const start = Date.now();
    const asked = [];
    const bytes = new Uint8Array([7, 8]);
    const fetched = vi.fn(async (url, init) => {
      asked.push([Date.now() - start, init.method, url, init.method === 'POST' ? init.body === bytes : init.body]);
      return answers.shift();
    });
    vi.stubGlobal('fetch', fetched);
    let settled = false;
    const posted = postToIntake('http://127.0.0.1:4000/intake/k/t', 3, bytes).finally(() => {
      settled = true;
    });
    await vi.advanceTimersByTimeAsync(5099);
    expect(settled).toBe(false);
    await vi.advanceTimersByTimeAsync(1);
    await expect(posted).resolves.toBeUndefined();
    const post = (t) => [t, 'POST', 'http://127.0.0.1:4000/intake/k/t?at=3', true];
    const room = (t) => [t, 'GET', 'http://127.0.0.1:4000/intake/k/t', undefined];
    expect(asked).toEqual([post(0), room(100), room(300), room(700), room(1500), room(3100), room(5100), post(5100)]);
  } finally {
    vi.useRealTimers();
  }
});

import { describe, expect, test, vi } from 'vitest';
import { setupFileChannel } from '../../../host/fileChannel.js';
import { useQuietFakeTimers } from '../../support/quietFakeTimers.js';

useQuietFakeTimers();

function fakePeer(viewerId, invoke) {
  const partials = [];
  return {
    viewerId,
    partials,
    handlers: { invoke, onPartielRecu: (id, path) => partials.push([id, path]) },
  };
}

function fakeChannel() {
  return { sent: [], bufferedAmount: 0, send(frame) { this.sent.push(JSON.parse(frame)); } };
}

describe('host "file" channel', () => {
  test('a new channel of the same technician waits for the old reception to be suspended', async () => {
    let release;
    const calls = [];
    const invoke = async (command, args) => {
      calls.push(command);
      if (command === 'ft_suspend_write') {
        await new Promise((resolve) => { release = resolve; });
        return { path: '/d/x.part', bytes: 5 };
      }
      if (command === 'ft_find_partial') return { path: '/d/x.part', bytes: 5 };
      return '/d/x.part';
    };
    const peer = fakePeer('v1', invoke);
    const first = setupFileChannel(peer, fakeChannel());
    first.onString(JSON.stringify({ t: 'begin', id: 'u', name: 'x', size: 10, destDir: '/d' }));
    await vi.advanceTimersByTimeAsync(0);
    first.onBinary(new Uint8Array(5).buffer);
    const channel = fakeChannel();
    const second = setupFileChannel(peer, channel);
    second.onString(JSON.stringify({ t: 'rask', id: 'u', name: 'x', size: 10, destDir: '/d' }));
    await vi.advanceTimersByTimeAsync(0);
    expect(calls).not.toContain('ft_find_partial');
    release();
    await vi.advanceTimersByTimeAsync(0);
    expect(peer.partials).toEqual([['v1', '/d/x.part']]);
    expect(channel.sent).toEqual([{ t: 'rhas', id: 'u', offset: 5 }]);
  });

  test('a frame that cannot be sent is logged and dropped', async () => {
    const peer = fakePeer('v2', async () => ({ entries: [] }));
    const handler = setupFileChannel(peer, { bufferedAmount: 0, send() { throw new Error('closed'); } });
    handler.onString(JSON.stringify({ t: 'ls', id: 'a', path: ':drives:' }));
    await vi.advanceTimersByTimeAsync(0);
    expect(console.warn).toHaveBeenCalledWith('[MVHost] file channel send error:', expect.any(Error));
  });
});

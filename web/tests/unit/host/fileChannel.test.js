import { describe, expect, test, vi } from 'vitest';
import { setupFileChannel } from '../../../host/fileChannel.js';
import { useQuietFakeTimers } from '../../support/quietFakeTimers.js';

useQuietFakeTimers();

function fakePeer(viewerId, invoke) {
  const partials = [];
  return {
    viewerId,
    requester: `peer:${viewerId}`,
    partials,
    handlers: { invoke, onPartielRecu: (id, path) => partials.push([id, path]) },
  };
}

function fakeChannel() {
  return { sent: [], bufferedAmount: 0, send(frame) { this.sent.push(JSON.parse(frame)); } };
}

describe('host "file" channel', () => {
  // The old channel's close event may come before the new channel or after it (the browser
  // fires it late): either way the "rask" is answered after the suspension, with its length.
  test.each([
    ['the new channel opens first', false],
    ['the old channel closes first', true],
  ])('a new channel of the same technician waits for the old reception to be suspended: %s', async (_, closedFirst) => {
    let release;
    const calls = [];
    const requesters = new Set();
    const invoke = async (command, args) => {
      calls.push(command);
      requesters.add(args.requester);
      if (command === 'ft_suspend_write') {
        await new Promise((resolve) => { release = resolve; });
        return { path: '/d/x.part', bytes: 5 };
      }
      if (command === 'ft_find_partial') return { path: '/d/x.part', bytes: 5 };
      return '/d/x.part';
    };
    const peer = fakePeer(closedFirst ? 'v1-closed' : 'v1', invoke);
    const first = setupFileChannel(peer, fakeChannel());
    first.onString(JSON.stringify({ t: 'begin', id: 'u', name: 'x', size: 10, destDir: '/d' }));
    await vi.advanceTimersByTimeAsync(0);
    first.onBinary(new Uint8Array(5).buffer);
    if (closedFirst) {
      void first.dispose('Session fermée pendant un transfert');
      await vi.advanceTimersByTimeAsync(0);
      expect(calls).toContain('ft_suspend_write');
    }
    const channel = fakeChannel();
    const second = setupFileChannel(peer, channel);
    second.onString(JSON.stringify({ t: 'rask', id: 'u', name: 'x', size: 10, destDir: '/d' }));
    await vi.advanceTimersByTimeAsync(0);
    expect(calls).not.toContain('ft_find_partial');
    release();
    await vi.advanceTimersByTimeAsync(0);
    expect(peer.partials).toEqual([[peer.viewerId, '/d/x.part']]);
    expect(channel.sent).toEqual([{ t: 'rhas', id: 'u', offset: 5 }]);
    // Every call of the transfer counts against the technician it serves.
    expect([...requesters]).toEqual([peer.requester]);
  });

  // The upload comes back under its id; the partial its interruption left is removed when it
  // completes from zero in a new partial file (the "rask" found nothing: the viewer gave up
  // waiting, or the partial was still in use), and kept when the reception went on with it (it
  // became the saved file).
  test.each([
    ['restarted from zero in a new partial', null, 0, ['/d/x.part']],
    ['restarted from zero in the same partial', { path: '/d/x.part', bytes: 5 }, 0, []],
    ['resumed', { path: '/d/x.part', bytes: 5 }, 5, []],
  ])('the partial of an interrupted upload, %s and completed', async (_, found, offset, discarded) => {
    const removed = [];
    const invoke = async (command, args) => {
      if (command === 'ft_suspend_write') return { path: '/d/x.part', bytes: 5 };
      if (command === 'ft_find_partial') return found;
      if (command === 'ft_open_write') return args.resumePath ?? '/d/x.u-1.part';
      if (command === 'ft_close_write') return '/d/x';
      return null;
    };
    const peer = fakePeer(`v3-${_}`, invoke);
    peer.handlers.onPartielTermine = (viewerId, path) => removed.push(path);
    const first = setupFileChannel(peer, fakeChannel());
    first.onString(JSON.stringify({ t: 'begin', id: 'u', name: 'x', size: 10, destDir: '/d' }));
    await vi.advanceTimersByTimeAsync(0);
    first.onBinary(new Uint8Array(5).buffer);
    await first.dispose('Session fermée pendant un transfert');
    const channel = fakeChannel();
    const second = setupFileChannel(peer, channel);
    second.onString(JSON.stringify({ t: 'rask', id: 'u', name: 'x', size: 10, destDir: '/d' }));
    await vi.advanceTimersByTimeAsync(0);
    const begin = { t: 'begin', id: 'u', name: 'x', size: 10, destDir: '/d' };
    second.onString(JSON.stringify(offset ? { ...begin, offset } : begin));
    await vi.advanceTimersByTimeAsync(0);
    second.onBinary(new Uint8Array(10 - offset).buffer);
    second.onString(JSON.stringify({ t: 'end', id: 'u' }));
    await vi.advanceTimersByTimeAsync(0);
    expect(channel.sent.at(-1)).toEqual({ t: 'done', id: 'u', savedPath: '/d/x' });
    expect(removed).toEqual(discarded);
  });

  test('a frame that cannot be sent is logged and dropped', async () => {
    const peer = fakePeer('v2', async () => ({ entries: [] }));
    const handler = setupFileChannel(peer, { bufferedAmount: 0, send() { throw new Error('closed'); } });
    handler.onString(JSON.stringify({ t: 'ls', id: 'a', path: ':drives:' }));
    await vi.advanceTimersByTimeAsync(0);
    expect(console.warn).toHaveBeenCalledWith('[MVHost] file channel send error:', expect.any(Error));
  });
});

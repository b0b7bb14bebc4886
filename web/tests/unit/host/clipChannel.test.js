import { expect, test, vi } from 'vitest';
import { setupClipboardChannel } from '../../../host/clipChannel.js';
import { ViewerPeer } from '../../../host/ViewerPeer.js';
import { useQuietFakeTimers } from '../../support/quietFakeTimers.js';
import { FakePeerConnection, recordingHandlers } from './fakePeer.js';
import { recordingInvoke } from './fakeSocket.js';

useQuietFakeTimers();

/** A peer whose "clip" channel runs the real clipboard sync over `invoke`. */
function clipPeer(invoke) {
  let pc;
  const handlers = recordingHandlers();
  const peer = new ViewerPeer('v1', handlers, false, null, 'tech-1', {
    createPeerConnection: (configuration) => (pc = new FakePeerConnection(configuration)),
    videoCapabilities: () => null,
    av1Enabled: () => false,
    channelHandlers: { clip: (p, channel) => setupClipboardChannel(p, channel, { invoke }) },
  });
  const channel = pc.openChannel('clip');
  channel.open();
  return { peer, channel, handlers };
}

test('a received image is applied on the host side and reported to the engine', async () => {
  const invoke = recordingInvoke({ get_clipboard_image_png: 'AAEC', clipboard_sequence: 12 });
  const { channel, handlers, peer } = clipPeer(invoke);
  channel.receive({ t: 'img', id: 'c1', total: 3 });
  channel.receive(Uint8Array.from([0, 1, 2]).buffer);
  channel.receive({ t: 'end', id: 'c1' });
  expect(peer.isClipApplying()).toBe(true);
  await vi.advanceTimersByTimeAsync(0);
  expect(invoke.of('set_clipboard_image_png')).toEqual([{ dataB64: 'AAEC' }]);
  expect(handlers.of('onClipApplied')).toEqual([[{ kind: 'image', identity: '4:75e9372f', seq: 12 }]]);
  expect(peer.isClipApplying()).toBe(false);
});

test('images go out unless the peer is restricted; a failed send is logged; on close the sync is dropped', async () => {
  const { channel, peer } = clipPeer(recordingInvoke());
  peer.setViewOnly(true);
  peer.sendClipImage('AAEC');
  await vi.advanceTimersByTimeAsync(0);
  expect(channel.sent).toEqual([]);

  peer.setViewOnly(false);
  peer.sendClipImage('AAEC');
  await vi.advanceTimersByTimeAsync(0);
  expect(channel.sent.map((d) => (typeof d === 'string' ? JSON.parse(d).t : d.byteLength))).toEqual(['img', 3, 'end']);

  channel.failSend = true;
  peer.sendClipImage('AAEC');
  await vi.advanceTimersByTimeAsync(0);
  expect(console.warn).toHaveBeenCalledWith('[MVHost] clip channel send error:', expect.any(Error));

  channel.close();
  await vi.advanceTimersByTimeAsync(0);
  expect(peer.clipEngine).toBe(null);
  expect(peer.isClipApplying()).toBe(false);
});

// The host page's "file" channel: one FileChannelEngine (host side) per technician's channel,
// its native calls through the page's bridge, and the partial file an interrupted upload leaves
// remembered for that technician. The host session hands it to every ViewerPeer as "file".
//
// A technician has one "file" channel at a time. When a new one comes, the older engine is
// disposed first, and the new engine handles no frame until that disposal (the suspension of an
// interrupted reception) has finished, so that the viewer's "rask" finds the partial file. An
// engine whose channel closed stays the technician's older engine until its disposal is over:
// a channel that opens while the partial is still being suspended waits for it too.
//
// The partial an interrupted upload left is remembered with its transfer id: when that transfer
// completes without having resumed from it (the viewer started again from zero), it is removed.

import { postToIntake } from '../lib/bridge.js';
import { DRAIN_LEVEL_BYTES, FileChannelEngine, TEXT } from '../shared/fileChannelEngine.js';
import { withRequester } from './ViewerPeer.js';

const engines = new Map(); // viewerId → the newest handler of that technician
const keptPartials = new Map(); // viewerId → {id, path} of the partial its last upload left

/** The handler of `peer`'s "file" `channel`: {onString, onBinary, dispose}. */
export function setupFileChannel(peer, channel, options = {}) {
  // Waiters of the drain level, woken together by the channel's low-buffer event.
  let drained = null;
  channel.bufferedAmountLowThreshold = DRAIN_LEVEL_BYTES;
  channel.addEventListener?.('bufferedamountlow', () => {
    const wake = drained?.resolve;
    drained = null;
    wake?.();
  });
  const engine = new FileChannelEngine({
    hostSide: true,
    send: (frame) => {
      try {
        channel.send(frame);
      } catch (error) {
        console.warn('[MVHost] file channel send error:', error);
      }
    },
    // The program counts a transfer's calls against the technician it serves.
    invoke: (command, args) => peer.handlers.invoke(command, withRequester(peer, args)),
    postBytes: postToIntake,
    bufferedAmount: () => channel.bufferedAmount ?? 0,
    whenDrained: () => {
      if (!drained) {
        let resolve;
        const promise = new Promise((r) => {
          resolve = r;
        });
        drained = { promise, resolve };
      }
      return drained.promise;
    },
    log: (text) => console.log(text),
    onIncomingPartial: (record) => {
      keptPartials.set(peer.viewerId, { id: record.id, path: record.path });
      peer.handlers.onPartielRecu?.(peer.viewerId, record.path);
    },
    onProgress: (event) => {
      if (event.status !== 'completed' || event.direction !== 'download') return;
      const kept = keptPartials.get(peer.viewerId);
      if (!kept || kept.id !== event.id) return;
      keptPartials.delete(peer.viewerId);
      // A resumed reception has already moved this partial to its final name.
      if (event.resumedFrom === kept.path) return;
      peer.handlers.onPartielTermine?.(peer.viewerId, kept.path);
    },
    timers: options.timers,
  });
  const previous = engines.get(peer.viewerId);
  const waitFor = previous ? previous.dispose(TEXT.hostClosed) : Promise.resolve();
  let waiting = [];
  const handler = {
    engine,
    onString: (text) => (waiting ? waiting.push(() => engine.onString(text)) : engine.onString(text)),
    onBinary: (bytes) => (waiting ? waiting.push(() => engine.onBinary(bytes)) : engine.onBinary(bytes)),
    dispose: (reason) => {
      const disposal = engine.dispose(reason);
      disposal.then(() => {
        if (engines.get(peer.viewerId) === handler) engines.delete(peer.viewerId);
      });
      return disposal;
    },
  };
  engines.set(peer.viewerId, handler);
  waitFor.then(() => {
    const queued = waiting;
    waiting = null;
    for (const deliver of queued) deliver();
  });
  return handler;
}

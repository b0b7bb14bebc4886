// The host page's "clip" channel: one ClipboardSync per technician's channel, host side, its
// applied receptions reported to the engine's `onClipApplied`, its native calls named for the
// technician. The host session hands it to every ViewerPeer as "clip".

import { invoke } from '../lib/bridge.js';
import { ClipboardSync, isClipboardFileSyncEnabled } from '../shared/clipboardSync.js';
import { withRequester } from './ViewerPeer.js';

/** The clipboard sync of `peer`'s "clip" `channel`. `native.invoke` stands in for the bridge in tests. */
export function setupClipboardChannel(peer, channel, native = {}) {
  const invokeNative = native.invoke ?? invoke;
  return new ClipboardSync({
    send: (data) => {
      try {
        channel.send(data);
      } catch (error) {
        console.warn('[MVHost] clip channel send error:', error);
      }
    },
    // The program counts the channel's calls against the technician it serves.
    invoke: (command, args) => invokeNative(command, withRequester(peer, args)),
    bufferedAmount: () => channel.bufferedAmount ?? 0,
    isFileSyncEnabled: () => isClipboardFileSyncEnabled(),
    onApplied: (applied) => peer.handlers.onClipApplied?.(applied),
    log: (text) => console.log(text),
    hostSide: true,
  });
}

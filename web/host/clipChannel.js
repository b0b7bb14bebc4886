// The host page's "clip" channel: one ClipboardSync per technician's channel, host side, its
// applied receptions reported to the engine's `onClipApplied`. The host session hands it to every
// ViewerPeer as "clip".

import { invoke } from '../lib/bridge.js';
import { ClipboardSync, isClipboardFileSyncEnabled } from '../shared/clipboardSync.js';

/** The clipboard sync of `peer`'s "clip" `channel`. `native.invoke` stands in for the bridge in tests. */
export function setupClipboardChannel(peer, channel, native = {}) {
  return new ClipboardSync({
    send: (data) => {
      try {
        channel.send(data);
      } catch (error) {
        console.warn('[MVHost] clip channel send error:', error);
      }
    },
    invoke: native.invoke ?? invoke,
    bufferedAmount: () => channel.bufferedAmount ?? 0,
    isFileSyncEnabled: () => isClipboardFileSyncEnabled(),
    onApplied: (applied) => peer.handlers.onClipApplied?.(applied),
    log: (text) => console.log(text),
    hostSide: true,
  });
}

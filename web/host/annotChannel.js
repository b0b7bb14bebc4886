// The host page's "annot" channel: a technician's strokes, stamped with that technician's viewer
// ID, go to the engine's `onAnnotation`; when the channel opens, the strokes drawn so far (never
// the laser dots) are replayed to it. The host session hands it to every ViewerPeer as "annot".

import { parseAnnotationMessage, serializeAnnotationMessage } from '../lib/annotations.js';

export function setupAnnotChannel(peer, channel) {
  channel.onopen = () => {
    for (const message of peer.handlers.replayAnnotations?.() ?? []) {
      try {
        channel.send(serializeAnnotationMessage(message));
      } catch {
        // a stroke that cannot go out is skipped
      }
    }
  };
  channel.onmessage = (event) => {
    if (typeof event.data !== 'string') return;
    let value;
    try {
      value = JSON.parse(event.data);
    } catch {
      return;
    }
    const message = parseAnnotationMessage(value);
    if (!message) return;
    message.viewerId = peer.viewerId;
    peer.handlers.onAnnotation?.(peer.viewerId, message);
  };
  channel.onclose = () => {
    if (peer.annotChannel === channel) peer.annotChannel = null;
  };
}

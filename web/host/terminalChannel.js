// The host page's "term" channel: one TerminalHostEngine per technician's channel, its
// operations bound to the technician's peer and to the native terminal commands. The host session
// hands it to every ViewerPeer as "term".

import { Channel, invoke } from '../lib/bridge.js';
import { invokeUntilAnswered } from '../lib/untilAnswered.js';
import { TerminalHostEngine } from '../shared/TerminalHostEngine.js';
import { withRequester } from './ViewerPeer.js';

const ignore = () => {};

/**
 * The engine of `peer`'s "term" `channel`. `native` ({invoke, makeChannel}) stands in for the
 * bridge in tests.
 */
export function setupTerminalChannel(peer, channel, native = {}) {
  const invokeNative = native.invoke ?? invoke;
  // The program counts a terminal's calls against the technician that opened it.
  const call = (command, args) => invokeNative(command, withRequester(peer, args));
  const makeChannel = native.makeChannel ?? (() => new Channel());
  return new TerminalHostEngine({
    send: (text) => {
      if (channel.readyState !== 'open') return;
      try {
        channel.send(text);
      } catch (error) {
        console.warn('[MVHost] term channel send error:', error);
      }
    },
    bufferedAmount: () => channel.bufferedAmount ?? 0,
    openPty: (id, { cols, rows }, onData, onExit) => {
      const onEvent = makeChannel();
      onEvent.onmessage = (event) => {
        if (event?.event === 'data') onData(event.data);
        else if (event?.event === 'exit') onExit(event.code ?? null);
      };
      return call('term_open', { id, viewerId: peer.viewerId, cols, rows, onEvent });
    },
    // Keys the program did not look at (no place or thread for the call) are sent again; the
    // engine tells the viewer of those the terminal refused.
    writePty: (id, d) => invokeUntilAnswered(call, 'term_write', { id, dataB64: d }),
    resizePty: (id, cols, rows) => call('term_resize', { id, cols, rows }).catch(ignore),
    closePty: (id) => call('term_close', { id }).catch(ignore),
    log: (text) => console.log(text),
  });
}

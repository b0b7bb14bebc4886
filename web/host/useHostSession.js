// The host role of the session screen for a guest identity: a HostSession started on mount and
// stopped on unmount, with the session's system-sound pipeline; the screen reads its state
// (online, technicians, postures, codes).

import { useCallback, useEffect, useRef, useState } from 'react';
import { invoke } from '../lib/bridge.js';
import { apiUrl, signalingUrl, stunUrls } from '../lib/config.js';
import { mergeState } from '../lib/sameState.js';
import { createBrandingCache, fetchGuestTurnServers } from './guestApi.js';
import { useHostAudio } from './hostAudio.js';
import { HostSession, makeCanvasVideo } from './hostSession.js';
import { MultiViewerHost } from './MultiViewerHost.js';
import { setupAnnotChannel } from './annotChannel.js';
import { ReadyWorkers, WorkerChannel } from './channelInWorker.js';
import { setupClipboardChannel } from './clipChannel.js';
import { setupFileChannel } from './fileChannel.js';
import { setupProcMgrChannel } from './procMgrChannel.js';
import { setupTerminalChannel } from './terminalChannel.js';

const lookupBranding = createBrandingCache(apiUrl);

// The data channels each technician's peer hands to the parts of the host that run them.
const kChannelHandlers = {
  file: setupFileChannel,
  clip: setupClipboardChannel,
  term: setupTerminalChannel,
  procs: setupProcMgrChannel,
  annot: setupAnnotChannel,
};

// A technician's control and clipboard channels are read on a worker each (channelInWorker.js),
// one of those started ahead; on the page itself while none is ready.
function channelReaders() {
  const workers = new ReadyWorkers(() => new Worker(new URL('./channelWorker.js', import.meta.url), { type: 'module' }));
  const read = (channel) => {
    const worker = workers.take();
    return worker ? new WorkerChannel(channel, worker) : channel;
  };
  return { read, dispose: () => workers.dispose() };
}

const kInitialState = {
  isOnline: false,
  viewerConnected: false,
  viewerCount: 0,
  guestBranding: null,
  hostIdRefused: false,
  viewOnlyCount: 0,
  restrictedCount: 0,
  micCount: 0,
  hostSafetyCodes: [],
};

export function useHostSession({ clientId, hostToken }) {
  const [state, setState] = useState(kInitialState);
  const shown = useRef(state);
  // A report that changes nothing sets nothing, so the screen does not render for it.
  const report = useCallback((next) => {
    if (next === shown.current) return;
    shown.current = next;
    setState(next);
  }, []);
  const session = useRef(null);
  const { start: startAudio, stop: stopAudio } = useHostAudio((bytes) => session.current?.engine?.sendAudioPacket(bytes));

  useEffect(() => {
    const readers = channelReaders();
    const current = new HostSession({
      guest: { clientId, hostToken },
      setState: (partial) => report(mergeState(shown.current, partial)),
      audio: { start: startAudio, stop: stopAudio },
      invoke,
      createEngine: (id, iceServers) =>
        new MultiViewerHost(id, iceServers, { channelHandlers: kChannelHandlers, readChannel: readers.read }),
      fetchIceServers: (token) => fetchGuestTurnServers(apiUrl, token, stunUrls),
      lookupBranding,
      makeVideo: () => makeCanvasVideo(document),
      createWorker: () => new Worker(new URL('./sessionLockPollWorker.js', import.meta.url), { type: 'module' }),
      signalingUrl,
      doc: document,
      win: window,
    });
    session.current = current;
    current.start();
    return () => {
      current.stop();
      readers.dispose();
      session.current = null;
      report(kInitialState);
    };
  }, [clientId, hostToken, startAudio, stopAudio, report]);

  const dismissSafetyCode = useCallback((viewerId) => session.current?.dismissSafetyCode(viewerId), []);
  const endAllViewerSessions = useCallback(() => session.current?.endAllViewerSessions(), []);

  return { ...state, dismissSafetyCode, endAllViewerSessions };
}

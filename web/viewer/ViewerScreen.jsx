// The technician's screen of one remote session: sets up the connection client for the target,
// shows the connection state and the terminal outcomes, and reports them to the session page.
// The panels and tools of the session come on top of this shell.

import { useEffect, useMemo, useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { io } from 'socket.io-client';
import { invoke as bridgeInvoke } from '../lib/bridge.js';
import { apiUrl, signalingUrl, stunUrls } from '../lib/config.js';
import { fetchTurnServers } from './turnConfig.js';
import { createHidBus, STATE_EVENT, TERMINAL_EVENT } from './panels/hidBus.js';
import { ViewerPanels } from './panels/ViewerPanels.jsx';
import { ViewerSessionClient } from './ViewerSessionClient.js';
import { CloseGuardDialog, useCloseGuard } from './closeGuard.jsx';
import { viewerClientId } from './viewerProtocol.js';

const stunServers = () => [{ urls: stunUrls }];

/** ICE servers: TURN credentials from the API server, else the build's STUN list. */
export async function fetchIceServers(token, fetchImpl = fetch) {
  try {
    return await fetchTurnServers(apiUrl, token, stunServers(), fetchImpl);
  } catch {
    return stunServers();
  }
}

// Terminal outcomes: the notice's title and body keys.
const kRefusals = {
  declined: ['session.refusedTitle', 'session.refusedBody'],
  timeout: ['session.refusedExpiredTitle', 'session.refusedExpiredBody'],
  auth_required: ['session.refusedAuthRequiredTitle', 'session.refusedAuthRequiredBody'],
};
const kErrorCodes = {
  guest_token_required: ['session.guestTokenRequiredTitle', 'session.guestTokenRequiredBody'],
  guest_denied: ['session.guestDeniedTitle', 'session.guestDeniedBody'],
  guest_cannot_view: ['session.guestCannotViewTitle', 'session.guestCannotViewBody'],
};

export function ViewerScreen({
  remoteClientId, remoteLabel, unattendedToken, tokenKind = 'unattended', waitForOnline = false, toolsOnly = false,
  windowVisible = true, guard, onDisconnect, onTerminalChange, onCloseGuardChange, closeRequestNonce, onHandoff, confirmAutoRelaunch,
  deps = { io, createPeer: (c) => new RTCPeerConnection(c), invoke: bridgeInvoke, fetchIceServers },
}) {
  const { t } = useTranslation();
  const [status, setStatus] = useState('connecting');
  const [hostVersion, setHostVersion] = useState(null);
  const [terminal, setTerminal] = useState(null);
  const clientRef = useRef(null);
  const [client, setClient] = useState(null);
  const [confirmingClose, stayOpen, leave, closeGuarded] = useCloseGuard({
    isRunning: () => clientRef.current?.files.running === true, onGuardChange: onCloseGuardChange, closeRequestNonce, onDisconnect,
  });
  const bus = useMemo(() => createHidBus(), [remoteClientId, unattendedToken, tokenKind, waitForOnline, toolsOnly]);

  useEffect(() => {
    onTerminalChange?.(terminal !== null);
    if (terminal !== null) bus.emit(TERMINAL_EVENT, terminal);
  }, [terminal, onTerminalChange, bus]);

  useEffect(() => {
    let client = null;
    let dropped = false;
    setStatus('connecting');
    setTerminal(null);
    (async () => {
      const machineId = await deps.invoke('get_machine_id').catch(() => '');
      const token = (await guard?.accessToken?.()) ?? null;
      const iceServers = await deps.fetchIceServers(token);
      if (dropped) return;
      client = new ViewerSessionClient(viewerClientId(typeof machineId === 'string' ? machineId : '', remoteClientId), iceServers, apiUrl, {
        io: deps.io,
        createPeer: deps.createPeer,
        invoke: deps.invoke,
        guard,
        storage: globalThis.localStorage,
        now: () => Date.now(),
        receiverCapabilities: (kind) => globalThis.RTCRtpReceiver?.getCapabilities?.(kind) ?? null,
        setTimeout: (...a) => setTimeout(...a),
        clearTimeout: (id) => clearTimeout(id),
        setInterval: (...a) => setInterval(...a),
        clearInterval: (id) => clearInterval(id),
        defaultIceServers: stunServers(),
        fetch: (...a) => fetch(...a),
        audio: {
          AudioDecoder: globalThis.AudioDecoder,
          EncodedAudioChunk: globalThis.EncodedAudioChunk,
          createContext: (options) => new AudioContext(options),
        },
        getUserMedia: (constraints) => navigator.mediaDevices.getUserMedia(constraints),
        randomId: () => crypto.randomUUID(),
        callbacks: {
          onState: (state) => {
            setStatus(state);
            bus.emit(STATE_EVENT, state);
          },
          onHidMessage: (type, message) => {
            bus.emit(type, message);
            if (type === 'host_version') setHostVersion(message.version);
            if (type === 'session_ended_by_host') setTerminal(['session.endedByHostTitle', 'session.endedByHostBody']);
            if (type === 'host:sharing-stopped') setTerminal(['session.endedByHostTitle', 'session.hostSharingStopped']);
          },
          onRefused: (reason) => setTerminal(kRefusals[reason] ?? kRefusals.declined),
          onConnectionError: (code) => setTerminal(kErrorCodes[code] ?? ['session.refusedTitle', 'session.refusedBody']),
          onApprovalFailed: (kind) => setTerminal(kind === 'expired'
            ? ['session.approvalExpiredTitle', 'session.approvalExpiredBody']
            : ['session.approvalDeniedTitle', 'session.approvalDeniedBody']),
          onTerminated: () => setTerminal(['session.endedByHostTitle', 'session.endedByHostBody']),
        },
      });
      clientRef.current = client;
      setClient(client);
      client.setWindowVisible(windowVisible);
      client.setAutoRelaunchPreflight(confirmAutoRelaunch ?? (async () => true));
      try {
        await client.connect(signalingUrl, token);
        if (waitForOnline) client.connectWhenOnline(remoteClientId, unattendedToken, tokenKind);
        else await client.requestConnection(remoteClientId, unattendedToken, tokenKind, toolsOnly);
      } catch (error) {
        console.error('[VIEWER] Connection failed:', error);
      }
    })();
    const unload = () => client?.disconnect();
    window.addEventListener('pagehide', unload);
    return () => {
      dropped = true;
      window.removeEventListener('pagehide', unload);
      client?.disconnect();
      clientRef.current = null;
      setClient(null);
    };
  }, [remoteClientId, unattendedToken, tokenKind, waitForOnline, toolsOnly]);

  useEffect(() => {
    clientRef.current?.setWindowVisible(windowVisible);
  }, [windowVisible]);

  const label = status === 'connected' ? t('session.connectedTo', { name: remoteLabel }) : t('session.connectingTo', { name: remoteLabel });
  return (
    <div className="viewer-screen" data-close-guard={closeGuarded}>
      <div className="viewer-toolbar">
        <span className="viewer-status" data-status={status} data-host-version={hostVersion ?? ''}>{label}</span>
        <button type="button" onClick={() => onDisconnect?.()}>{t('session.disconnect')}</button>
      </div>
      {confirmingClose && <CloseGuardDialog onStay={stayOpen} onLeave={leave} />}
      <ViewerPanels client={client} bus={bus} invoke={deps.invoke} apiUrl={apiUrl} accessToken={() => guard?.accessToken?.()}
        targetId={remoteClientId} onHandoff={onHandoff} />
      {terminal !== null && (
        <div className="viewer-terminal" role="alert">
          <h2>{t(terminal[0])}</h2>
          <p>{t(terminal[1])}</p>
        </div>
      )}
    </div>
  );
}

export default ViewerScreen;

// The technician's screen of one remote session: sets up the connection client for the target,
// shows the connection state and the terminal outcomes, and reports them to the session page;
// shows the remote screen with its toolbar (display, security code, posture, black screen,
// quality, sound, shared clipboard, full screen, recording, screenshot) and forwards input.
// The panels and tools of the session come on top of this shell.

import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { io } from 'socket.io-client';
import { invoke as bridgeInvoke } from '../lib/bridge.js';
import { apiUrl, signalingUrl, stunUrls } from '../lib/config.js';
import { fetchTurnServers } from './turnConfig.js';
import { createHidBus, STATE_EVENT, TERMINAL_EVENT } from './panels/hidBus.js';
import { ViewerPanels } from './panels/ViewerPanels.jsx';
import { ClipboardSync, isClipboardFileSyncEnabled } from '../shared/clipboardSync.js';
import { RemoteScreen } from './RemoteScreen.jsx';
import { ViewerClipboard } from './viewerClipboard.js';
import { ViewerSessionClient } from './ViewerSessionClient.js';
import { CloseGuardDialog, useCloseGuard } from './closeGuard.jsx';
import { viewerClientId } from './viewerProtocol.js';
import { ViewerToolbar } from './ViewerToolbar.jsx';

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
  const [platform, setPlatform] = useState(null);
  const [stream, setStream] = useState(null);
  const [picture, setPicture] = useState(false);
  const [videoGivenUp, setVideoGivenUp] = useState(false);
  const [deviceSize, setDeviceSize] = useState(null);
  const [displays, setDisplays] = useState(null);
  const [safetyCode, setSafetyCode] = useState(null);
  const [posture, setPosture] = useState({ viewOnly: false, permLevel: 'full' });
  const [blackScreen, setBlackScreen] = useState({ on: false, error: null });
  const [quality, setQuality] = useState(null);
  const [jitWarning, setJitWarning] = useState(null);
  const [sharedClipboard, setSharedClipboard] = useState(false);
  const [fullscreen, setFullscreen] = useState(false);
  const clientRef = useRef(null);
  const [client, setClient] = useState(null);
  const [confirmingClose, stayOpen, leave, closeGuarded] = useCloseGuard({
    isRunning: () => clientRef.current?.files.running === true, onGuardChange: onCloseGuardChange, closeRequestNonce, onDisconnect,
  });
  const bus = useMemo(() => createHidBus(), [remoteClientId, unattendedToken, tokenKind, waitForOnline, toolsOnly]);
  const clipboardRef = useRef(null);
  const clipSyncRef = useRef(null);
  const screenRef = useRef(null);
  const postureRef = useRef(posture);
  postureRef.current = posture;
  const [frameSource] = useState(() => ({ onFrame: null }));

  useEffect(() => {
    onTerminalChange?.(terminal !== null);
    if (terminal !== null) bus.emit(TERMINAL_EVENT, terminal);
  }, [terminal, onTerminalChange, bus]);

  useEffect(() => {
    let client = null;
    let dropped = false;
    let generation = 0;
    setStatus('connecting');
    setTerminal(null);
    setSharedClipboard(false);
    const blocked = () => postureRef.current.viewOnly || postureRef.current.permLevel === 'no_files_clipboard';
    const clipboard = new ViewerClipboard({
      invoke: deps.invoke,
      sendText: (text) => client?.sendClipboard(text) ?? false,
      sync: () => clipSyncRef.current,
      isFileSyncEnabled: () => isClipboardFileSyncEnabled(globalThis.localStorage),
      blocked,
      setInterval: (...a) => setInterval(...a),
      clearInterval: (id) => clearInterval(id),
      log: (text, error) => console.warn(text, error),
    });
    clipboardRef.current = clipboard;
    // One clipboard sync per "clip" channel: made when the connection (re)opens.
    const openClipSync = () => {
      clipSyncRef.current?.dispose();
      const channel = () => client?.channels.get('clip');
      clipSyncRef.current = new ClipboardSync({
        send: (data) => {
          try {
            channel()?.send(data);
          } catch (error) {
            console.warn('[VIEWER] envoi clip échoué', error);
          }
        },
        invoke: deps.invoke,
        bufferedAmount: () => channel()?.bufferedAmount ?? 0,
        isFileSyncEnabled: () => isClipboardFileSyncEnabled(globalThis.localStorage),
        onApplied: (applied) => clipboard.applied(applied),
        log: (text) => console.log(text),
        hostSide: false,
      });
    };
    const onState = (state) => {
      generation += 1;
      const current = generation;
      setStatus(state);
      bus.emit(STATE_EVENT, state);
      setSafetyCode(null);
      clipboard.setConnected(state === 'connected');
      if (state !== 'connected') {
        setStream(null);
        setPicture(false);
        return;
      }
      setVideoGivenUp(false);
      openClipSync();
      client.getSafetyCode().then((code) => {
        if (!dropped && current === generation) setSafetyCode(code);
      }).catch(() => {});
    };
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
          onState,
          onRemoteStream: (remote) => setStream(remote),
          onFrame: (frame) => frameSource.onFrame?.(frame),
          onVideoGivenUp: () => setVideoGivenUp(true),
          onChannelMessage: (label, data) => {
            if (label !== 'clip' || clipSyncRef.current === null) return;
            if (typeof data === 'string') clipSyncRef.current.onString(data);
            else clipSyncRef.current.onBinary(data);
          },
          onHidMessage: (type, message) => {
            bus.emit(type, message);
            if (type === 'host_version') setHostVersion(message.version);
            if (type === 'host_info') setPlatform(message.platform);
            if (type === 'screen_info') setDeviceSize({ width: message.width, height: message.height });
            if (type === 'displays' && Array.isArray(message.list)) setDisplays({ list: message.list, currentId: message.currentId });
            if (type === 'posture_state') {
              setPosture({ viewOnly: message.viewOnly === true, permLevel: message.permLevel === 'no_files_clipboard' ? 'no_files_clipboard' : 'full' });
            }
            if (type === 'black_screen') setBlackScreen({ on: message.on === true, error: typeof message.error === 'string' ? message.error : null });
            if (type === 'quality_snapshot') setQuality(message);
            if (type === 'jit_warning') setJitWarning(message);
            if (type === 'jit_expired') setTerminal(['session.jitExpiredTitle', 'session.jitExpiredBody']);
            if (type === 'clipboard') clipboard.receiveText(message.text);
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
      clipboard.dispose();
      clipSyncRef.current?.dispose();
      clipSyncRef.current = null;
      client?.disconnect();
      clientRef.current = null;
      setClient(null);
    };
  }, [remoteClientId, unattendedToken, tokenKind, waitForOnline, toolsOnly]);

  useEffect(() => {
    clientRef.current?.setWindowVisible(windowVisible);
  }, [windowVisible]);

  useEffect(() => {
    clipboardRef.current?.setShared(sharedClipboard);
  }, [sharedClipboard]);

  const switchFullscreen = useCallback((on) => {
    setFullscreen(on);
    deps.invoke('set_window_fullscreen', { fullscreen: on }).catch((error) => console.warn('[VIEWER] set_window_fullscreen failed:', error));
  }, [deps]);
  const fullscreenRef = useRef(false);
  fullscreenRef.current = fullscreen;
  useEffect(() => () => {
    if (fullscreenRef.current) deps.invoke('set_window_fullscreen', { fullscreen: false }).catch(() => {});
  }, []);

  const connected = status === 'connected';
  const label = connected ? t('session.connectedTo', { name: remoteLabel }) : t('session.connectingTo', { name: remoteLabel });
  const session = {
    clientRef, connected, displays, safetyCode, posture, blackScreen, quality, jitWarning,
    sharedClipboard, setSharedClipboard, fullscreen, switchFullscreen, screenRef, remoteClientId, invoke: deps.invoke,
  };
  return (
    <div className="viewer-screen" data-fullscreen={fullscreen ? 'on' : 'off'} data-close-guard={closeGuarded}>
      <div className="viewer-toolbar">
        <span className="viewer-status" data-status={status} data-host-version={hostVersion ?? ''}>{label}</span>
        <ViewerToolbar session={session} />
        <button type="button" onClick={() => onDisconnect?.()}>{t('session.disconnect')}</button>
      </div>
      {!toolsOnly && (
        <RemoteScreen ref={screenRef} stream={stream} frameSource={frameSource} deviceSize={deviceSize}
          inputEnabled={connected && !posture.viewOnly} sendInput={(event) => clientRef.current?.sendInput(event)}
          fullscreen={fullscreen} onLeaveFullscreen={() => switchFullscreen(false)} onPicture={() => setPicture(true)}
          onSoundSelfTest={() => clientRef.current?.soundSelfTest()} />
      )}
      {!toolsOnly && (videoGivenUp || (connected && !picture)) && (
        <div className="viewer-no-picture" role="status">
          <h2>{t('session.noVideoTitle')}</h2>
          <p>{t(platform === 'android' ? 'session.noVideoBodyAndroid' : 'session.noVideoBody')}</p>
        </div>
      )}
      {confirmingClose && <CloseGuardDialog onStay={stayOpen} onLeave={leave} />}
      <ViewerPanels client={client} bus={bus} invoke={deps.invoke} apiUrl={apiUrl} accessToken={() => guard?.accessToken?.()}
        targetId={remoteClientId} onHandoff={onHandoff} screenRef={screenRef} />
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

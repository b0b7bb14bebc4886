// The technician's screen of one remote session: sets up the connection client for the target,
// shows the connection state and the terminal outcomes, and reports them to the session page;
// shows the remote screen with its toolbar (display, security code, posture, black screen,
// quality, sound, shared clipboard, full screen, recording, screenshot) and forwards input.
// The panels and tools of the session come on top of this shell.

import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { io } from 'socket.io-client';
import { invoke as bridgeInvoke, postToIntake } from '../lib/bridge.js';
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
import { ToolButton } from './viewerIcons.jsx';
import { connectionPhase, endReasonText, outcomeText, PHASE_TEXT } from './viewerStatus.js';

const stunServers = () => [{ urls: stunUrls }];

/** ICE servers: TURN credentials from the API server, else the build's STUN list. */
export async function fetchIceServers(token, fetchImpl = fetch) {
  try {
    return await fetchTurnServers(apiUrl, token, stunServers(), fetchImpl);
  } catch {
    return stunServers();
  }
}

// While the client works towards a connection, how often the status looks at whether it waits for
// the device or reconnects (the client changes that without a state of its own).
const kPhaseLookMs = 1000;

// What the status needs of the client beyond its state.
const progressOf = (client) => ({
  reconnecting: client?.reconnecting === true,
  everConnected: client?.everConnected === true,
  deviceOnline: client?.deviceOnline === true,
});

export function ViewerScreen({
  remoteClientId, remoteLabel, unattendedToken, tokenKind = 'unattended', waitForOnline = false, toolsOnly = false,
  windowVisible = true, guard, onDisconnect, onTerminalChange, onCloseGuardChange, closeRequestNonce, onHandoff, confirmAutoRelaunch,
  deps = { io, createPeer: (c) => new RTCPeerConnection(c), invoke: bridgeInvoke, postBytes: postToIntake, fetchIceServers },
}) {
  const { t } = useTranslation();
  const [status, setStatus] = useState('connecting');
  const [hostVersion, setHostVersion] = useState(null);
  const [terminal, setTerminal] = useState(null);
  // Why the connection ended, as the client told it with the state (none while it lives).
  const [endedWhy, setEndedWhy] = useState(null);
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
  // What the client told on the way to a connection: approval pending, the person deciding, a new
  // capture permission pending (with its reason), and its reconnection flags.
  const [notices, setNotices] = useState({ approvalPending: false, deciding: false, reauth: null });
  const [progress, setProgress] = useState(progressOf(null));
  const [attempt, setAttempt] = useState(0);
  // The code of the next attempt: the one the session was opened with, or the one typed after the
  // device refused it (kept only for that same opening).
  const [typedCode, setTypedCode] = useState({ opened: unattendedToken, code: '' });
  const [retryCode, setRetryCode] = useState({ opened: unattendedToken, code: null });
  const code = retryCode.opened === unattendedToken && retryCode.code ? retryCode.code : unattendedToken;
  const [openPanel, setOpenPanel] = useState(null);
  // Where the panels and the toolbar's messages go: the tools group, the overlays, the drawer.
  const [slots, setSlots] = useState({});
  const slotRefs = useMemo(() => Object.fromEntries(['tools', 'overlays', 'drawer'].map((name) => [
    name, (el) => setSlots((known) => (known[name] === el ? known : { ...known, [name]: el })),
  ])), []);
  const clientRef = useRef(null);
  const [client, setClient] = useState(null);
  const [confirmingClose, stayOpen, leave, closeGuarded] = useCloseGuard({
    isRunning: () => clientRef.current?.files.running === true, onGuardChange: onCloseGuardChange, closeRequestNonce, onDisconnect,
    subscribe: (listener) => client?.files.subscribe(listener) ?? (() => {}), subscription: client,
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
    setEndedWhy(null);
    setNotices({ approvalPending: false, deciding: false, reauth: null });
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
        // As text: only with the shared-clipboard switch on and a posture that allows it.
        mayReceive: () => clipboard.shared === true && !blocked(),
      });
    };
    const onState = (state, _remote, why = null) => {
      generation += 1;
      const current = generation;
      setStatus(state);
      setEndedWhy(state === 'failed' || state === 'disconnected' ? why : null);
      setProgress(progressOf(client));
      if (state !== 'connecting') setNotices((n) => ({ ...n, approvalPending: false, deciding: false }));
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
        postBytes: deps.postBytes,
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
            if (type === 'clipboard') clipboard.receiveText(message.text);
            if (type === 'jit_expired' || type === 'session_ended_by_host' || type === 'host:sharing-stopped') {
              setTerminal(outcomeText('host', type));
            }
          },
          onRefused: (reason) => setTerminal(outcomeText('refused', reason)),
          onConnectionError: (code) => setTerminal(outcomeText('error', code)),
          onApprovalFailed: (kind) => setTerminal(outcomeText('approval', kind)),
          onTerminated: (reason) => setTerminal(outcomeText('terminated', reason)),
          onApprovalPending: () => setNotices((n) => ({ ...n, approvalPending: true, deciding: false })),
          onApproved: () => setNotices((n) => ({ ...n, approvalPending: false })),
          // Only a request outside guest mode may wait for the person to accept: a guest session
          // was opened by the person with the code, so its slow answer is still "connecting".
          onAwaitingDecision: () => {
            if (tokenKind !== 'guest') setNotices((n) => ({ ...n, deciding: true }));
          },
          onCaptureReauth: (pending, reason) => setNotices((n) => ({ ...n, reauth: pending ? { reason } : null })),
        },
      });
      clientRef.current = client;
      setClient(client);
      client.setWindowVisible(windowVisible);
      client.setAutoRelaunchPreflight(confirmAutoRelaunch ?? (async () => true));
      try {
        await client.connect(signalingUrl, token);
        if (waitForOnline) client.connectWhenOnline(remoteClientId, code, tokenKind);
        else await client.requestConnection(remoteClientId, code, tokenKind, toolsOnly);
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
  }, [remoteClientId, code, tokenKind, waitForOnline, toolsOnly, attempt]);

  // The client starts waiting for the device or reconnecting without a state change of its own.
  useEffect(() => {
    if (status !== 'connecting') return undefined;
    const id = setInterval(() => {
      const c = clientRef.current;
      if (!c) return;
      setProgress((p) => {
        const now = progressOf(c);
        return Object.keys(now).every((key) => p[key] === now[key]) ? p : now;
      });
    }, kPhaseLookMs);
    return () => clearInterval(id);
  }, [status]);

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
  const phase = connectionPhase({ state: status, ...notices, ...progress });
  const ended = status === 'failed' || status === 'disconnected';
  const endedText = ended && terminal === null ? endReasonText(endedWhy, remoteLabel) : null;
  const label = endedText?.title ? t(endedText.title) : t(PHASE_TEXT[phase], { name: remoteLabel });
  // A session that failed or ended starts again with a fresh client, as when it was opened.
  const retry = useCallback(() => setAttempt((n) => n + 1), []);
  // A refused or missing support code is asked for again: retrying the same one cannot help.
  const asksCode = tokenKind === 'guest' && terminal?.kind === 'error'
    && (terminal.value === 'guest_denied' || terminal.value === 'guest_token_required');
  const typed = typedCode.opened === unattendedToken ? typedCode.code.trim() : '';
  const retryWithCode = () => {
    if (typed === '') return;
    setRetryCode({ opened: unattendedToken, code: typed });
    setTypedCode({ opened: unattendedToken, code: '' });
    retry();
  };
  const session = {
    clientRef, connected, displays, safetyCode, posture, blackScreen, quality, jitWarning,
    sharedClipboard, setSharedClipboard, fullscreen, switchFullscreen, screenRef, remoteClientId, invoke: deps.invoke,
    status, phase, label, hostVersion, toolsOnly, onDisconnect, slots, slotRefs,
    openPanel, togglePanel: (id) => setOpenPanel((open) => (open === id ? null : id)),
  };
  // The person at the computer ended the session or stopped sharing the screen: asking again is
  // theirs to do, so no Retry is offered; nor for a device never reached, whose ID is to be checked.
  const endedByPerson = terminal?.kind === 'host' && (terminal.value === 'session_ended_by_host' || terminal.value === 'host:sharing-stopped');
  const noRetry = endedByPerson || endedText?.retry === false;
  const waitingNotice = !connected && !ended && terminal === null && (notices.approvalPending
    ? ['session.approvalPendingTitle', 'session.approvalPendingBody']
    : phase === 'deciding' ? ['session.awaitingConsentTitle', 'session.awaitingConsentBody'] : null);
  return (
    <div className="viewer-screen" data-fullscreen={fullscreen ? 'on' : 'off'} data-close-guard={closeGuarded}
      data-drawer={openPanel !== null && openPanel !== 'liveStats' ? 'open' : 'closed'} data-tool={openPanel ?? ''} data-phase={phase}>
      <ViewerToolbar session={session} />
      <div className="viewer-main">
        <div className="viewer-stage">
          {!toolsOnly ? (
            <RemoteScreen ref={screenRef} stream={stream} frameSource={frameSource} deviceSize={deviceSize}
              inputEnabled={connected && !posture.viewOnly && !confirmingClose} sendInput={(event) => clientRef.current?.sendInput(event)}
              fullscreen={fullscreen} onLeaveFullscreen={() => switchFullscreen(false)} onPicture={() => setPicture(true)}
              onSoundSelfTest={() => clientRef.current?.soundSelfTest()} />
          ) : (
            <div className="viewer-tools-only">
              <h2>{t('session.toolsOnly.dashboardTitle')}</h2>
              <p>{t('session.toolsOnly.dashboardBody')}</p>
            </div>
          )}
          <div className="viewer-overlays" ref={slotRefs.overlays} />
          {!toolsOnly && terminal === null && !ended && (videoGivenUp || (connected && !picture)) && (
            <div className="viewer-notice-card viewer-no-picture" role="status">
              <h2>{t('session.noVideoTitle')}</h2>
              <p>{t(platform === 'android' ? 'session.noVideoBodyAndroid' : 'session.noVideoBody')}</p>
            </div>
          )}
          {waitingNotice && (
            <div className="viewer-notice-card viewer-waiting" role="status" data-notice={notices.approvalPending ? 'approval-pending' : 'deciding'}>
              <h2>{t(waitingNotice[0])}</h2>
              <p>{t(waitingNotice[1])}</p>
            </div>
          )}
          {notices.reauth !== null && terminal === null && (
            <div className="viewer-notice-card viewer-reauth" role="status" data-reason={notices.reauth.reason ?? ''}>
              <h2>{t('session.captureReauthTitle')}</h2>
              <p>{t('session.captureReauthBody')}</p>
            </div>
          )}
          {(terminal !== null || ended) && (
            <div className="viewer-outcome" role="alert" data-outcome={terminal?.kind ?? status} data-value={terminal?.value ?? ''}>
              <div className="viewer-outcome-card">
                <h2>{terminal !== null ? t(terminal.title) : label}</h2>
                {terminal !== null && <p>{t(terminal.body, terminal.values)}</p>}
                {endedText !== null && <p data-reason={endedText.reason}>{t(endedText.body, endedText.values)}</p>}
                {asksCode && (
                  <label className="viewer-retry-code">
                    {t('home.fieldAssistCode')}
                    <input type="text" autoFocus autoComplete="off" spellCheck={false} maxLength={32} value={typed}
                      onChange={(e) => setTypedCode({ opened: unattendedToken, code: e.target.value })}
                      onKeyDown={(e) => { if (e.key === 'Enter') retryWithCode(); }} />
                  </label>
                )}
                <div className="viewer-outcome-actions">
                  {!noRetry && (
                    <ToolButton icon="retry" label={t(terminal?.value === 'email_not_verified' ? 'session.emailNotVerifiedRetry' : 'common.retry')}
                      className="viewer-retry viewer-tool-wide" onClick={asksCode ? retryWithCode : retry} disabled={asksCode && typed === ''} />
                  )}
                  <ToolButton icon="close" label={t('common.close')} className="viewer-outcome-close viewer-tool-wide" onClick={() => onDisconnect?.()} />
                </div>
              </div>
            </div>
          )}
        </div>
        <aside className="viewer-drawer" ref={slotRefs.drawer} hidden={openPanel === null || openPanel === 'liveStats'} />
      </div>
      {confirmingClose && <CloseGuardDialog onStay={stayOpen} onLeave={leave} />}
      <ViewerPanels client={client} bus={bus} invoke={deps.invoke} apiUrl={apiUrl} accessToken={() => guard?.accessToken?.()}
        targetId={remoteClientId} onHandoff={onHandoff} screenRef={screenRef} toolsDisabled={!connected || terminal !== null}
        open={openPanel} onOpenChange={setOpenPanel} slots={slots} />
    </div>
  );
}

export default ViewerScreen;

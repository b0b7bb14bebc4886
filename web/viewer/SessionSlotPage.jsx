// The page of a session window: follows its slot's claim by polling the native side, mounts the
// viewer screen for the current claim once the window has been shown, keeps the window title, and
// reports back what the viewer decides (release, ended, close guard, close clicks, hand-off).

import { useCallback, useEffect, useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { invoke as bridgeInvoke, windowLabel } from '../lib/bridge.js';
import { apiUrl } from '../lib/config.js';
import { hangUpAll } from './liveConnections.js';
import {
  applySlotPoll, currentTarget, endLocally, handOff, initialSlotState, machineNames, viewerSpec,
} from './slotState.js';

export const kSlotPollMs = 800;
export const kCloseRequestPollMs = 250;

/** The slot this page belongs to: the window's label, else `?slot=`, else the empty text. */
export function pageSlotLabel(label = windowLabel(), search = globalThis.location?.search ?? '') {
  if (typeof label === 'string' && label !== '') return label;
  return new URLSearchParams(search).get('slot') ?? '';
}

async function fetchMachineNames(token) {
  const response = await fetch(`${apiUrl}/machines`, { headers: { Authorization: `Bearer ${token}` } });
  if (!response.ok) throw new Error(`HTTP ${response.status}`);
  return machineNames(await response.json());
}

/**
 * `guard` is the page's token layer (sessionWindowGuard.js); `loadViewer` resolves the viewer
 * component; `invoke`, `slot` and `lookupNames` are injected by tests.
 */
export function SessionSlotPage({
  guard, loadViewer, invoke = bridgeInvoke, slot = pageSlotLabel(), lookupNames = fetchMachineNames,
}) {
  const { t, i18n } = useTranslation();
  const [state, setState] = useState(initialSlotState);
  const stateRef = useRef(state);
  stateRef.current = state;
  const [names, setNames] = useState({});
  const [guarded, setGuarded] = useState(false);
  const [closeNonce, setCloseNonce] = useState(0);
  const [Viewer, setViewer] = useState(null);
  const looked = useRef(new Set());

  // Slot poll.
  useEffect(() => {
    let live = true;
    const poll = async () => {
      const [claim, visible] = await Promise.allSettled([
        invoke('session_window_claim', { slot }),
        invoke('session_window_is_visible', { slot }),
      ]);
      if (!live || claim.status !== 'fulfilled') return;
      const { state: next, hangUp } = applySlotPoll(
        stateRef.current, claim.value, visible.status === 'fulfilled' && visible.value === true,
      );
      if (next !== stateRef.current) {
        stateRef.current = next;
        setState(next);
      }
      if (hangUp) {
        const count = hangUpAll();
        if (count > 0) {
          invoke('log_frontend', {
            message: `[5.170] ${slot} : slot libre mais ${count} client(s) WebRTC encore vivant(s) → raccrochés`,
          }).catch(() => {});
        }
      }
    };
    poll();
    const timer = setInterval(poll, kSlotPollMs);
    return () => {
      live = false;
      clearInterval(timer);
    };
  }, [invoke, slot]);

  // Close clicks handed to the page while the guard is on.
  useEffect(() => {
    if (!guarded) return undefined;
    const timer = setInterval(() => {
      invoke('session_window_take_close_request', { slot })
        .then((taken) => { if (taken === true) setCloseNonce((n) => n + 1); })
        .catch(() => {});
    }, kCloseRequestPollMs);
    return () => clearInterval(timer);
  }, [guarded, invoke, slot]);

  const target = currentTarget(state);

  // Device names: one lookup per identifier unless it failed.
  useEffect(() => {
    if (target === null || looked.current.has(target)) return;
    looked.current.add(target);
    (async () => {
      const token = guard ? await guard.accessToken() : null;
      if (token === null) throw new Error('no token');
      const found = await lookupNames(token);
      setNames((known) => ({ ...found, ...known }));
    })().catch(() => looked.current.delete(target));
  }, [target, guard, lookupNames]);

  const displayName = target === null ? null : (names[target] ?? target);

  // Window title.
  useEffect(() => {
    const title = displayName === null ? t('sessionWindow.idleTitle') : t('sessionWindow.title', { target: displayName });
    invoke('session_window_set_title', { slot, title }).catch(() => {});
  }, [displayName, i18n.language, invoke, slot, t]);

  const spec = viewerSpec(state);
  const wantsViewer = spec !== null;

  // The viewer module is loaded on first use; nothing is shown while it loads.
  useEffect(() => {
    if (!wantsViewer || Viewer !== null || !loadViewer) return undefined;
    let live = true;
    loadViewer().then((component) => { if (live) setViewer(() => component); }).catch(() => {});
    return () => { live = false; };
  }, [wantsViewer, Viewer, loadViewer]);

  const onDisconnect = useCallback(() => {
    const next = endLocally(stateRef.current);
    stateRef.current = next;
    setState(next);
    setGuarded(false);
    invoke('session_window_release', { slot }).catch(() => {});
  }, [invoke, slot]);

  const onTerminalChange = useCallback((ended) => {
    invoke('session_window_set_ended', { slot, ended: ended === true }).catch(() => {});
  }, [invoke, slot]);

  const onCloseGuardChange = useCallback((on) => {
    setGuarded(on === true);
    invoke('session_window_set_close_guard', { slot, guarded: on === true })
      .then((pending) => { if (pending === true) setCloseNonce((n) => n + 1); })
      .catch(() => {});
  }, [invoke, slot]);

  const onHandoff = useCallback((targetId) => {
    if (stateRef.current.claim === null) return;
    const next = handOff(stateRef.current, targetId);
    stateRef.current = next;
    setState(next);
    invoke('session_window_update_target', { slot, targetId }).catch(() => {});
  }, [invoke, slot]);

  const confirmAutoRelaunch = useCallback(async () => {
    const [claim, visible] = await Promise.all([
      invoke('session_window_claim', { slot }),
      invoke('session_window_is_visible', { slot }),
    ]);
    const current = stateRef.current.claim;
    return visible === true && claim !== null && current !== null && claim.generation === current.generation;
  }, [invoke, slot]);

  if (state.claim === null) {
    return (
      <div className="session-page">
        <p className="empty-hint">{t('sessionWindow.idleTitle')}</p>
      </div>
    );
  }
  if (spec === null || Viewer === null) return <div className="session-page" />;
  return (
    <Viewer
      key={spec.key}
      remoteClientId={spec.remoteClientId}
      remoteLabel={names[spec.remoteClientId] ?? spec.remoteClientId}
      unattendedToken={spec.unattendedToken}
      tokenKind={spec.tokenKind}
      waitForOnline={spec.waitForOnline}
      toolsOnly={spec.toolsOnly}
      windowVisible={state.visible}
      closeRequestNonce={closeNonce}
      guard={guard}
      onDisconnect={onDisconnect}
      onTerminalChange={onTerminalChange}
      onCloseGuardChange={onCloseGuardChange}
      onHandoff={onHandoff}
      confirmAutoRelaunch={confirmAutoRelaunch}
    />
  );
}

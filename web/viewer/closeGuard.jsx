// The session window's close guard: while a file transfer runs (looked at every 400 ms) the
// window asks for the guard, and each close request of the window asks the technician to confirm
// while a transfer runs, or else ends the session.

import { useEffect, useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';

export const CLOSE_GUARD_POLL_MS = 400;

/** What a close request does: "confirm" while a transfer runs, else "disconnect". */
export function closeRequestAction(transferRunning) {
  return transferRunning ? 'confirm' : 'disconnect';
}

/**
 * Follows `isRunning` () → boolean every 400 ms and reports changes to `onGuardChange`; answers
 * each change of `closeRequestNonce`. Returns [confirming, stay, leave, guarded].
 */
export function useCloseGuard({ isRunning, onGuardChange, closeRequestNonce, onDisconnect, timers = globalThis }) {
  const [confirming, setConfirming] = useState(false);
  const [guarded, setGuarded] = useState(false);
  const last = useRef(false);
  const latest = useRef({ isRunning, onGuardChange, onDisconnect });
  latest.current = { isRunning, onGuardChange, onDisconnect };

  useEffect(() => {
    const look = () => {
      const running = latest.current.isRunning() === true;
      if (running === last.current) return;
      last.current = running;
      setGuarded(running);
      latest.current.onGuardChange?.(running);
    };
    look();
    const id = timers.setInterval(look, CLOSE_GUARD_POLL_MS);
    return () => timers.clearInterval(id);
  }, [timers]);

  const firstNonce = useRef(closeRequestNonce);
  useEffect(() => {
    if (closeRequestNonce === firstNonce.current) return;
    firstNonce.current = closeRequestNonce;
    if (closeRequestAction(latest.current.isRunning() === true) === 'confirm') setConfirming(true);
    else latest.current.onDisconnect?.();
  }, [closeRequestNonce]);

  return [confirming, () => setConfirming(false), () => {
    setConfirming(false);
    latest.current.onDisconnect?.();
  }, guarded];
}

/** The confirmation asked when the window is closed during a transfer. */
export function CloseGuardDialog({ onStay, onLeave }) {
  const { t } = useTranslation();
  return (
    <div className="viewer-close-confirm" role="alertdialog" aria-labelledby="viewer-close-confirm-title">
      <h2 id="viewer-close-confirm-title">{t('files.disconnectConfirmTitle')}</h2>
      <p>{t('files.disconnectConfirmBody')}</p>
      <button type="button" data-action="stay" onClick={onStay}>{t('files.disconnectConfirmStay')}</button>
      <button type="button" data-action="leave" onClick={onLeave}>{t('files.disconnectConfirmLeave')}</button>
    </div>
  );
}

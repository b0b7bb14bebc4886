// The session window's close guard: while a file transfer runs (looked at every 400 ms, and at once
// when the transfers change, so the guard is asked before the transfer's first page call) the
// window asks for the guard, and each close request of the window asks the technician to confirm
// while a transfer runs, or else ends the session.

import { useEffect, useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { ModalDialog } from './ModalDialog.jsx';

export const CLOSE_GUARD_POLL_MS = 400;

/** What a close request does: "confirm" while a transfer runs, else "disconnect". */
export function closeRequestAction(transferRunning) {
  return transferRunning ? 'confirm' : 'disconnect';
}

/**
 * Follows `isRunning` () → boolean every 400 ms and on each call of the listener given to
 * `subscribe` (listener → unsubscribe; renewed when `subscription` changes), and reports changes
 * to `onGuardChange`; answers each change of `closeRequestNonce` (once while the confirmation is
 * asked). Returns [confirming, stay, leave, guarded].
 */
export function useCloseGuard({
  isRunning, onGuardChange, closeRequestNonce, onDisconnect, subscribe, subscription = null, timers = globalThis,
}) {
  const [confirming, setConfirming] = useState(false);
  const [guarded, setGuarded] = useState(false);
  const last = useRef(false);
  const confirmingRef = useRef(false);
  confirmingRef.current = confirming;
  const latest = useRef({ isRunning, onGuardChange, onDisconnect, subscribe });
  latest.current = { isRunning, onGuardChange, onDisconnect, subscribe };
  const look = useRef(null);
  look.current = () => {
    const running = latest.current.isRunning() === true;
    if (running === last.current) return;
    last.current = running;
    setGuarded(running);
    latest.current.onGuardChange?.(running);
  };

  useEffect(() => {
    look.current();
    const id = timers.setInterval(() => look.current(), CLOSE_GUARD_POLL_MS);
    return () => timers.clearInterval(id);
  }, [timers]);

  useEffect(() => latest.current.subscribe?.(() => look.current()), [subscription]);

  const firstNonce = useRef(closeRequestNonce);
  useEffect(() => {
    if (closeRequestNonce === firstNonce.current) return;
    firstNonce.current = closeRequestNonce;
    if (confirmingRef.current) return;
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
    <ModalDialog role="alertdialog" className="viewer-close-confirm" labelledBy="viewer-close-confirm-title" onCancel={onStay}>
      <h2 id="viewer-close-confirm-title">{t('files.disconnectConfirmTitle')}</h2>
      <p>{t('files.disconnectConfirmBody')}</p>
      <div className="viewer-modal-actions">
        <button type="button" data-action="stay" onClick={onStay}>{t('files.disconnectConfirmStay')}</button>
        <button type="button" data-action="leave" className="danger" onClick={onLeave}>{t('files.disconnectConfirmLeave')}</button>
      </div>
    </ModalDialog>
  );
}

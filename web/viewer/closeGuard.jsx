// The session window's close guard: while a file transfer runs (looked at every 400 ms, and at once
// when the transfers change, so the guard is asked before the transfer's first page call) the
// window asks for the guard, and each close request of the window asks the technician to confirm
// while a transfer runs, or else ends the session.
//
// Close requests come two ways: the page's poll of the program (the close-request counter), and,
// while the program sees the transfer moving, the program's own question, a cancelable
// `tlp-session-close-request` event on the window whose `detail.answer` takes "stay" or "leave".
// The question does not wait behind the transfer's page calls, and the program acts on the answer
// itself (it closes the window on "leave").

import { useEffect, useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { ModalDialog } from './ModalDialog.jsx';

export const CLOSE_GUARD_POLL_MS = 400;
export const CLOSE_QUESTION_EVENT = 'tlp-session-close-request';

/** What a close request does: "confirm" while a transfer runs, else "disconnect". */
export function closeRequestAction(transferRunning) {
  return transferRunning ? 'confirm' : 'disconnect';
}

/**
 * Follows `isRunning` () → boolean every 400 ms and on each call of the listener given to
 * `subscribe` (listener → unsubscribe; renewed when `subscription` changes), and reports changes
 * to `onGuardChange`; answers each change of `closeRequestNonce` (once while the confirmation is
 * asked) and each of the program's questions on `target` (when the technician chooses).
 * Returns [confirming, stay, leave, guarded].
 */
export function useCloseGuard({
  isRunning, onGuardChange, closeRequestNonce, onDisconnect, subscribe, subscription = null, timers = globalThis,
  target = globalThis,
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

  // The program's questions waiting for the technician's choice.
  const questions = useRef([]);
  const answer = (word) => {
    const waiting = questions.current;
    questions.current = [];
    for (const reply of waiting) reply(word);
  };

  useEffect(() => {
    if (!target?.addEventListener) return undefined;
    const onQuestion = (event) => {
      const reply = event.detail?.answer;
      if (typeof reply !== 'function') return;
      event.preventDefault();
      if (closeRequestAction(latest.current.isRunning() === true) === 'confirm') {
        questions.current.push(reply);
        setConfirming(true);
        return;
      }
      reply('leave');
      latest.current.onDisconnect?.();
    };
    target.addEventListener(CLOSE_QUESTION_EVENT, onQuestion);
    return () => {
      target.removeEventListener(CLOSE_QUESTION_EVENT, onQuestion);
      // The viewer goes away: the program's rules decide what is still pending.
      const waiting = questions.current;
      questions.current = [];
      for (const reply of waiting) reply(null);
    };
  }, [target]);

  const firstNonce = useRef(closeRequestNonce);
  useEffect(() => {
    if (closeRequestNonce === firstNonce.current) return;
    firstNonce.current = closeRequestNonce;
    if (confirmingRef.current) return;
    if (closeRequestAction(latest.current.isRunning() === true) === 'confirm') setConfirming(true);
    else latest.current.onDisconnect?.();
  }, [closeRequestNonce]);

  return [confirming, () => {
    setConfirming(false);
    answer('stay');
  }, () => {
    setConfirming(false);
    answer('leave');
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

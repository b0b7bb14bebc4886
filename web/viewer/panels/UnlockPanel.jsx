// Unlock of the device's locked session: after "session_locked" with a pre-login host, the
// technician asks for the accounts ("unlock-intent"), picks one, types its password and sends it
// ("unlock-credential"); the device acknowledges. The hand-off that follows an accepted unlock is
// kept by the viewer (`UnlockHandoff`), which learns here that credentials were sent.

import { useState } from 'react';
import { useTranslation } from 'react-i18next';
import { ModalDialog } from '../ModalDialog.jsx';
import { useHidMessage, useLastHid, usePosture } from './hidBus.js';

/** The account names of "prelogin_accounts" (texts, or records with a user name). */
export function accountNames(accounts) {
  if (!Array.isArray(accounts)) return [];
  return accounts.map((a) => (typeof a === 'string' ? a : a?.username ?? a?.name ?? null)).filter((a) => typeof a === 'string' && a !== '');
}

/** [key, options] of a rejected unlock, by its reason. */
export function unlockFailureText(ack) {
  if (ack.reason === 'expired') return ['unlock.errorExpired', {}];
  if (ack.reason === 'locked') return ['unlock.errorLocked', { minutes: ack.minutes ?? ack.retryAfterMinutes ?? '?' }];
  return ['unlock.errorWrong', {}];
}

export function UnlockPanel({ client, bus, onCredentialSent }) {
  const { t } = useTranslation();
  const { viewOnly } = usePosture(bus);
  const locked = useLastHid(bus, 'session_locked');
  const lockedUser = useLastHid(bus, 'prelogin_locked_user');
  const preloginHost = useLastHid(bus, 'prelogin_host');
  const [accounts, setAccounts] = useState(null);
  const [account, setAccount] = useState('');
  const [password, setPassword] = useState('');
  const [shown, setShown] = useState(false);
  const [failure, setFailure] = useState(null);
  const [sending, setSending] = useState(false);

  useHidMessage(bus, 'prelogin_accounts', (m) => {
    const names = accountNames(m.accounts);
    setAccounts(names);
    setAccount(typeof m.preselect === 'string' && names.includes(m.preselect) ? m.preselect : names[0] ?? '');
  });
  useHidMessage(bus, 'unlock-credential-ack', (m) => {
    setSending(false);
    if (m.ok === true) {
      setAccounts(null);
      setFailure(null);
    } else {
      setFailure(unlockFailureText(m));
    }
  });
  useHidMessage(bus, 'session_locked', () => setFailure(null));

  if (!locked?.preloginAvailable && preloginHost === null) return null;
  const lockedName = typeof lockedUser?.username === 'string' ? lockedUser.username : null;

  const send = () => {
    setFailure(null);
    if (!client.sendUnlockCredential(account, password)) return;
    setSending(true);
    setPassword('');
    onCredentialSent?.();
  };

  if (accounts === null) {
    return (
      <div className="unlock-bar">
        <button type="button" disabled={viewOnly} onClick={() => client.sendUnlockIntent()}>{t('unlock.button')}</button>
        {viewOnly && <span className="panel-error" data-refusal="view-only">{t('viewOnly.banner')}</span>}
      </div>
    );
  }
  const cancel = () => { setAccounts(null); setPassword(''); };
  return (
    <ModalDialog className="unlock-dialog" label={t('unlock.confirmTitle')} onCancel={cancel}>
    <form className="viewer-panel unlock-panel" onSubmit={(e) => { e.preventDefault(); send(); }}>
      <h3>{t('unlock.confirmTitle')}</h3>
      <select aria-label="account" value={account} onChange={(e) => setAccount(e.target.value)}>
        {accounts.map((name) => <option key={name} value={name}>{name}</option>)}
      </select>
      <p>{t(lockedName === account ? 'unlock.confirmBody' : 'unlock.confirmBodyLogon', { name: account })}</p>
      <input type={shown ? 'text' : 'password'} aria-label="password" autoComplete="off" value={password}
        placeholder={t('unlock.passwordPlaceholder')} onChange={(e) => setPassword(e.target.value)} />
      <button type="button" onClick={() => setShown(!shown)}>{shown ? t('unlock.hidePassword') : t('unlock.showPassword')}</button>
      {failure !== null && <p className="panel-error" role="alert" data-unlock-failure>{t(failure[0], failure[1])}</p>}
      <button type="button" onClick={cancel}>{t('unlock.cancel')}</button>
      <button type="submit" disabled={sending || password === ''}>{t('unlock.confirm')}</button>
    </form>
    </ModalDialog>
  );
}

export default UnlockPanel;

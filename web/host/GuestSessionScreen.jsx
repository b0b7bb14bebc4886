// The session screen of one guest identity: the ID and code to read to the technician, the
// countdown to the session's expiry, the link state, and the stop button. While mounted it runs
// the host engine and publishes the revocation record for the close of the main window.

import { useEffect, useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { invoke } from '../lib/bridge.js';
import { apiUrl } from '../lib/config.js';
import { whileVisible } from '../lib/pageVisibility.js';
import { UpdateBanner } from '../shell/update/UpdateBanner.jsx';
import { useUpdateCheck } from '../shell/update/useUpdateCheck.js';
import { revokeGuestSession } from './guestApi.js';
import { useMinimiseWhileWatched } from './minimiseWhileWatched.js';
import { countdownParts, formatSupportCode, formatSupportId, sameCountdown, secondsLeft } from './guestFormat.js';
import { CheckIcon, CopyIcon } from './guestIcons.jsx';
import { useHostSession } from './useHostSession.js';

function useRevokeInfo(hostToken) {
  useEffect(() => {
    invoke('set_guest_revoke_info', { apiUrl, hostToken }).catch((e) =>
      console.warn('[Guest] publish revoke info failed (best-effort):', e),
    );
    return () => {
      invoke('set_guest_revoke_info', { apiUrl: null, hostToken: null }).catch((e) =>
        console.warn('[Guest] clear revoke info failed (best-effort):', e),
      );
    };
  }, [hostToken]);
}

function useCountdown(expiresAt, expiresIn) {
  const [seconds, setSeconds] = useState(expiresIn);
  const shown = useRef(seconds);
  useEffect(() => {
    // A second that changes nothing the screen shows (hours and minutes) renders nothing.
    const tick = () => {
      const next = secondsLeft(expiresAt, Date.now());
      if (sameCountdown(shown.current, next)) return;
      shown.current = next;
      setSeconds(next);
    };
    // Hidden, the countdown draws nothing; shown again, it is right at once.
    return whileVisible(document, () => {
      tick();
      const timer = setInterval(tick, 1000);
      return () => clearInterval(timer);
    });
  }, [expiresAt]);
  return seconds;
}

function CopyButton({ value, title }) {
  const [copied, setCopied] = useState(false);
  useEffect(() => {
    if (!copied) return undefined;
    const timer = setTimeout(() => setCopied(false), 2000);
    return () => clearTimeout(timer);
  }, [copied]);
  const copy = () => {
    navigator.clipboard
      ?.writeText(value)
      .then(() => setCopied(true))
      .catch(() => {});
  };
  return (
    <button type="button" className="guest-copy" title={title} aria-label={title} onClick={copy}>
      {copied ? <CheckIcon /> : <CopyIcon />}
    </button>
  );
}

// One turn a second in four quarter-turn steps. A continuous CSS rotation keeps the browser's
// compositor producing a frame at every display refresh for as long as the screen waits, which
// under software compositing costs a sizeable share of a core; four steps a second cost next to
// nothing. The step is set on the element directly, so React renders nothing for it; while the
// page is hidden the spinner stands still.
const kSpinnerSteps = 4;

function WaitingSpinner() {
  const ref = useRef(null);
  useEffect(() => {
    let step = 0;
    return whileVisible(document, () => {
      const timer = setInterval(() => {
        step = (step + 1) % kSpinnerSteps;
        ref.current.style.transform = `rotate(${(step * 360) / kSpinnerSteps}deg)`;
      }, 1000 / kSpinnerSteps);
      return () => clearInterval(timer);
    });
  }, []);
  return <span ref={ref} className="guest-spinner" aria-hidden="true" />;
}

function StatusCard({ isOnline, viewerConnected, viewerCount, branding }) {
  const { t } = useTranslation();
  if (viewerConnected) {
    return (
      <div className="guest-card guest-status">
        <p>
          <span className="guest-dot online" /> {t('guest.connectedBanner', { count: viewerCount })}
        </p>
        {branding && (
          <div className="guest-branding" style={{ borderLeftColor: branding.colorPrimary || '#3b82f6' }}>
            {branding.logo && <img src={branding.logo} alt="" height={24} />}
            <span>{t('branding.guestServicedBy', { name: branding.name })}</span>
          </div>
        )}
        <p className="guest-muted">{t('guest.connectedHint')}</p>
      </div>
    );
  }
  return (
    <div className="guest-card guest-status">
      <p>
        <span className={`guest-dot ${isOnline ? 'online' : 'offline'}`} />{' '}
        {isOnline ? (
          <>
            <WaitingSpinner /> {t('guest.waiting')}
          </>
        ) : (
          t('common.loading')
        )}
      </p>
    </div>
  );
}

export function GuestSessionScreen({ session, onEnded, onRecreate }) {
  const { t } = useTranslation();
  const { clientId, code, hostToken, expiresAt, expiresIn } = session;
  useRevokeInfo(hostToken);
  const { isOnline, viewerConnected, viewerCount, guestBranding } = useHostSession({ clientId, hostToken });
  const update = useUpdateCheck(viewerConnected);
  const seconds = useCountdown(expiresAt, expiresIn);
  useMinimiseWhileWatched(viewerConnected);

  const stop = () => {
    revokeGuestSession(apiUrl, hostToken);
    onEnded();
  };

  return (
    <div className="guest-page">
      <UpdateBanner banner={update.banner} url={update.url} onDismiss={update.dismiss} />
      <h1>{t('guest.title')}</h1>
      {seconds > 0 ? (
        <>
          <p className="guest-muted">{t('guest.subtitle')}</p>
          <div className="guest-card guest-id-card">
            <div className="guest-field">
              <span className="guest-label">{t('guest.idLabel')}</span>
              <span className="guest-value" data-testid="guest-id">
                {formatSupportId(clientId)}
              </span>
              <CopyButton value={clientId} title={t('common.copyId')} />
            </div>
            <div className="guest-field">
              <span className="guest-label">{t('guest.codeLabel')}</span>
              <span className="guest-value" data-testid="guest-code">
                {formatSupportCode(code)}
              </span>
              <CopyButton value={code} title={t('guest.copyCode')} />
            </div>
            <p className="guest-muted">{t('guest.shareHint')}</p>
            <p className="guest-countdown">{t('guest.expiresIn', countdownParts(seconds))}</p>
          </div>
          <StatusCard isOnline={isOnline} viewerConnected={viewerConnected} viewerCount={viewerCount} branding={guestBranding} />
          <button type="button" className="guest-stop" onClick={stop}>
            {t('guest.stop')}
          </button>
        </>
      ) : (
        <div className="guest-card guest-expired">
          <h2>{t('guest.expired')}</h2>
          <p className="guest-muted">{t('guest.expiredHint')}</p>
          <button type="button" className="guest-primary" onClick={onRecreate}>
            {t('guest.recreate')}
          </button>
        </div>
      )}
    </div>
  );
}

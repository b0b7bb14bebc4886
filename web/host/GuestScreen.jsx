// The root screen of the main window: it asks the API server for a guest session and shows it,
// or the error with a retry, or the end of a session the person stopped.

import { useCallback, useEffect, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { apiUrl } from '../lib/config.js';
import { GuestRateLimitError, createGuestSession } from './guestApi.js';
import { CheckIcon } from './guestIcons.jsx';
import { GuestSessionScreen } from './GuestSessionScreen.jsx';

export function GuestScreen({ onBackToLogin }) {
  const { t } = useTranslation();
  const [session, setSession] = useState(null);
  const [error, setError] = useState('');
  const [creating, setCreating] = useState(false);
  const [ended, setEnded] = useState(false);

  const create = useCallback(async () => {
    setError('');
    setEnded(false);
    setSession(null);
    setCreating(true);
    try {
      setSession(await createGuestSession(apiUrl));
    } catch (e) {
      console.warn('[Guest] session creation failed:', e);
      setError(e instanceof GuestRateLimitError ? 'guest.errTooMany' : 'guest.errCreate');
    } finally {
      setCreating(false);
    }
  }, []);

  useEffect(() => {
    create();
  }, [create]);

  const end = useCallback(() => {
    setSession(null);
    setEnded(true);
  }, []);

  if (session) {
    return <GuestSessionScreen key={session.clientId} session={session} onEnded={end} onRecreate={create} />;
  }

  if (ended) {
    return (
      <div className="guest-page">
        <h1>{t('guest.title')}</h1>
        <div className="guest-ended">
          <CheckIcon size={40} />
          <h2>{t('guest.endedTitle')}</h2>
          <p>{t('guest.expiredHint')}</p>
          <button type="button" className="guest-primary" onClick={create}>
            {t('guest.recreate')}
          </button>
        </div>
      </div>
    );
  }

  return (
    <div className="guest-page">
      <h1>{t('guest.title')}</h1>
      {error ? (
        <div className="guest-error" role="alert">
          <p>{t(error)}</p>
          <button type="button" className="guest-primary" onClick={create} disabled={creating}>
            {t('guest.retry')}
          </button>
        </div>
      ) : (
        <p className="guest-muted">{t('guest.creating')}</p>
      )}
      <button type="button" className="guest-link" onClick={() => onBackToLogin?.()}>
        {t('guest.backToLogin')}
      </button>
    </div>
  );
}

// The security-code window: the code each technician's connection derived, to be compared aloud,
// pulled from the native side every 500 ms.

import { useCallback, useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { invoke } from '../../lib/bridge.js';
import { keepIfSameList } from '../../lib/sameState.js';
import { CloseIcon, ShieldIcon } from '../icons.jsx';
import { usePolling } from '../usePolling.js';
import { parseSafetyEntries, visibleEntries } from './safetyEntries.js';

const kPullPeriodMs = 500;

function SafetyCard({ entry, onDismiss }) {
  const { t } = useTranslation();
  const dismissLabel = t('security.dismiss', { defaultValue: 'Masquer' });
  return (
    <section className="card safety-card">
      <div className="safety-card-header">
        <ShieldIcon size={18} className="accent" />
        <span className="safety-requester">
          {t('security.requester', { id: entry.requesterEmail || entry.viewerId })}
        </span>
        <button
          type="button"
          className="icon-button"
          title={dismissLabel}
          aria-label={dismissLabel}
          onClick={() => onDismiss(entry.viewerId)}
        >
          <CloseIcon size={16} />
        </button>
      </div>
      <div className="safety-code">{entry.code}</div>
      <p className="safety-body">
        {t('security.hostBody', {
          defaultValue:
            'Give this code to the technician. If both codes match, the connection is not being intercepted.',
        })}
      </p>
    </section>
  );
}

export function SafetyView() {
  const { t } = useTranslation();
  const [entries, setEntries] = useState([]);
  const shown = useRef(entries);
  const dismissed = useRef(new Set());
  // An answer equal to what is shown sets nothing, so the window neither renders nor lays out.
  const show = useCallback((next) => {
    const kept = keepIfSameList(shown.current, next);
    if (kept === shown.current) return;
    shown.current = kept;
    setEntries(kept);
  }, []);

  usePolling(
    useCallback((isLive) => {
      invoke('safety_pull')
        .then((text) => {
          if (isLive()) show(visibleEntries(parseSafetyEntries(text), dismissed.current));
        })
        .catch(() => {});
    }, [show]),
    kPullPeriodMs,
  );

  const dismiss = (viewerId) => {
    dismissed.current.add(viewerId);
    show(visibleEntries(shown.current, dismissed.current));
    invoke('safety_dismiss', { viewerId }).catch(() => {});
  };

  return (
    <div className="safety-page">
      <header className="page-header">
        <ShieldIcon size={18} className="accent" />
        <span>{t('security.title', { defaultValue: 'Security code' })}</span>
      </header>
      {entries.length === 0 ? (
        <p className="empty-hint">
          {t('security.unavailableHint', { defaultValue: "The security code isn't available yet." })}
        </p>
      ) : (
        <main className="safety-list">
          {entries.map((entry, index) => (
            <SafetyCard key={`${index}:${entry.viewerId}`} entry={entry} onDismiss={dismiss} />
          ))}
        </main>
      )}
    </div>
  );
}

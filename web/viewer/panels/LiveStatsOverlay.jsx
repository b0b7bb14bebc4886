// The device's live statistics over the screen: subscribed ("live_stats" on) while shown, one
// snapshot every few seconds from the device.

import { useEffect } from 'react';
import { useTranslation } from 'react-i18next';
import { useLastHid } from './hidBus.js';
import { statsRows } from './liveStats.js';

export function LiveStatsOverlay({ client, bus, hostPlatform }) {
  const { t, i18n } = useTranslation();
  const snapshot = useLastHid(bus, 'live_stats_snapshot');
  const mobile = hostPlatform === 'android';

  useEffect(() => {
    if (mobile) return undefined;
    client.setLiveStats(true);
    return () => client.setLiveStats(false);
  }, [client, mobile]);

  if (mobile) return <p className="viewer-panel live-stats">{t('liveStats.unavailableMobile')}</p>;
  return (
    <aside className="viewer-panel live-stats" aria-label={t('liveStats.title')}>
      <h3>{t('liveStats.title')}</h3>
      <dl>
        {(snapshot ? statsRows(snapshot, i18n.language) : []).map(([key, value]) => (
          <div key={key} data-stat={key}><dt>{t(key)}</dt><dd>{value ?? t('liveStats.na')}</dd></div>
        ))}
      </dl>
    </aside>
  );
}

export default LiveStatsOverlay;

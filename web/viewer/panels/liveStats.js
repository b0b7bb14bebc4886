// Formatting of the device's live-statistics snapshots in the page's language.

import { formatNumber, formatRate, formatUnit } from './localeFormat.js';

const num = (v) => typeof v === 'number' && Number.isFinite(v);

/** The overlay's rows for `locale`: [key of the label, value text or null when unknown]. */
export function statsRows(s, locale) {
  const share = (used, total) => `${formatNumber(locale, used, 1)} / ${formatUnit(locale, total, 'gigabyte', 1)}`;
  return [
    ['liveStats.cpu', num(s.cpu_pct) ? formatUnit(locale, Math.round(s.cpu_pct), 'percent') : null],
    ['liveStats.ram', num(s.ram_used_mb) && num(s.ram_total_mb) ? share(s.ram_used_mb / 1024, s.ram_total_mb / 1024) : null],
    ['liveStats.disk', num(s.disk_free_gb) && num(s.disk_total_gb) ? share(s.disk_total_gb - s.disk_free_gb, s.disk_total_gb) : null],
    ['liveStats.netUp', formatRate(locale, s.net_up_bps)],
    ['liveStats.netDown', formatRate(locale, s.net_down_bps)],
    ['liveStats.temp', num(s.temp_c) ? formatUnit(locale, Math.round(s.temp_c), 'celsius') : null],
  ];
}

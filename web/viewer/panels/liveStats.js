// Formatting of the device's live-statistics snapshots.

const round1 = (n) => Math.round(n * 10) / 10;

/** Bytes per second as a short rate. */
export function formatRate(bps) {
  if (typeof bps !== 'number' || !Number.isFinite(bps)) return null;
  if (bps >= 1048576) return `${round1(bps / 1048576)} Mo/s`;
  if (bps >= 1024) return `${round1(bps / 1024)} Ko/s`;
  return `${Math.round(bps)} o/s`;
}

const num = (v) => typeof v === 'number' && Number.isFinite(v);

/** The overlay's rows: [key of the label, value text or null when unknown]. */
export function statsRows(s) {
  return [
    ['liveStats.cpu', num(s.cpu_pct) ? `${Math.round(s.cpu_pct)} %` : null],
    ['liveStats.ram', num(s.ram_used_mb) && num(s.ram_total_mb) ? `${round1(s.ram_used_mb / 1024)} / ${round1(s.ram_total_mb / 1024)} Go` : null],
    ['liveStats.disk', num(s.disk_free_gb) && num(s.disk_total_gb) ? `${round1(s.disk_total_gb - s.disk_free_gb)} / ${round1(s.disk_total_gb)} Go` : null],
    ['liveStats.netUp', formatRate(s.net_up_bps)],
    ['liveStats.netDown', formatRate(s.net_down_bps)],
    ['liveStats.temp', num(s.temp_c) ? `${Math.round(s.temp_c)} °C` : null],
  ];
}

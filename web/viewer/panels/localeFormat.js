// Numbers, sizes, rates and dates of the panels in the page's language (`locale`, the language
// code of the page): the platform's number and date formats with their unit words.

const formats = new Map();
function format(locale, kind, options) {
  const key = `${locale}|${kind}|${JSON.stringify(options)}`;
  if (!formats.has(key)) {
    const make = { date: Intl.DateTimeFormat, list: Intl.ListFormat, number: Intl.NumberFormat }[kind];
    formats.set(key, new make(locale, options));
  }
  return formats.get(key);
}

const finite = (v) => typeof v === 'number' && Number.isFinite(v);

/** `value` with at most `digits` decimals (exactly `digits` when `fixed`). */
export function formatNumber(locale, value, digits = 0, fixed = false) {
  return format(locale, 'number', { maximumFractionDigits: digits, minimumFractionDigits: fixed ? digits : 0 }).format(value);
}

/** `value` in a unit of the platform ("percent" takes 0 … 100), at most `digits` decimals. */
export function formatUnit(locale, value, unit, digits = 0) {
  if (unit === 'percent') return format(locale, 'number', { style: 'percent', maximumFractionDigits: digits }).format(value / 100);
  return format(locale, 'number', { style: 'unit', unit, unitDisplay: 'short', maximumFractionDigits: digits }).format(value);
}

const kRateUnits = [[1073741824, 'gigabyte-per-second'], [1048576, 'megabyte-per-second'], [1024, 'kilobyte-per-second']];

/** Bytes per second as a short rate (binary multiples), or null when unknown. */
export function formatRate(locale, bps) {
  if (!finite(bps)) return null;
  for (const [size, unit] of kRateUnits) if (bps >= size) return formatUnit(locale, bps / size, unit, 1);
  return formatUnit(locale, Math.round(bps), 'byte-per-second');
}

/** A size with the unit words of the language table ("B,KB,MB,GB,TB"), one decimal from KB on. */
export function formatBytes(locale, bytes, unitsText) {
  const units = String(unitsText).split(',');
  let value = Number(bytes) || 0;
  let i = 0;
  while (value >= 1024 && i < units.length - 1) {
    value /= 1024;
    i += 1;
  }
  return `${i === 0 ? formatNumber(locale, value) : formatNumber(locale, value, 1, true)} ${units[i]}`;
}

/**
 * A moment the device gives as UTC text ("YYYY-MM-DDTHH:MM:SSZ"), or a day ("YYYY-MM-DD"), in
 * the page's language; any other text is returned as it is.
 */
export function formatDeviceDate(locale, text) {
  if (typeof text !== 'string') return text;
  if (/^\d{4}-\d{2}-\d{2}$/.test(text)) {
    return format(locale, 'date', { dateStyle: 'medium', timeZone: 'UTC' }).format(new Date(`${text}T00:00:00Z`));
  }
  if (/^\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}Z$/.test(text)) {
    const when = new Date(text);
    if (!Number.isNaN(when.getTime())) return format(locale, 'date', { dateStyle: 'medium', timeStyle: 'short' }).format(when);
  }
  return text;
}

/**
 * The time since a start as the device words it ("3j 4h 12min", "4h 0min", "12min") in the page's
 * language, the platform's short unit words joined; any other text is returned as it is.
 */
export function formatDeviceUptime(locale, text) {
  const parts = typeof text === 'string' ? /^(?:(\d+)j )?(?:(\d+)h )?(\d+)min$/.exec(text) : null;
  if (parts === null || (parts[1] !== undefined && parts[2] === undefined)) return text;
  const units = [[parts[1], 'day'], [parts[2], 'hour'], [parts[3], 'minute']].filter(([n]) => n !== undefined);
  const words = units.map(([n, unit]) => formatUnit(locale, Number(n), unit));
  return format(locale, 'list', { style: 'narrow', type: 'unit' }).format(words);
}

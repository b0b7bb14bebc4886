// The inventory as the technician reads it: the host's JSON document checked and turned into
// sections of (item, value) rows, the same rows exported as CSV, and the request with its time
// limit.

import { formatDeviceDate, formatDeviceUptime, formatNumber } from './localeFormat.js';

export const INVENTORY_TIMEOUT_MS = 90000;
export const INVENTORY_TIMEOUT_TEXT = "Délai dépassé pour l'inventaire de la machine hôte.";
export const TELEMETRY_TIMEOUT_MS = 40000;
export const TELEMETRY_TIMEOUT_TEXT = 'Délai dépassé pour la télémétrie de la machine hôte.';
export const inventoryTooLargeText = (over) => `Inventaire trop volumineux : ${over} caractères au-delà de la limite.`;
export const INVENTORY_UNREADABLE_TEXT = "Inventaire illisible : la réponse de l'hôte n'est pas un document JSON.";

/** The request `start` () → promise, failed with `text` after `ms` (timers injected). */
export function withTimeout(start, ms, text, timers = globalThis) {
  return new Promise((resolve, reject) => {
    const id = timers.setTimeout(() => reject(new Error(text)), ms);
    start().then(
      (value) => { timers.clearTimeout(id); resolve(value); },
      (error) => { timers.clearTimeout(id); reject(error); },
    );
  });
}

/** The "inventory_report" message → the document; throws the text to show on failure. */
export function readInventoryReport(message) {
  if (typeof message?.error === 'string' && message.error !== '') throw new Error(message.error);
  let doc;
  try {
    doc = JSON.parse(message?.data ?? '');
  } catch {
    throw new Error(INVENTORY_UNREADABLE_TEXT);
  }
  if (!doc || typeof doc !== 'object' || Array.isArray(doc)) throw new Error(INVENTORY_UNREADABLE_TEXT);
  if (doc.__truncated === true) throw new Error(inventoryTooLargeText(Number(doc.chars_over) || 0));
  return doc;
}

const list = (v) => (Array.isArray(v) ? v : []);
// A figure of the document with its unit word, in the page's language (a missing one stays empty).
const figure = (locale, v, unit, digits = 1) => `${typeof v === 'number' ? formatNumber(locale, v, digits) : v ?? ''} ${unit}`.trim();

const kDiskStatus = { ok: 'ok', healthy: 'healthy', warning: 'warning', unhealthy: 'unhealthy' };
function diskStatus(t, status) {
  const word = String(status ?? '').toLowerCase();
  return t(`inventory.diskStatus.${kDiskStatus[word] ?? 'unknown'}`);
}

/**
 * [{id, rows: [[item, value], ...]}] for the sections the document holds, in inventory order, its
 * dates, times and figures in the language `locale`.
 */
export function inventorySections(doc, t, locale) {
  const sections = [];
  const add = (id, rows) => rows.length > 0 && sections.push({ id, rows });
  const f = (key, opts) => t(`inventory.fields.${key}`, opts);
  const gb = (v) => figure(locale, v, f('unitGb'));
  const os = doc.os;
  if (os) {
    add('os', [[f('edition'), os.edition], [f('version'), os.version], [f('build'), os.build],
      [f('uptime'), formatDeviceUptime(locale, os.uptime)], [f('lastBoot'), formatDeviceDate(locale, os.last_boot)]]);
  }
  const cpu = doc.cpu;
  if (cpu) add('cpu', [[f('model'), cpu.model], [f('cores'), cpu.cores], [f('threads'), cpu.threads]]);
  const ram = doc.ram;
  if (ram) {
    add('ram', [[f('total'), gb(ram.total_gb)],
      ...list(ram.banks).map((b) => [f('ramModule', { slot: b.slot }), `${gb(b.size_gb)} · ${figure(locale, b.speed_mhz, 'MHz', 0)}`])]);
  }
  add('disks', list(doc.disks).flatMap((d) => [
    [`${f('disk')} ${d.model}`, `${gb(d.size_gb)} · ${diskStatus(t, d.status)}`],
    ...list(d.volumes).map((v) => [`${d.model} ${v.letter}`, `${gb(v.size_gb)} · ${f('free')} ${gb(v.free_gb)}${v.file_system ? ` · ${v.file_system}` : ''}`]),
  ]));
  add('gpu', list(doc.gpus).map((g) => [g.name, `${f('driver')} ${g.driver_version} · ${figure(locale, g.vram_mb, f('unitMb'), 0)}`]));
  add('nics', list(doc.nics).map((n) => [n.name, [n.mac, n.ipv4, n.dhcp ? 'DHCP' : ''].filter(Boolean).join(' · ')]));
  const bios = doc.bios;
  if (bios) add('bios', [[f('bios'), `${bios.manufacturer} ${bios.version}`.trim()], [f('motherboard'), bios.motherboard], [f('motherboardSerial'), bios.serial]]);
  add('software', list(doc.software).map((s) => [s.name, [s.version, s.publisher].filter(Boolean).join(' · ')]));
  add('hotfixes', list(doc.hotfixes).map((h) => [h.id, formatDeviceDate(locale, h.installed)]));
  add('errors', list(doc.errors).map((e, i) => [String(i + 1), e]));
  return sections;
}

// A cell that begins with = + - or @ would be run as a formula by a spreadsheet: a leading quote
// keeps it text.
const csvCell = (v) => {
  const raw = String(v ?? '');
  const text = /^[=+\-@]/.test(raw) ? `'${raw}` : raw;
  return /[",\n\r;]/.test(text) ? `"${text.replace(/"/g, '""')}"` : text;
};

/** The sections as CSV: one header line, then section, item, value. */
export function inventoryCsv(sections, t) {
  const lines = [[t('inventory.export.colSection'), t('inventory.export.colKey'), t('inventory.export.colValue')]];
  for (const s of sections) for (const [k, v] of s.rows) lines.push([t(`inventory.sections.${s.id}`), k, v]);
  return `${lines.map((l) => l.map(csvCell).join(',')).join('\r\n')}\r\n`;
}

/** "<slug of the word for inventory>-<machine>-<YYYY-MM-DD>.csv". */
export function inventoryFileName(word, machineId, date) {
  const slug = String(word).normalize('NFD').replace(/[\u0300-\u036f]/g, '').toLowerCase().replace(/[^a-z0-9]+/g, '-').replace(/^-|-$/g, '') || 'inventory';
  const day = `${date.getFullYear()}-${String(date.getMonth() + 1).padStart(2, '0')}-${String(date.getDate()).padStart(2, '0')}`;
  return `${slug}-${String(machineId ?? '').replace(/[^A-Za-z0-9_-]/g, '')}-${day}.csv`;
}

// The built-in repairs of the script library and the technician's own snippets, as Linux hosts
// run them: POSIX sh scripts sent with the shell word "sh" through "run_approved_script".

export const SCRIPT_SHELL = 'sh';
export const SNIPPETS_KEY = 'tlp_script_snippets';

// Texts are `scriptsLibrary.repairs.<id>.name|desc`; `long` warns that the run can take minutes.
export const REPAIRS = [
  { id: 'flushDns', script: 'resolvectl flush-caches' },
  { id: 'restartSpooler', script: 'systemctl restart cups' },
  { id: 'restartDnsClient', script: 'systemctl restart systemd-resolved' },
  { id: 'cleanTemp', script: 'find /tmp /var/tmp -xdev -type f -atime +7 -delete' },
  { id: 'repairWindowsUpdate', script: 'dpkg --configure -a && apt-get -f install -y', long: true },
  { id: 'resetWinsock', script: 'systemctl restart NetworkManager' },
  { id: 'sfcScanNow', script: 'dpkg --verify', long: true },
];

export function repairById(id) {
  return REPAIRS.find((r) => r.id === id) ?? null;
}

/** The stored snippets; a missing, unreadable or malformed list gives none, bad entries are left out. */
export function loadSnippets(storage) {
  let list;
  try {
    list = JSON.parse(storage?.getItem(SNIPPETS_KEY) ?? '[]');
  } catch {
    return [];
  }
  if (!Array.isArray(list)) return [];
  return list.filter((s) => s && typeof s.id === 'string' && typeof s.name === 'string' && typeof s.script === 'string')
    .map((s) => ({ id: s.id, name: s.name, desc: typeof s.desc === 'string' ? s.desc : '', script: s.script }));
}

/** Writes the snippets; whether the storage took them. */
export function saveSnippets(storage, snippets) {
  try {
    storage.setItem(SNIPPETS_KEY, JSON.stringify(snippets));
    return true;
  } catch {
    return false;
  }
}

/** A snippet with its name and script trimmed; null when either is empty. */
export function snippetFrom({ id, name, desc, script }, newId) {
  const n = String(name ?? '').trim();
  const s = String(script ?? '').replace(/\r\n/g, '\n').trim();
  if (n === '' || s === '') return null;
  return { id: id ?? newId(), name: n, desc: String(desc ?? '').trim(), script: s };
}

/**
 * What a "run_script_result" (or "install_app_result") tells the technician:
 * { kind: 'refused' | 'error' | 'done', text?, exit, ok, output }.
 * A refusal of the restricted level carries a `code` ending in "_blocked_restricted".
 */
export function processOutcome(result) {
  const output = [result?.stdout, result?.stderr].filter((t) => typeof t === 'string' && t !== '').join('\n');
  const exit = typeof result?.exit === 'number' ? result.exit : null;
  if (typeof result?.code === 'string' && result.code.endsWith('_blocked_restricted')) {
    return { kind: 'refused', text: String(result.error ?? ''), exit, ok: false, output };
  }
  if (typeof result?.error === 'string' && result.error !== '') return { kind: 'error', text: result.error, exit, ok: false, output };
  return { kind: 'done', exit, ok: exit === 0, output };
}

import { expect, test } from 'vitest';
import { installRequest } from '../../../../viewer/panels/InstallPanel.jsx';
import { statsRows } from '../../../../viewer/panels/liveStats.js';
import { formatBytes, formatDeviceDate } from '../../../../viewer/panels/localeFormat.js';
import { loadSnippets, processOutcome, REPAIRS, saveSnippets, SNIPPETS_KEY, snippetFrom } from '../../../../viewer/panels/repairs.js';
import { uacFailureText } from '../../../../viewer/panels/uacReasons.js';
import { accountNames, unlockFailureText } from '../../../../viewer/panels/UnlockPanel.jsx';

const restricted = 'Niveau « sans fichiers/presse-papier » : exécution de script refusée par l’hôte.';

test.each([
  ['success', { exit: 0, stdout: 'ok\n', stderr: '' }, { kind: 'done', exit: 0, ok: true, output: 'ok\n' }],
  ['non-zero exit with both outputs', { exit: 3, stdout: 'a', stderr: 'b' }, { kind: 'done', exit: 3, ok: false, output: 'a\nb' }],
  ['restricted refusal', { exit: -1, stdout: '', stderr: '', error: restricted, code: 'script_blocked_restricted' },
    { kind: 'refused', text: restricted, exit: -1, ok: false, output: '' }],
  ['host error', { exit: -1, stdout: '', stderr: '', error: 'Accès JIT expiré' }, { kind: 'error', text: 'Accès JIT expiré', exit: -1, ok: false, output: '' }],
  ['no exit code', {}, { kind: 'done', exit: null, ok: false, output: '' }],
])('script outcome: %s', (_n, result, expected) => {
  expect(processOutcome(result)).toEqual(expected);
});

test('the built-in repairs are the fixed Linux scripts', () => {
  expect(Object.fromEntries(REPAIRS.map((r) => [r.id, r.script]))).toEqual({
    flushDns: 'resolvectl flush-caches',
    restartSpooler: 'systemctl restart cups',
    restartDnsClient: 'systemctl restart systemd-resolved',
    cleanTemp: 'find /tmp /var/tmp -xdev -type f -atime +7 -delete',
    repairWindowsUpdate: 'dpkg --configure -a && apt-get -f install -y',
    resetWinsock: 'systemctl restart NetworkManager',
    sfcScanNow: 'dpkg --verify',
  });
});

function memoryStorage(initial) {
  const map = new Map(initial === undefined ? [] : [[SNIPPETS_KEY, initial]]);
  return { getItem: (k) => (map.has(k) ? map.get(k) : null), setItem: (k, v) => map.set(k, v) };
}

test.each([
  ['missing', undefined, []],
  ['not JSON', '{oops', []],
  ['not a list', '{"id":"a"}', []],
  ['bad entries left out', JSON.stringify([{ id: 'a', name: 'A', script: 'ls' }, { id: 1, name: 'B', script: 'x' }, null]),
    [{ id: 'a', name: 'A', desc: '', script: 'ls' }]],
])('stored snippets: %s', (_n, stored, expected) => {
  expect(loadSnippets(memoryStorage(stored))).toEqual(expected);
});

test('snippets round-trip through storage; blank name or script is refused', () => {
  const storage = memoryStorage();
  const s = snippetFrom({ name: ' Espace ', desc: '', script: 'df -h\r\n' }, () => 'id-1');
  expect(s).toEqual({ id: 'id-1', name: 'Espace', desc: '', script: 'df -h' });
  expect(saveSnippets(storage, [s])).toBe(true);
  expect(loadSnippets(storage)).toEqual([s]);
  expect(snippetFrom({ name: ' ', script: 'ls' }, () => 'x')).toBeNull();
  expect(snippetFrom({ name: 'a', script: '  ' }, () => 'x')).toBeNull();
  expect(saveSnippets({ setItem: () => { throw new Error('quota'); } }, [s])).toBe(false);
});

test.each([
  ['package id', { kind: 'package', id: ' vlc ' }, { source: 'winget', packageId: 'vlc', sha256: '', mode: 'silent' }],
  ['uploaded installer', { kind: 'file', path: '/tmp/a.deb', sha256: 'ab', interactive: false },
    { source: 'host_file', packageId: '/tmp/a.deb', sha256: 'ab', mode: 'silent' }],
  ['interactive host file', { kind: 'file', path: '/opt/x.run', interactive: true },
    { source: 'host_file_interactive', packageId: '/opt/x.run', sha256: '', mode: 'interactive' }],
])('install request: %s', (_n, choice, expected) => {
  expect(installRequest(choice)).toEqual(expected);
});

test.each([
  ['optin_disabled', ['session.uacApproveFailedOptin', {}]],
  ['prompt_hidden', ['session.uacApproveFailedHidden', {}]],
  ['jit_expired', ['session.uacApproveFailedJitExpired', {}]],
  ['failed', ['session.uacApproveFailedGeneric', { reason: 'failed' }]],
  [null, ['session.uacApproveFailedGeneric', { reason: 'failed' }]],
])('elevation failure %s', (reason, expected) => {
  expect(uacFailureText(reason)).toEqual(expected);
});

test.each([
  [{ ok: false, reason: 'expired' }, ['unlock.errorExpired', {}]],
  [{ ok: false, reason: 'locked', minutes: 5 }, ['unlock.errorLocked', { minutes: 5 }]],
  [{ ok: false, reason: 'wrong_password' }, ['unlock.errorWrong', {}]],
  [{ ok: false }, ['unlock.errorWrong', {}]],
])('unlock rejection %j', (ack, expected) => {
  expect(unlockFailureText(ack)).toEqual(expected);
});

test('pre-login accounts: texts or records with a user name', () => {
  expect(accountNames(['alice', { username: 'bob' }, { name: 'carol' }, {}, 3, ''])).toEqual(['alice', 'bob', 'carol']);
  expect(accountNames(null)).toEqual([]);
});

test('live statistics rows in the page language; a missing temperature or value is unknown', () => {
  const snapshot = {
    cpu_pct: 12.6, ram_used_mb: 2048, ram_total_mb: 8192, disk_free_gb: 30.5, disk_total_gb: 100, net_up_bps: 2048, net_down_bps: 3.5 * 1048576,
  };
  expect(Object.fromEntries(statsRows(snapshot, 'en'))).toEqual({
    'liveStats.cpu': '13%', 'liveStats.ram': '2 / 8 GB', 'liveStats.disk': '69.5 / 100 GB',
    'liveStats.netUp': '2 kB/s', 'liveStats.netDown': '3.5 MB/s', 'liveStats.temp': null,
  });
  // French: a decimal comma, its own unit words and spaces.
  const fr = Object.fromEntries(statsRows({ ...snapshot, temp_c: 61.4 }, 'fr'));
  expect(fr['liveStats.disk']).toMatch(/^69,5 \/ 100\sGo$/);
  expect(fr['liveStats.netDown']).toMatch(/^3,5\sMo\/s$/);
  expect(fr['liveStats.cpu']).toMatch(/^13\s%$/);
  expect(fr['liveStats.temp']).toMatch(/^61\s°C$/);
  expect(Object.fromEntries(statsRows({ temp_c: null, cpu_pct: null }, 'en'))['liveStats.temp']).toBeNull();
});

test('sizes and device dates in the page language; other texts as they came', () => {
  expect(formatBytes('en', 1536, 'B,KB,MB,GB,TB')).toBe('1.5 KB');
  expect(formatBytes('fr', 1536, 'o,Ko,Mo,Go,To')).toBe('1,5 Ko');
  expect(formatBytes('de', 12, 'B,KB,MB,GB,TB')).toBe('12 B');
  expect(formatDeviceDate('en', '2025-03-01')).toBe('Mar 1, 2025');
  expect(formatDeviceDate('fr', '2025-03-01')).toBe('1 mars 2025');
  expect(formatDeviceDate('de', '2025-03-01T08:05:00Z')).toMatch(/^01\.03\.2025, \d\d:05$/);
  expect(formatDeviceDate('en', 'yesterday')).toBe('yesterday');
  expect(formatDeviceDate('en', '2025-13-45T99:00:00Z')).toBe('2025-13-45T99:00:00Z');
});

test('inventory CSV: quoting, and cells a spreadsheet would run as formulas kept as text', async () => {
  const { inventoryCsv } = await import('../../../../viewer/panels/inventoryModel.js');
  const sections = [{ id: 'software', rows: [
    ['=HYPERLINK("http://x")', '+1'], ['-2+3', '@SUM(A1)'], ['a,b', 'plain'], ['x=1', ' =kept'],
  ] }];
  const lines = inventoryCsv(sections, (k) => k.split('.').pop()).split('\r\n');
  expect(lines.slice(1, 5)).toEqual([
    'software,"\'=HYPERLINK(""http://x"")",\'+1',
    "software,'-2+3,'@SUM(A1)",
    'software,"a,b",plain',
    'software,x=1, =kept',
  ]);
});

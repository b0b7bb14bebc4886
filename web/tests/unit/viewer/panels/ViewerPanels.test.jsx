import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, expect, test, vi } from 'vitest';
import i18n from '../../../../locales/i18n.js';
import '../../../../locales/tables.js';
import { AssistantPanel } from '../../../../viewer/panels/AssistantPanel.jsx';
import { createHidBus, STATE_EVENT, TERMINAL_EVENT } from '../../../../viewer/panels/hidBus.js';
import { SCRIPT_SHELL } from '../../../../viewer/panels/repairs.js';
import { ViewerPanels } from '../../../../viewer/panels/ViewerPanels.jsx';
import { ChannelHub } from '../../../../viewer/viewerChannels.js';

// The terminal's screen needs a canvas that the test document has not: a stand-in that counts
// the terminals made and ended.
const terminals = vi.hoisted(() => ({ made: 0, ended: 0 }));
vi.mock('@xterm/xterm', () => ({
  Terminal: class {
    constructor() { terminals.made += 1; this.cols = 80; this.rows = 24; this.options = {}; }
    loadAddon() {}
    open() {}
    focus() {}
    write() {}
    onData() { return { dispose() {} }; }
    onResize() { return { dispose() {} }; }
    dispose() { terminals.ended += 1; }
  },
}));
vi.mock('@xterm/addon-fit', () => ({ FitAddon: class { fit() {} } }));

// A connection client that records what the panels send; requests resolve with what the test
// answers through `answer`.
function fakeClient() {
  const sent = [];
  const pending = [];
  const record = (message) => { sent.push(message); return true; };
  const request = (message) => new Promise((resolve, reject) => { sent.push(message); pending.push({ message, resolve, reject }); });
  return {
    hub: new ChannelHub(),
    localId: 'v-test',
    sent,
    pending,
    answer: (result) => pending.shift().resolve(result),
    runApprovedScript: (shell, script) => request({ type: 'run_approved_script', shell, script }),
    installApp: (args) => request({ type: 'install_app', ...args }),
    sendInput: (event) => record({ type: 'hid', ...event }),
    sendChat: (text) => record({ type: 'chat', text }),
    reboot: (safeMode) => record({ type: 'reboot', safeMode }),
    sendUnlockIntent: () => record({ type: 'unlock-intent' }),
    sendUnlockCredential: (username, password) => record({ type: 'unlock-credential', username, password }),
    setLiveStats: (on) => record({ type: 'live_stats', on }),
    sendAndroidAction: (action) => record({ type: 'android_action', action }),
    setTorch: (on) => record({ type: 'torch', on }),
  };
}

function memoryStorage() {
  const map = new Map();
  return { getItem: (k) => map.get(k) ?? null, setItem: (k, v) => map.set(k, v) };
}

let client;
let bus;
let handoffs;
const t = (key, options) => i18n.t(key, options);

function mount(props = {}) {
  render(<ViewerPanels client={client} bus={bus} invoke={props.invoke ?? vi.fn(async () => null)} apiUrl="http://127.0.0.1:1"
    accessToken={async () => 'tok'} targetId="123456789" onHandoff={(id) => handoffs.push(id)} storage={memoryStorage()} {...props} />);
}
const emit = (type, message) => act(() => bus.emit(type, { type, ...message }));
const click = (text) => act(async () => { fireEvent.click(screen.getByText(text)); });
const openPanel = (id) => act(async () => { fireEvent.click(document.querySelector(`[data-panel="${id}"]`)); });

beforeEach(async () => {
  await i18n.changeLanguage('fr');
  client = fakeClient();
  bus = createHidBus();
  handoffs = [];
});
afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

test('a repair runs as sh after confirmation and its result is shown', async () => {
  mount();
  await openPanel('scripts');
  const item = document.querySelector('[data-script-id="flushDns"]');
  await act(async () => fireEvent.click(item.querySelector('button')));
  await act(async () => fireEvent.click(document.querySelector('[role=dialog] button')));
  expect(client.sent).toEqual([{ type: 'run_approved_script', shell: SCRIPT_SHELL, script: 'resolvectl flush-caches' }]);
  await act(async () => client.answer({ exit: 0, stdout: 'vidé\n', stderr: '' }));
  expect(screen.getByText(t('scriptsLibrary.exitSuccess'), { exact: false })).toBeTruthy();
  expect(screen.getByText('vidé', { exact: false })).toBeTruthy();
});

test('restricted and view-only refusals are shown', async () => {
  mount();
  await openPanel('scripts');
  await act(async () => fireEvent.click(document.querySelector('[data-script-id="cleanTemp"] button')));
  await act(async () => fireEvent.click(document.querySelector('[role=dialog] button')));
  const refusal = 'Niveau « sans fichiers/presse-papier » : exécution de script refusée par l’hôte.';
  await act(async () => client.answer({ exit: -1, stdout: '', stderr: '', error: refusal, code: 'script_blocked_restricted' }));
  expect(document.querySelector('[data-outcome="refused"]').textContent).toBe(refusal);

  emit('posture_state', { viewOnly: true, permLevel: 'full' });
  expect(document.querySelector('[data-refusal="view-only"]').textContent).toBe(t('viewOnly.banner'));
  expect(document.querySelector('[data-script-id="flushDns"] button').disabled).toBe(true);
});

test.each([
  ['optin_disabled', () => t('session.uacApproveFailedOptin')],
  ['prompt_hidden', () => t('session.uacApproveFailedHidden')],
  ['jit_expired', () => t('session.uacApproveFailedJitExpired')],
  ['failed', () => t('session.uacApproveFailedGeneric', { reason: 'failed' })],
])('elevation: approve, then the reason %s is worded', async (reason, text) => {
  mount();
  emit('secure_active', { active: true });
  await click(t('session.uacApproveShort'));
  await click(t('session.uacApproveConfirmBtn'));
  expect(client.sent).toEqual([{ type: 'hid', kind: 'approve_uac' }]);
  emit('approve_uac_result', { ok: false, reason });
  expect(document.querySelector('[data-uac-failure]').textContent).toBe(text());
});

test('elevation: decline and Ctrl+Alt+Del travel as input events; no badge without a prompt', async () => {
  mount();
  expect(screen.queryByText(t('session.uacDeclineShort'))).toBeNull();
  emit('secure_active', { active: true });
  await click(t('session.uacDeclineShort'));
  await click(t('session.sendSas'));
  expect(client.sent).toEqual([{ type: 'hid', kind: 'decline_uac' }, { type: 'hid', kind: 'send_sas' }]);
});

test('a locked session is unlocked with a pre-login account, then handed off once the connection drops', async () => {
  vi.useFakeTimers();
  mount();
  emit('prelogin_host', { normalClientId: '987654321' });
  emit('session_locked', { preloginAvailable: true });
  await click(t('unlock.button'));
  expect(client.sent).toEqual([{ type: 'unlock-intent' }]);
  emit('prelogin_accounts', { accounts: ['alice', 'bob'], preselect: 'bob' });
  expect(screen.getByLabelText('account').value).toBe('bob');
  await act(async () => fireEvent.change(screen.getByLabelText('password'), { target: { value: 's3cret' } }));
  await act(async () => fireEvent.submit(document.querySelector('.unlock-panel')));
  expect(client.sent.at(-1)).toEqual({ type: 'unlock-credential', username: 'bob', password: 's3cret' });

  emit('unlock-credential-ack', { ok: false, reason: 'expired' });
  expect(document.querySelector('[data-unlock-failure]').textContent).toBe(t('unlock.errorExpired'));
  act(() => bus.emit(STATE_EVENT, 'disconnected'));
  act(() => vi.advanceTimersByTime(2000));
  expect(handoffs).toEqual([]);

  await act(async () => fireEvent.change(screen.getByLabelText('password'), { target: { value: 'right' } }));
  await act(async () => fireEvent.submit(document.querySelector('.unlock-panel')));
  emit('unlock-credential-ack', { ok: true });
  act(() => bus.emit(STATE_EVENT, 'failed'));
  act(() => vi.advanceTimersByTime(1500));
  expect(handoffs).toEqual(['987654321']);
});

test('no hand-off after a terminal outcome', async () => {
  vi.useFakeTimers();
  mount();
  emit('prelogin_host', { normalClientId: '987654321' });
  emit('session_locked', { preloginAvailable: true });
  await click(t('unlock.button'));
  emit('prelogin_accounts', { accounts: ['alice'] });
  await act(async () => fireEvent.change(screen.getByLabelText('password'), { target: { value: 'pw' } }));
  await act(async () => fireEvent.submit(document.querySelector('.unlock-panel')));
  act(() => bus.emit(TERMINAL_EVENT, ['session.endedByHostTitle', 'session.endedByHostBody']));
  act(() => bus.emit(STATE_EVENT, 'disconnected'));
  act(() => vi.advanceTimersByTime(5000));
  expect(handoffs).toEqual([]);
});

test('chat both ways is kept while the panel is closed', async () => {
  mount();
  emit('chat', { text: 'Bonjour, mon imprimante' });
  await openPanel('chat');
  expect(document.querySelector('[data-from="remote"]').textContent).toBe('Bonjour, mon imprimante');
  await act(async () => fireEvent.change(screen.getByLabelText(t('chat.placeholder')), { target: { value: ' Je regarde ' } }));
  await click(t('chat.send'));
  expect(client.sent).toEqual([{ type: 'chat', text: 'Je regarde' }]);
  expect(document.querySelector('[data-from="self"]').textContent).toBe('Je regarde');
});

test('reboot in normal mode; the notice goes after 12 s', async () => {
  vi.useFakeTimers();
  mount();
  await openPanel('reboot');
  await act(async () => fireEvent.click(document.querySelector('.reboot-panel button:last-of-type')));
  expect(client.sent).toEqual([{ type: 'reboot', safeMode: false }]);
  expect(screen.getByText(t('reboot.requested'))).toBeTruthy();
  act(() => vi.advanceTimersByTime(11999));
  expect(screen.queryByText(t('reboot.requested'))).not.toBeNull();
  act(() => vi.advanceTimersByTime(1));
  expect(screen.queryByText(t('reboot.requested'))).toBeNull();
});

// The confirmations of a restart and of an unlock are dialogs that take the keyboard, like the
// window's other dialogs: modal, focused when they open, Escape cancels them.
test('the reboot and unlock confirmations take the keyboard', async () => {
  mount();
  await openPanel('reboot');
  const reboot = document.querySelector('.reboot-panel');
  expect(reboot.getAttribute('aria-modal')).toBe('true');
  expect(reboot.getAttribute('aria-label')).toBe(t('reboot.confirmTitle'));
  expect(document.activeElement).toBe(screen.getByText(t('reboot.cancel')));
  await act(async () => fireEvent.keyDown(document.activeElement, { key: 'Escape' }));
  expect(document.querySelector('.reboot-panel')).toBeNull();
  expect(client.sent).toEqual([]);

  emit('prelogin_host', { normalClientId: '987654321' });
  emit('session_locked', { preloginAvailable: true });
  await click(t('unlock.button'));
  emit('prelogin_accounts', { accounts: ['alice', 'bob'] });
  const unlock = document.querySelector('.unlock-dialog');
  expect(unlock.getAttribute('aria-modal')).toBe('true');
  expect(document.activeElement).toBe(screen.getByLabelText('account'));
  await act(async () => fireEvent.change(screen.getByLabelText('password'), { target: { value: 'pw' } }));
  await act(async () => fireEvent.keyDown(document.activeElement, { key: 'Escape' }));
  expect(document.querySelector('.unlock-dialog')).toBeNull();
  expect(screen.getByText(t('unlock.button'))).toBeTruthy();
  expect(client.sent).toEqual([{ type: 'unlock-intent' }]);
});

test('live statistics: subscribed while shown, snapshots rendered', async () => {
  mount();
  await openPanel('liveStats');
  emit('live_stats_snapshot', { cpu_pct: 41, ram_used_mb: 1024, ram_total_mb: 4096, disk_free_gb: 10, disk_total_gb: 20, net_up_bps: 0, net_down_bps: 0, disks: [] });
  expect(document.querySelector('[data-stat="liveStats.cpu"] dd').textContent).toMatch(/^41\s%$/);
  expect(document.querySelector('[data-stat="liveStats.temp"] dd').textContent).toBe(t('liveStats.na'));
  await openPanel('liveStats');
  expect(client.sent).toEqual([{ type: 'live_stats', on: true }, { type: 'live_stats', on: false }]);
});

test('install a package by its id', async () => {
  mount();
  await openPanel('install');
  await act(async () => fireEvent.change(screen.getByLabelText('package-id'), { target: { value: 'vlc' } }));
  await act(async () => fireEvent.submit(screen.getByLabelText('package-id').closest('form')));
  await act(async () => fireEvent.click(document.querySelector('[role=dialog] button')));
  expect(client.sent).toEqual([{ type: 'install_app', source: 'winget', packageId: 'vlc', sha256: '', mode: 'silent' }]);
  await act(async () => client.answer({ exit: 0, stdout: 'Paramétrage de vlc', stderr: '' }));
  expect(document.querySelector('[data-outcome="installed"]').textContent).toBe(t('appInstall.success', { name: 'vlc' }));
});

test('the assistant proposes repairs, runs one once approved and reports it', async () => {
  const posts = [];
  const fetchImpl = vi.fn(async (url, init) => {
    posts.push([url, JSON.parse(init.body), init.headers.Authorization]);
    if (url.endsWith('/ai/diagnose')) return { ok: true, status: 200, json: async () => ({ reply: 'Essayons le DNS.', proposals: ['flushDns', 'rm -rf /'] }) };
    return { ok: true, status: 201, json: async () => ({}) };
  });
  render(<AssistantPanel client={client} bus={bus} apiUrl="http://127.0.0.1:1" accessToken={async () => 'tok'} targetId="123456789" connected fetchImpl={fetchImpl} />);
  await act(async () => fireEvent.change(document.querySelector('.assistant-panel textarea'), { target: { value: 'Les sites ne répondent pas' } }));
  await act(async () => fireEvent.submit(document.querySelector('.assistant-panel form')));
  expect(document.querySelectorAll('[data-proposal]').length).toBe(1);
  await click(t('ai.approve'));
  expect(client.sent).toEqual([{ type: 'run_approved_script', shell: 'sh', script: 'resolvectl flush-caches' }]);
  await act(async () => client.answer({ exit: 0, stdout: '', stderr: '' }));
  expect(posts.map(([url]) => url)).toEqual(['http://127.0.0.1:1/ai/diagnose', 'http://127.0.0.1:1/audit-logs/script-executed']);
  expect(posts[0][1]).toEqual({ targetId: '123456789', messages: [{ role: 'user', text: 'Les sites ne répondent pas' }] });
  expect(posts[1][1]).toEqual({ targetId: '123456789', scriptId: 'flushDns', shell: 'sh', script: 'resolvectl flush-caches', exitCode: 0 });
  expect(posts[1][2]).toBe('Bearer tok');
});

test('Android actions only for an Android host', async () => {
  mount();
  expect(document.querySelector('[data-action="home"]')).toBeNull();
  emit('host_info', { platform: 'android' });
  await act(async () => fireEvent.click(document.querySelector('[data-action="home"]')));
  expect(client.sent).toEqual([{ type: 'android_action', action: 'home' }]);
  expect(screen.queryByText(t('session.sendSas'))).toBeNull();
});

test('an installer of this machine is hashed, uploaded and installed from its path on the host', async () => {
  const invoke = vi.fn(async (cmd) => {
    if (cmd === 'pick_installer_file') return { path: '/home/tech/app.deb', name: 'app.deb', size: 10 };
    if (cmd === 'hash_file_sha256') return 'ab12';
    return null;
  });
  client.uploadInstaller = vi.fn(async (file, onProgress) => { onProgress(1); return '/var/tmp/staging/app.deb'; });
  mount({ invoke });
  await openPanel('install');
  await click(t('appInstall.fromFileButton'));
  await act(async () => fireEvent.click(document.querySelector('[role=dialog] button')));
  expect(invoke.mock.calls.map(([c, a]) => [c, a])).toEqual([['pick_installer_file', undefined], ['hash_file_sha256', { path: '/home/tech/app.deb' }]]);
  expect(client.uploadInstaller.mock.calls[0][0]).toEqual({ path: '/home/tech/app.deb', name: 'app.deb', size: 10 });
  expect(client.sent).toEqual([{ type: 'install_app', source: 'host_file', packageId: '/var/tmp/staging/app.deb', sha256: 'ab12', mode: 'silent' }]);
});

test('an installer whose upload fails shows why and is not installed', async () => {
  const invoke = vi.fn(async (cmd) => (cmd === 'pick_installer_file' ? { path: '/home/tech/app.deb', name: 'app.deb', size: 10 } : 'ab12'));
  client.uploadInstaller = vi.fn(async () => { throw new Error('Un transfert de fichiers est déjà en cours.'); });
  mount({ invoke });
  await openPanel('install');
  await click(t('appInstall.fromFileButton'));
  await act(async () => fireEvent.click(document.querySelector('[role=dialog] button')));
  expect(screen.getByText(t('files.errBusy'))).toBeTruthy();
  expect(client.sent).toEqual([]);
  expect(document.querySelector('[data-action="from-file"]').disabled).toBe(false);
});

test('the terminal keeps its shell while another tool is open, and is shown again as it was', async () => {
  terminals.made = terminals.ended = 0;
  mount();
  await openPanel('terminal');
  await openPanel('files');
  const section = (id) => document.querySelector(`[data-open-panel="${id}"]`);
  expect(section('files').hidden).toBe(false);
  expect(section('terminal').hidden).toBe(true);
  await openPanel('terminal');
  expect(section('terminal').hidden).toBe(false);
  expect(section('files')).toBe(null);
  expect(terminals).toEqual({ made: 1, ended: 0 });
});

// The tool panels of B's session window against the scripted fake host page: a script result and
// the restricted refusal, the view-only refusal, each reason of a refused elevation approval, the
// unlock of a locked session with the pre-login accounts, a process list and a refused kill, an
// inventory and a refused one, and the Android actions.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { until } from '../support/program.mjs';
import { findLanguage } from '../../../web/locales/languages.js';
import { openConnectedViewer } from '../support/session_window.mjs';
import { startScriptedHost } from '../support/scripted_host.mjs';
import { startProgramOnDisplay, startXvfb } from '../support/xvfb.mjs';

const kRestricted = 'Niveau « sans fichiers/presse-papier » : exécution de script refusée par l’hôte.';
const kViewOnly = 'Observation seule : action refusée par l’hôte.';

let scripted, standin, xb, b, host, viewer;

before(async () => {
  scripted = await startScriptedHost();
  ({ standin, host } = scripted);
  const { session } = scripted;
  xb = await startXvfb();
  b = await startProgramOnDisplay(xb, 'tlp-e2e-b');
  viewer = await openConnectedViewer(b, standin, session);
});

after(async () => {
  await b?.stop();
  await xb?.stop();
  await scripted?.stop();
});

const sendHid = (message) => host.evaluate((m) => window.fakeHost.sendHid(m), message);
const script = (rules) => host.evaluate((r) => window.fakeHost.script(r), rules);
const received = (label) => host.evaluate((l) => window.fakeHost.state.received[l].map((t) => JSON.parse(t)), label);
const receivedHid = () => received('hid');
const confirmDialog = () => viewer.click('.panel-confirm button >> nth=0');

test('a script result, then the refusal of the restricted level', async () => {
  await script({ run_approved_script: [{ type: 'run_script_result', exit: 0, stdout: 'cache vidé', stderr: '' }] });
  await viewer.click('[data-panel="scripts"]');
  await viewer.click('[data-script-id="flushDns"] button');
  await confirmDialog();
  await viewer.waitForSelector('.scripts-panel [data-outcome="done"][data-exit="0"]');
  assert.match(await viewer.textContent('.script-output'), /cache vidé/);
  const sent = (await receivedHid()).find((m) => m.type === 'run_approved_script');
  assert.equal(sent.shell, 'sh');
  assert.equal(sent.script, 'resolvectl flush-caches');
  assert.equal(typeof sent.requestId, 'string');

  await script({ run_approved_script: [{ type: 'run_script_result', exit: -1, stdout: '', stderr: '', error: kRestricted, code: 'script_blocked_restricted' }] });
  await viewer.click('[data-script-id="cleanTemp"] button');
  await confirmDialog();
  await viewer.waitForSelector('.scripts-panel [data-outcome="refused"]');
  assert.equal(await viewer.textContent('.scripts-panel [data-outcome="refused"]'), kRestricted);
});

test('in view-only the panels refuse and send nothing', async () => {
  await sendHid({ type: 'posture_state', viewOnly: true, permLevel: 'full' });
  await viewer.waitForSelector('.scripts-panel [data-refusal="view-only"]');
  assert.equal(await viewer.isDisabled('[data-script-id="flushDns"] button'), true);
  // The terminal shows what the shell writes and sends it nothing.
  await viewer.click('[data-panel="terminal"]');
  await viewer.waitForSelector('.terminal-panel [data-refusal="view-only"]');
  await viewer.waitForSelector('.terminal-box[data-input="off"]');
  await viewer.click('[data-panel="scripts"]');
  await sendHid({ type: 'posture_state', viewOnly: false, permLevel: 'full' });
  await viewer.waitForSelector('.scripts-panel [data-refusal="view-only"]', { state: 'detached' });
  await viewer.click('[data-panel="scripts"]');
});

test('each reason of a refused elevation approval has its own text', async () => {
  await sendHid({ type: 'secure_active', active: true });
  await viewer.waitForSelector('.uac-badge');
  const texts = [];
  for (const reason of ['optin_disabled', 'prompt_hidden', 'jit_expired', 'failed']) {
    await script({ hid: [{ type: 'approve_uac_result', ok: false, reason }] });
    await viewer.click('.uac-badge button >> nth=0');
    await confirmDialog();
    await until(`the text for ${reason}`, async () => {
      const text = await viewer.textContent('[data-uac-failure]').catch(() => null);
      return text && !texts.includes(text) ? text : undefined;
    }).then((text) => texts.push(text));
  }
  assert.equal(new Set(texts).size, 4);
  const approvals = (await receivedHid()).filter((m) => m.type === 'hid' && m.kind === 'approve_uac');
  assert.equal(approvals.length, 4);
  await script({ hid: [] });
  await sendHid({ type: 'secure_active', active: false });
  await viewer.waitForSelector('.uac-badge', { state: 'detached' });
});

test('a locked session is unlocked with one of the pre-login accounts; a wrong password is told', async () => {
  await script({
    'unlock-intent': [{ type: 'prelogin_accounts', accounts: ['alice', 'bob'], preselect: 'bob' }],
    'unlock-credential': [{ type: 'unlock-credential-ack', ok: false, reason: 'wrong_password' }],
  });
  await sendHid({ type: 'session_locked', preloginAvailable: true });
  await viewer.click('.unlock-bar button');
  await viewer.waitForSelector('.unlock-panel');
  assert.equal(await viewer.inputValue('select[aria-label="account"]'), 'bob');
  assert.deepEqual(await viewer.$$eval('select[aria-label="account"] option', (o) => o.map((x) => x.value)), ['alice', 'bob']);
  await viewer.fill('input[aria-label="password"]', 'pas-le-bon');
  await viewer.click('.unlock-panel button[type="submit"]');
  await viewer.waitForSelector('[data-unlock-failure]');
  const credential = (await receivedHid()).find((m) => m.type === 'unlock-credential');
  assert.deepEqual(credential, { type: 'unlock-credential', username: 'bob', password: 'pas-le-bon' });
  assert.equal(await viewer.inputValue('input[aria-label="password"]'), '');
});

test('the process list the host sends is shown; a kill it refuses in view-only is told', async () => {
  await host.evaluate((r) => window.fakeHost.script(r, 'procs'), {
    list_procs: [{ t: 'procs', list: [{ pid: 4242, name: 'cupsd', mem: 3 * 1048576, cpu: 2.5 }, { pid: 1, name: 'systemd', mem: 1048576, cpu: 0 }] }],
    kill: [{ t: 'error', for: 'kill', msg: kViewOnly }],
  });
  await viewer.click('[data-panel="procs"]');
  await viewer.waitForSelector('.procs-list tr[data-pid="4242"][data-name="cupsd"]');
  assert.equal(await viewer.locator('.procs-list tbody tr').count(), 2);
  await viewer.click('.procs-list tr[data-pid="4242"] [data-action="kill"]');
  await viewer.click('.procs-confirm [data-action="confirm"]');
  // The host's refusal is one the page words itself, in its own language.
  // (The page names its region too, "en-US", and reads the table of its language, "en".)
  const language = findLanguage(await viewer.evaluate(() => document.documentElement.lang)).code;
  const table = JSON.parse(readFileSync(new URL(`../../../web/locales/${language}.json`, import.meta.url), 'utf8'));
  await viewer.waitForSelector(`.procs-panel [role="alert"]:has-text("${table.viewOnly.banner}")`);
  assert.doesNotMatch(await viewer.textContent('.procs-panel [role="alert"]'), /Observation seule/);
  const kill = (await received('procs')).find((m) => m.t === 'kill');
  assert.equal(kill.pid, 4242);
  assert.equal(typeof kill.viewerId, 'string');
  await viewer.click('[data-panel="procs"]');
});

test('an inventory the host sends is shown by section; a refused one is told', async () => {
  const inventory = {
    collected_at: '2026-12-14T02:00:00Z',
    os: { edition: 'Debian GNU/Linux 12 (bookworm)', version: '12', build: '6.1.0-28-amd64', uptime: '3 h', last_boot: '2026-12-13T23:00:00Z' },
    cpu: { model: 'Ryzen 5 5600', cores: 6, threads: 12 },
    ram: { total_gb: 15.6, banks: [] },
    disks: [{ model: 'NVMe 1', size_gb: 476.9, status: 'OK', volumes: [{ letter: '/', size_gb: 100, free_gb: 42.5, file_system: 'ext4' }] }],
    gpus: [], nics: [], bios: null, software: [{ name: 'cups', version: '2.4.2', publisher: '' }], hotfixes: [], errors: [],
  };
  await script({ collect_inventory: [{ type: 'inventory_report', data: JSON.stringify(inventory) }] });
  await viewer.click('[data-panel="inventory"]');
  await viewer.click('.inventory-panel [data-action="collect"]');
  await viewer.waitForSelector('.inventory-panel [data-section="disks"]');
  assert.deepEqual(await viewer.$$eval('.inventory-panel [data-section]', (s) => s.map((x) => x.dataset.section)), ['os', 'cpu', 'ram', 'disks', 'software']);
  assert.match(await viewer.textContent('.inventory-panel [data-section="os"]'), /Debian GNU\/Linux 12 \(bookworm\)/);
  const request = (await receivedHid()).find((m) => m.type === 'collect_inventory');
  assert.match(request.requestId, /^inv-\d+$/);

  const busy = 'Inventaire déjà en cours ou trop fréquent — réessayez dans quelques secondes.';
  await script({ collect_inventory: [{ type: 'inventory_report', data: '', error: busy }] });
  await viewer.click('.inventory-panel [data-action="collect"]');
  await viewer.waitForSelector('.inventory-panel [role="alert"]');
  assert.equal(await viewer.textContent('.inventory-panel [role="alert"]'), busy);
  await viewer.click('[data-panel="inventory"]');
});

test('an Android host gets its device actions instead of Ctrl+Alt+Del', async () => {
  assert.equal(await viewer.isVisible('[data-action="home"]'), false);
  await sendHid({ type: 'host_info', platform: 'android' });
  await viewer.click('[data-action="home"]');
  await until('the action at the host', async () => (await receivedHid()).some((m) => m.type === 'android_action' && m.action === 'home'));
});

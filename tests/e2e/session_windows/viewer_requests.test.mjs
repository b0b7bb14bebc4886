// The tool panels of a session window against a real host: instance B holds a session with
// instance A, whose privileged requests go to the stub supervisor. Chat goes both ways between
// B's panel and A's chat window; a script, an install, an elevation approval and a reboot started
// from B's panels reach the stub as decoded requests; live statistics and A's inventory arrive.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { createHash, randomBytes } from 'node:crypto';
import { chmodSync, copyFileSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { hostLog, scaled, until } from '../support/program.mjs';
import { openConnectedViewer } from '../support/session_window.mjs';
import { startStandin } from '../support/standin.mjs';
import { startSupervisor } from '../support/supervisor.mjs';
import { startProgramOnDisplay, startXvfb } from '../support/xvfb.mjs';
import { windowsOfClass } from '../support/xwindows.mjs';

const kStandinArgs = ['--host', '127.0.0.1', '--port', '47800', '--stun-port', '47801'];

let standin, supervisor, xa, xb, a, b, guest, viewer, prompt, picker;

const sha256 = (path) => createHash('sha256').update(readFileSync(path)).digest('hex');

// An installer on B's machine, and a file dialog on B's PATH that chooses it.
function installerPicker() {
  const dir = mkdtempSync(join(tmpdir(), 'tlp-installer-'));
  const installer = join(dir, 'app.deb');
  writeFileSync(installer, randomBytes(5 * 65536 + 77));
  mkdirSync(join(dir, 'bin'));
  writeFileSync(join(dir, 'bin', 'zenity'), `#!/bin/sh\nprintf '%s\\n' '${installer}'\n`);
  chmodSync(join(dir, 'bin', 'zenity'), 0o755);
  return { dir, installer, path: `${join(dir, 'bin')}:${process.env.PATH}` };
}

before(async () => {
  supervisor = await startSupervisor({
    script: {
      pipes: {
        TessalineProRunScript: { reply: { exit: 3, stdout: 'sortie du script', stderr: '' } },
        TessalineProInstallApp: { reply: { exit: 0, stdout: 'installé', stderr: '' } },
        TessalineProApproveUac: { reply: { status: 0, text: 'approuvé' } },
        TessalineProCpuTemp: { reply: { temperature: 47.5 } },
      },
    },
  });
  standin = await startStandin(kStandinArgs);
  [xa, xb] = await Promise.all([startXvfb(), startXvfb()]);
  a = await startProgramOnDisplay(xa, 'tlp-e2e-a', supervisor.env);
  const issued = await standin.waitForLog(
    (e) => e.kind === 'http' && e.method === 'POST' && e.path === '/guest/sessions' && e.status === 201, 30000);
  guest = issued.reply;
  await standin.waitForLog((e) => e.kind === 'signal' && e.dir === 'out' && e.event === 'client:registered' && e.to === guest.clientId, 20000);
  picker = installerPicker();
  b = await startProgramOnDisplay(xb, 'tlp-e2e-b', { PATH: picker.path });
  viewer = await openConnectedViewer(b, standin, guest);
});

after(async () => {
  prompt?.kill();
  await b?.stop();
  await a?.stop();
  await xa?.stop();
  await xb?.stop();
  await standin?.stop();
  await supervisor?.stop();
  if (picker) rmSync(picker.dir, { recursive: true, force: true });
});

const openPanel = (id) => viewer.click(`[data-panel="${id}"]`);
const showPanel = async (id) => {
  if ((await viewer.getAttribute(`[data-panel="${id}"]`, 'aria-pressed')) !== 'true') await openPanel(id);
};
const confirmDialog = () => viewer.click('.panel-confirm button >> nth=0');

test('chat goes both ways between the panel and the chat window of A', async () => {
  await openPanel('chat');
  await viewer.fill('.chat-panel form input', 'Bonjour, ici le technicien');
  // The panel keeps a message once "hid" took it; until that channel is open, sending again.
  await until('the message sent', async () => {
    if ((await viewer.locator('.chat-panel [data-from="self"]').count()) > 0) return true;
    await viewer.click('.chat-panel form button[type="submit"]', { timeout: 1000 }).catch(() => {});
    return false;
  }, 15000);
  const chat = await a.page('chat.html');
  await until('the message in A\'s chat window', async () => (await chat.textContent('body')).includes('Bonjour, ici le technicien'), 15000);
  await chat.fill('.chat-composer textarea', 'Merci, je suis là');
  await chat.click('.chat-composer .send-button');
  await viewer.waitForSelector('.chat-panel [data-from="remote"]:has-text("Merci, je suis là")', { timeout: scaled(15000) });
});

test('a repair from the script library reaches the supervisor as sh, and its result is shown', async () => {
  await openPanel('scripts');
  await viewer.click('[data-script-id="flushDns"] button');
  await confirmDialog();
  const request = await supervisor.waitFor('request', (e) => e.magic === 'TLQ1');
  assert.equal(request.fields.shell, 'sh');
  assert.equal(request.fields.script, 'resolvectl flush-caches');
  // The panel ends on the script's result or on a failure, whose text is the fault.
  const outcome = await viewer.waitForSelector('.scripts-panel [data-outcome]', { timeout: scaled(15000) }).catch((e) => {
    throw new Error(`${e.message}\nA logged:\n${hostLog(a.home).slice(-2000)}\nB logged:\n${hostLog(b.home).slice(-2000)}`);
  });
  assert.equal(await outcome.getAttribute('data-outcome'), 'done', await outcome.textContent());
  assert.equal(await outcome.getAttribute('data-exit'), '3');
  assert.match(await viewer.textContent('.scripts-panel .script-output'), /sortie du script/);
});

test('a package install reaches the supervisor and its result is shown', async () => {
  await openPanel('install');
  await viewer.fill('input[aria-label="package-id"]', 'vlc');
  await viewer.click('.install-panel form button[type="submit"] >> nth=0');
  await confirmDialog();
  const request = await supervisor.waitFor('request', (e) => e.magic === 'TLI1');
  assert.equal(request.fields.source, 'winget');
  assert.equal(request.fields.package_id, 'vlc');
  await viewer.waitForSelector('.install-panel [data-outcome="installed"]', { timeout: scaled(15000) });
});

test("an installer of B's machine goes to A's staging folder and its install reaches the supervisor", async () => {
  await showPanel('install');
  await viewer.click('.install-panel [data-action="from-file"]');
  await confirmDialog();
  // The panel ends on the install's result or on the upload's failure, whose text is the fault.
  const outcome = await viewer.waitForSelector(
    '.install-panel [data-outcome="installed"]:has-text("app.deb"), .install-panel .panel-error', { timeout: scaled(120000) });
  assert.equal(await outcome.getAttribute('data-outcome'), 'installed', await outcome.textContent());
  const request = await supervisor.waitFor('request', (e) => e.magic === 'TLI1' && e.fields.source === 'host_file');
  assert.equal(request.fields.package_id, join(supervisor.machineDir, 'staging', String(process.getuid()), 'app.deb'));
  assert.equal(request.fields.sha256, sha256(picker.installer));
  assert.equal(sha256(request.fields.package_id), sha256(picker.installer));
});

test("a stroke drawn over B's picture of A's screen reaches A's set_annotations", async () => {
  await showPanel('annotations');
  const layer = viewer.locator('canvas.annotation-layer[data-drawing="true"]');
  const box = await until('the picture under the layer', async () => {
    const b = (await layer.count()) === 1 ? await layer.boundingBox() : null;
    return b && b.width > 0 && b.height > 0 ? b : undefined;
  }, 30000);
  assert.deepEqual(windowsOfClass(a.env, 'TlpAnnotationOverlay'), []);
  await viewer.mouse.move(box.x + box.width * 0.2, box.y + box.height * 0.3);
  await viewer.mouse.down();
  await viewer.mouse.move(box.x + box.width * 0.6, box.y + box.height * 0.5, { steps: 8 });
  await viewer.mouse.up();
  // A's host page mirrors its store with set_annotations; the first stroke makes the overlay window.
  await until("A's annotation window", () => windowsOfClass(a.env, 'TlpAnnotationOverlay').length === 1, 15000);
  await openPanel('annotations');
});

test('an open elevation prompt shows the badge; approving it reaches the supervisor', async () => {
  // An elevation prompt on this host is a "pkexec" process of the login session.
  const dir = mkdtempSync(join(tmpdir(), 'tlp-prompt-'));
  copyFileSync('/bin/sleep', join(dir, 'pkexec'));
  prompt = spawn(join(dir, 'pkexec'), ['120'], { stdio: 'ignore' });
  await viewer.waitForSelector('.uac-badge', { timeout: scaled(15000) });
  await viewer.click('.uac-badge button >> nth=0');
  await confirmDialog();
  await supervisor.waitFor('request', (e) => e.magic === 'TLAU');
  await viewer.waitForSelector('.uac-badge button:not([disabled]) >> nth=0', { timeout: scaled(15000) });
  assert.equal(await viewer.isVisible('[data-uac-failure]'), false);
  prompt.kill();
  prompt = null;
});

test('live statistics snapshots arrive while the overlay is shown', async () => {
  await openPanel('liveStats');
  await until('a processor reading', async () => /%$/.test((await viewer.textContent('[data-stat="liveStats.cpu"] dd').catch(() => '')) ?? ''), 15000);
  await openPanel('liveStats');
});

test("A's inventory arrives in the panel, its system named as A's os-release names it", async () => {
  const system = /^PRETTY_NAME="?([^"\n]*)"?$/m.exec(readFileSync('/etc/os-release', 'utf8'))[1];
  await openPanel('inventory');
  await viewer.click('.inventory-panel [data-action="collect"]');
  await viewer.waitForSelector('.inventory-panel [data-section="os"]', { timeout: scaled(90000) });
  assert.ok((await viewer.textContent('.inventory-panel [data-section="os"]')).includes(system));
  assert.equal(await viewer.isVisible('.inventory-panel [role="alert"]'), false);
  await openPanel('inventory');
});

test('a reboot in normal mode reaches the supervisor', async () => {
  await openPanel('reboot');
  await viewer.click('.reboot-panel button:last-of-type');
  const request = await supervisor.waitFor('request', (e) => e.magic === 'RBQ1');
  assert.equal(request.fields.safe_mode, 0);
});

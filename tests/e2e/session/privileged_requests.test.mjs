// A technician's privileged requests reach the stub supervisor through the real program, under
// the X display the suite runs on (xvfb-run): admission and leave are audited, the first viewer
// warms the temperature, scripts, reboots, elevation approvals and installs leave in their request
// versions and their answers come back on "hid"; a script held by the supervisor blocks neither
// chat nor pointer input.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { startProgram, until, invoke } from '../support/program.mjs';
import { startStandin } from '../support/standin.mjs';
import { startSupervisor } from '../support/supervisor.mjs';
import { kLoopbackWebRtcArgs } from '../support/chromium.mjs';
import { connectTechnician } from '../technician/technician.mjs';

const kStandinArgs = ['--host', '127.0.0.1', '--port', '47800', '--stun-port', '47801'];

let standin, supervisor, program, technicianBrowser, technician, main, viewerId;

before(async () => {
  supervisor = await startSupervisor({
    script: {
      pipes: {
        TessalineProRunScript: { reply: { exit: 3, stdout: 'sortie', stderr: 'erreurs' } },
        TessalineProInstallApp: { reply: { exit: 0, stdout: 'installé', stderr: '' } },
        TessalineProApproveUac: { reply: { status: 0, text: 'approuvé' } },
        TessalineProCpuTemp: { reply: { temperature: 47.5 } },
      },
    },
  });
  standin = await startStandin(kStandinArgs);
  program = await startProgram({
    extraEnv: { ...supervisor.env, TLP_TEST_BROWSER_SWITCHES: kLoopbackWebRtcArgs.join(' ') },
  });
  ({ browser: technicianBrowser, technician, main } = await connectTechnician(program, standin, ['hid']));
});

after(async () => {
  await technician?.close().catch(() => {});
  await technicianBrowser?.close().catch(() => {});
  await program?.stop();
  await standin?.stop();
  await supervisor?.stop();
});

test('admission opens the session audit and the first viewer asks for the temperature', async () => {
  const open = await supervisor.waitFor('request', (e) => e.magic === 'SAQ1');
  assert.equal(open.fields.kind, 0);
  assert.equal(open.fields.text, 'open');
  viewerId = open.fields.viewer_id;
  assert.ok(viewerId);
  await supervisor.waitFor('request', (e) => e.magic === 'CTQ1');
});

test('"run_approved_script" leaves as TLQ1 and its outputs return', async () => {
  await technician.send('hid', { type: 'run_approved_script', requestId: 'r-1', shell: 'bash', script: 'uname -a' });
  const request = await supervisor.waitFor('request', (e) => e.magic === 'TLQ1');
  assert.deepEqual(request.fields, { viewer_id: viewerId, shell: 'bash', script: 'uname -a' });
  const result = await technician.waitForMessage('hid', { type: 'run_script_result' }, 15000);
  assert.deepEqual(result, { type: 'run_script_result', requestId: 'r-1', exit: 3, stdout: 'sortie', stderr: 'erreurs' });
});

test('"reboot" gives RBQ1 with its safe-mode byte', async () => {
  await technician.send('hid', { type: 'reboot', safeMode: true });
  const request = await supervisor.waitFor('request', (e) => e.magic === 'RBQ1');
  assert.deepEqual(request.fields, { viewer_id: viewerId, safe_mode: 1 });
});

test('an elevation approval is audited, then approved', async () => {
  await technician.send('hid', { type: 'hid', kind: 'approve_uac' });
  const audit = await supervisor.waitFor('request', (e) => e.magic === 'SAQ1' && e.fields.kind === 2);
  assert.deepEqual(audit.fields, { kind: 2, viewer_id: viewerId, attended: 1, email: '', text: 'uac_approve' });
  const approval = await supervisor.waitFor('request', (e) => e.magic === 'TLAU');
  assert.deepEqual(approval.fields, { viewer_id: viewerId });
  const result = await technician.waitForMessage('hid', { type: 'approve_uac_result' }, 15000);
  assert.equal(result.ok, true);
});

test('"install_app" writes its log line, then leaves as TLI1', async () => {
  await technician.send('hid', {
    type: 'install_app', requestId: 'r-2', source: 'winget', packageId: 'Vendor.App', sha256: '', mode: 'silent',
  });
  const request = await supervisor.waitFor('request', (e) => e.magic === 'TLI1');
  assert.deepEqual(request.fields, { viewer_id: viewerId, source: 'winget', package_id: 'Vendor.App', sha256: '' });
  const log = readFileSync(join(supervisor.machineDir, 'install-app.log'), 'utf8');
  assert.match(log, new RegExp(`^\\[\\d+ uid=\\d+ pid=\\d+\\] install-app: viewer=${viewerId} source=winget mode=silent — requête émise\\n$`));
  const result = await technician.waitForMessage('hid', { type: 'install_app_result' }, 15000);
  assert.deepEqual(result, { type: 'install_app_result', requestId: 'r-2', exit: 0, stdout: 'installé', stderr: '' });
});

test('while the supervisor holds a script, chat and pointer input still flow', async () => {
  await supervisor.control({ pipes: { TessalineProRunScript: { reply: { exit: 0, stdout: '', stderr: '', delay_ms: 10000 } } } });
  const started = Date.now();
  await technician.send('hid', { type: 'run_approved_script', requestId: 'r-3', shell: 'bash', script: 'sleep' });
  await supervisor.waitFor('request', (e) => e.magic === 'TLQ1' && e.fields.script === 'sleep');
  await technician.send('hid', { type: 'chat', text: 'toujours là ?' });
  const chat = await program.page('chat.html');
  await until('the message in the chat window', async () => (await chat.textContent('body')).includes('toujours là ?'), 8000);
  await technician.send('hid', { type: 'hid', kind: 'mouse_move', x: 10, y: 20 });
  await until('the pointer at its place', async () =>
    JSON.stringify(await invoke(main, 'get_mouse_position')) === JSON.stringify({ ok: [10, 20] }), 8000);
  assert.ok(Date.now() - started < 10000, 'chat waited for the script');
  const result = await technician.waitForMessage('hid', { type: 'run_script_result', requestId: 'r-3' }, 20000);
  assert.equal(result.exit, 0);
});

test('leaving closes the session audit, which the log returns', async () => {
  await technician.close();
  technician = null;
  const close = await supervisor.waitFor('request', (e) => e.magic === 'SAQ1' && e.fields.kind === 1);
  assert.equal(close.fields.viewer_id, viewerId);
  const lines = await invoke(main, 'read_session_audit_log', { limit: 500 });
  assert.ok(lines.ok.some((l) => l.includes(`session-open viewer=${viewerId} `)), JSON.stringify(lines));
  assert.ok(lines.ok.some((l) => l.includes(`session-close viewer=${viewerId} `)), JSON.stringify(lines));
});

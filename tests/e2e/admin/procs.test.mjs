// The technician's process manager and live statistics with the real program, through the
// stand-in, under the X display the suite runs on (xvfb-run): the process list holds a child of
// this test that keeps 256 MiB and one processor busy, "kill" ends it; the service list comes
// from a service manager on a private bus (python3-dbusmock, reading the state folder of the
// stand-in systemctl of tests/support/bin); a stop goes through the stub supervisor, which runs
// the script with /bin/sh, after which the list says "Stopped"; "live_stats" brings a snapshot.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { startProgram, until } from '../support/program.mjs';
import { startStandin } from '../support/standin.mjs';
import { startSupervisor } from '../support/supervisor.mjs';
import { kLoopbackWebRtcArgs } from '../support/chromium.mjs';
import { connectTechnician } from '../technician/technician.mjs';

const kStandinArgs = ['--host', '127.0.0.1', '--port', '47800', '--stun-port', '47801'];
const kFakeSystemctlDir = resolve(import.meta.dirname, '../../support/bin');

let standin, supervisor, program, technicianBrowser, technician, bus, mock, hog, state;

// The service manager's two lists, read from the stand-in systemctl's state folder (plain loops:
// dbusmock runs the code with locals of its own, which comprehensions cannot see).
function managerMethods(folder) {
  const units = `import os
S = ${JSON.stringify(folder)}
ret = []
for f in sorted(os.listdir(S)):
    if f.endswith('.service.active'):
        u = f[:-len('.active')]
        ret.append((u, 'Demo ' + u, 'loaded', open(os.path.join(S, f)).read().strip(), 'running', '', '/org/freedesktop/systemd1/unit/x', 0, '', '/'))`;
  const files = `import os
S = ${JSON.stringify(folder)}
ret = []
for f in sorted(os.listdir(S)):
    if f.endswith('.service.enabled'):
        ret.append(('/lib/systemd/system/' + f[:-len('.enabled')], open(os.path.join(S, f)).read().strip()))`;
  return [['ListUnits', 'a(ssssssouso)', units], ['ListUnitFiles', 'a(ss)', files]];
}

async function startFakeSystemd(folder) {
  bus = spawn('dbus-daemon', ['--session', '--nofork', '--print-address=1'], { stdio: ['ignore', 'pipe', 'inherit'] });
  const address = await new Promise((done) => bus.stdout.once('data', (d) => done(String(d).trim())));
  const env = { ...process.env, DBUS_SYSTEM_BUS_ADDRESS: address };
  mock = spawn('/usr/bin/python3', ['-m', 'dbusmock', '--system', 'org.freedesktop.systemd1',
    '/org/freedesktop/systemd1', 'org.freedesktop.systemd1.Manager'], { env, stdio: 'ignore' });
  execFileSync('gdbus', ['wait', '--address', address, '--timeout', '15', 'org.freedesktop.systemd1']);
  for (const [name, signature, code] of managerMethods(folder)) {
    execFileSync('gdbus', ['call', '--address', address, '--dest', 'org.freedesktop.systemd1',
      '--object-path', '/org/freedesktop/systemd1', '--method', 'org.freedesktop.DBus.Mock.AddMethod',
      'org.freedesktop.systemd1.Manager', name, '', signature, code]);
  }
  return address;
}

// Every "procs" message received so far, fragments joined.
async function procsMessages() {
  const out = [];
  let parts = [];
  for (const entry of await technician.received('procs')) {
    if (entry.text === undefined) continue;
    const message = JSON.parse(entry.text);
    if (message.t !== 'frag') {
      out.push(message);
      continue;
    }
    if (message.seq === 0) parts = [];
    parts.push(message.data);
    if (parts.length === message.total) out.push(JSON.parse(parts.join('')));
  }
  return out;
}

// The first message after the `skip` first ones that `match` accepts.
async function nextProcs(match, skip) {
  return until('the procs answer', async () => (await procsMessages()).slice(skip).find(match), 30000);
}

before(async () => {
  state = mkdtempSync(join(tmpdir(), 'tlp-units-'));
  for (const [unit, active, enabled] of [['cups', 'active', 'enabled'], ['tlp-demo', 'active', 'disabled']]) {
    writeFileSync(join(state, `${unit}.service.active`), `${active}\n`);
    writeFileSync(join(state, `${unit}.service.enabled`), `${enabled}\n`);
  }
  const address = await startFakeSystemd(state);
  supervisor = await startSupervisor({
    script: { pipes: { TessalineProRunScript: { reply: { run_sh: true } } } },
    extraEnv: { PATH: `${kFakeSystemctlDir}:${process.env.PATH}`, FAKE_SYSTEMCTL_STATE: state },
  });
  standin = await startStandin(kStandinArgs);
  program = await startProgram({
    extraEnv: {
      ...supervisor.env,
      DBUS_SYSTEM_BUS_ADDRESS: address,
      TLP_TEST_BROWSER_SWITCHES: kLoopbackWebRtcArgs.join(' '),
    },
  });
  ({ browser: technicianBrowser, technician } = await connectTechnician(program, standin, ['procs', 'hid']));
});

after(async () => {
  hog?.kill('SIGKILL');
  await technician?.close().catch(() => {});
  await technicianBrowser?.close().catch(() => {});
  await program?.stop();
  await standin?.stop();
  await supervisor?.stop();
  mock?.kill();
  bus?.kill();
  if (state) rmSync(state, { recursive: true, force: true });
});

test('the process list holds a busy child of 256 MiB, and "kill" ends it', async () => {
  hog = spawn(process.execPath, ['-e',
    'const b = Buffer.alloc(256 * 1024 * 1024, 1); console.log("ready"); for (;;) { b[0]++; }'],
  { stdio: ['ignore', 'pipe', 'inherit'] });
  await new Promise((done) => hog.stdout.once('data', done));
  const skip = (await procsMessages()).length;
  await technician.send('procs', { t: 'list_procs' });
  const { list } = await nextProcs((m) => m.t === 'procs', skip);
  assert.ok(list.length > 0 && list.length <= 200);
  const entry = list.find((p) => p.pid === hog.pid);
  assert.ok(entry, 'the child is listed');
  assert.deepEqual(Object.keys(entry), ['pid', 'name', 'mem', 'cpu']);
  assert.match(entry.name, /^node/);
  assert.ok(entry.mem >= 256 * 1024 * 1024, `mem ${entry.mem}`);
  // About 100 on an idle machine; the shared test machines give a busy loop less of a processor.
  assert.ok(entry.cpu > 5 && entry.cpu < 140, `cpu ${entry.cpu}`);

  const exited = new Promise((done) => hog.once('exit', (code, signal) => done(signal)));
  await technician.send('procs', { t: 'kill', pid: hog.pid, viewerId: 'ignored' });
  assert.deepEqual(await nextProcs((m) => m.t === 'ok' || m.t === 'error', skip + 1),
    { t: 'ok', for: 'kill', target: String(hog.pid) });
  assert.equal(await exited, 'SIGKILL');
});

test('the service list comes from the bus; a stop runs through the supervisor', async () => {
  let skip = (await procsMessages()).length;
  await technician.send('procs', { t: 'list_svcs' });
  const first = await nextProcs((m) => m.t === 'svcs' || m.t === 'error', skip);
  assert.deepEqual(first, {
    t: 'svcs',
    list: [
      { name: 'cups', displayName: 'Demo cups.service', status: 'Running', startType: 'Automatic' },
      { name: 'tlp-demo', displayName: 'Demo tlp-demo.service', status: 'Running', startType: 'Manual' },
    ],
    caps: ['svc_startup'],
  });

  skip = (await procsMessages()).length;
  await technician.send('procs', { t: 'svc', name: 'tlp-demo', action: 'stop' });
  assert.deepEqual(await nextProcs((m) => m.t === 'ok' || m.t === 'error', skip),
    { t: 'ok', for: 'svc', target: 'tlp-demo' });
  const request = await supervisor.waitFor('request', (e) => e.pipe === 'TessalineProRunScript');
  assert.equal(request.fields.shell, 'sh');

  skip = (await procsMessages()).length;
  await technician.send('procs', { t: 'list_svcs' });
  const after = await nextProcs((m) => m.t === 'svcs', skip);
  assert.equal(after.list.find((s) => s.name === 'tlp-demo').status, 'Stopped');
});

// The service manager of this test does not load units, so the host cannot tell what this one
// does: the script, as root, reads its success action and refuses it before any change.
test('a unit that reboots the machine by its own success action is refused, and stays as it was', async () => {
  writeFileSync(join(state, 'tlp-offline.service.active'), 'inactive\n');
  writeFileSync(join(state, 'tlp-offline.service.enabled'), 'enabled\n');
  writeFileSync(join(state, 'tlp-offline.service.show'), 'SuccessAction=reboot\nFailureAction=reboot\n');
  const kRefusal = 'Service refusé : tlp-offline change l\'état de la machine (arrêt, redémarrage, veille ou '
    + 'mode de secours) ; un redémarrage passe par sa propre demande.';
  for (const [message, kind] of [[{ t: 'svc', name: 'tlp-offline', action: 'start' }, 'svc'],
    [{ t: 'svc_startup', name: 'tlp-offline', startup: 'disabled' }, 'svc_startup']]) {
    const skip = (await procsMessages()).length;
    await technician.send('procs', message);
    assert.deepEqual(await nextProcs((m) => m.t === 'ok' || m.t === 'error', skip),
      { t: 'error', for: kind, msg: kRefusal });
  }
  assert.equal(readFileSync(join(state, 'tlp-offline.service.active'), 'utf8'), 'inactive\n');
  assert.equal(readFileSync(join(state, 'tlp-offline.service.enabled'), 'utf8'), 'enabled\n');
});

test('"live_stats" brings a snapshot to the technician', async () => {
  await technician.send('hid', { type: 'live_stats', on: true });
  const snapshot = await technician.waitForMessage('hid', { type: 'live_stats_snapshot' }, 15000);
  await technician.send('hid', { type: 'live_stats', on: false });
  for (const key of ['cpu_pct', 'ram_used_mb', 'ram_total_mb', 'disk_free_gb', 'disk_total_gb', 'net_up_bps',
    'net_down_bps', 'disks']) {
    assert.ok(key in snapshot, key);
  }
  assert.ok(snapshot.ram_total_mb > 0);
  assert.ok(snapshot.ram_used_mb <= snapshot.ram_total_mb);
});

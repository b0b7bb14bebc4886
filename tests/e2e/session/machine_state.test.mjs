// The machine's state as the real program learns it, under the X display the suite runs on
// (xvfb-run): session locks from logind on a private system bus (a dbus-daemon of the test's own
// carrying python3-dbusmock's logind template), the automatic-logon answer a technician gets on
// "hid", and the client-station enrolment through the bridge against the stub supervisor.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, execFileSync } from 'node:child_process';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { createInterface } from 'node:readline';
import { startProgram, until, invoke, hostLog } from '../support/program.mjs';
import { startStandin } from '../support/standin.mjs';
import { startSupervisor } from '../support/supervisor.mjs';
import { kLoopbackWebRtcArgs } from '../support/chromium.mjs';
import { connectTechnician } from '../technician/technician.mjs';

const kStandinArgs = ['--host', '127.0.0.1', '--port', '47800', '--stun-port', '47801'];
const kSession = `tlp${process.pid}`;

let bus, logind, busAddress, standin, supervisor, program, technicianBrowser, technician, main;

function gdbus(...args) {
  return execFileSync('gdbus', [args[0], '--address', busAddress, ...args.slice(1)], { encoding: 'utf8' });
}

function callSession(method, ...args) {
  gdbus('call', '--dest', 'org.freedesktop.login1', '--object-path',
    `/org/freedesktop/login1/session/${kSession}`, '--method', `org.freedesktop.login1.Session.${method}`, ...args);
}

function base64url(text) {
  return Buffer.from(text).toString('base64url');
}

async function startLogind() {
  bus = spawn('dbus-daemon', ['--session', '--nofork', '--print-address=1'], { stdio: ['ignore', 'pipe', 'ignore'] });
  busAddress = await new Promise((ok) => createInterface({ input: bus.stdout }).once('line', ok));
  logind = spawn('/usr/bin/python3', ['-m', 'dbusmock', '--template', 'logind'], {
    env: { ...process.env, DBUS_SYSTEM_BUS_ADDRESS: busAddress },
    stdio: 'ignore',
  });
  gdbus('wait', '--timeout', '15', 'org.freedesktop.login1');
  gdbus('call', '--dest', 'org.freedesktop.login1', '--object-path', '/org/freedesktop/login1', '--method',
    'org.freedesktop.DBus.Mock.AddSession', kSession, 'seat0', String(process.getuid()), 'tlp-test', 'true');
}

const kToken = `${base64url('{"alg":"HS256"}')}.${base64url('{"exp":1893456000}')}.sig`;
const kIdentity = JSON.stringify({
  machineId: 'm-1', clientId: 'c-1', apiUrl: 'http://127.0.0.1:47800', signalingUrl: 'http://127.0.0.1:47800',
  machineToken: kToken, enrolledAt: 1,
});

before(async () => {
  await startLogind();
  supervisor = await startSupervisor({
    script: {
      pipes: {
        TlpPreloginConfig: {
          replies: [
            { status: 1, text: 'CODE_INVALID' },
            { status: 0, files: { 'client-station.json': kIdentity } },
            { status: 1, text: 'Refusé' },
          ],
        },
      },
    },
  });
  standin = await startStandin(kStandinArgs);
  program = await startProgram({
    extraEnv: {
      ...supervisor.env,
      DBUS_SYSTEM_BUS_ADDRESS: busAddress,
      XDG_SESSION_ID: kSession,
      TLP_TEST_BROWSER_SWITCHES: kLoopbackWebRtcArgs.join(' '),
    },
  });
  ({ browser: technicianBrowser, technician, main } = await connectTechnician(program, standin, ['hid']));
});

after(async () => {
  await technician?.close().catch(() => {});
  await technicianBrowser?.close().catch(() => {});
  await program?.stop();
  await standin?.stop();
  await supervisor?.stop();
  logind?.kill();
  bus?.kill();
});

test('the technician learns that the machine does not log on by itself', async () => {
  const message = await technician.waitForMessage('hid', { type: 'host_auto_login' }, 15000);
  assert.deepEqual(message, { type: 'host_auto_login', enabled: false });
});

test('a lock from logind reaches the flag, session-notify.log, the page and the technician', async () => {
  const notify = () => {
    try {
      return readFileSync(join(supervisor.machineDir, 'session-notify.log'), 'utf8');
    } catch {
      return '';
    }
  };
  await until('the watcher listening', () => /\] logind OK \(session .*\) — en écoute\n/.test(notify()));
  assert.match(notify(), /^\[\d+ uid=\d+ pid=\d+\] watcher Lock\/Unlock : démarrage\n/);
  callSession('Lock');
  await until('the lock line', () =>
    notify().includes("] WM_WTSSESSION_CHANGE: SESSION_LOCK → émet 'session-lock' + SESSION_LOCKED=true\n"));
  assert.deepEqual(await invoke(main, 'is_session_locked'), { ok: true });
  await until('the page noticing', () => hostLog(program.home).includes('[j6] LOCK détecté via poll'), 10000);
  const locked = await technician.waitForMessage('hid', { type: 'session_locked' }, 10000);
  assert.equal(locked.preloginAvailable, false);
  callSession('SetLockedHint', 'true');
  callSession('Unlock');
  await until('the unlock line', () => notify().includes('SESSION_UNLOCK'));
  assert.equal(notify().match(/SESSION_LOCK →/g).length, 1, 'the locked hint repeats no lock');
  assert.deepEqual(await invoke(main, 'is_session_locked'), { ok: false });
});

test('enrolment through the bridge: the exact request, a refused code, then a station', async () => {
  assert.deepEqual(await invoke(main, 'client_station_status'), {
    ok: {
      present: false, machineId: null, clientId: null, apiUrl: null, signalingUrl: null, machineToken: null,
      tokenExp: null, revoked: false, pendingCode: false, pendingCodeError: null,
    },
  });
  const args = { code: 'ABCD-EFGH-JKMN-PQRS', apiUrl: 'http://127.0.0.1:47800', signalingUrl: 'http://127.0.0.1:47800' };
  assert.deepEqual(await invoke(main, 'client_station_enroll', args), { error: 'CODE_INVALID' });
  const request = await supervisor.waitFor('request', (e) => e.magic === 'PCQ1');
  assert.equal(JSON.stringify(request.fields.json),
    '{"api_url":"http://127.0.0.1:47800","code":"ABCD-EFGH-JKMN-PQRS","op":"client_station_enroll",' +
    '"signaling_url":"http://127.0.0.1:47800"}');

  assert.deepEqual(await invoke(main, 'client_station_enroll', args), { ok: null });
  const status = await invoke(main, 'client_station_status');
  assert.equal(status.ok.present, true);
  assert.equal(status.ok.machineToken, kToken);
  assert.equal(status.ok.tokenExp, 1893456000);
  await until('the DevTools guard', () => hostLog(program.home).includes('[PCL.B1]'), 10000);
  // A failure text that is not one of the supervisor's codes.
  assert.deepEqual(await invoke(main, 'client_station_refresh'), { error: 'SERVICE_UNAVAILABLE' });
});

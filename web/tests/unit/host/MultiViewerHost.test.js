import { describe, expect, test, vi } from 'vitest';
import { useQuietFakeTimers } from '../../support/quietFakeTimers.js';
import { HOST_AGENT, HOST_CAPS, MultiViewerHost } from '../../../host/MultiViewerHost.js';
import { fakeIo, recordingInvoke } from './fakeSocket.js';

const kBase = 'http://127.0.0.1:4100';

function setup({ staticToken = true, invokeAnswers } = {}) {
  const io = fakeIo();
  const invoke = recordingInvoke(invokeAnswers);
  const host = new MultiViewerHost('123456789', [], { io, invoke });
  const states = [];
  host.onSignalingChange((s) => states.push(s));
  const connected = host.connect(kBase, 'host-token', { staticToken });
  const socket = io.sockets[0];
  return { io, invoke, host, socket, states, connected };
}

// Lets the promise chains of fire-and-forget invokes run.
const settle = () => vi.advanceTimersByTimeAsync(0);

useQuietFakeTimers({ now: new Date('2026-12-13T08:00:00Z') });

describe('connection and registration', () => {
  test('opens the namespace over WebSocket with the static token and registers', async () => {
    const { socket, connected, invoke, states } = setup();
    expect(socket.url).toBe(`${kBase}/signaling`);
    expect(socket.options).toMatchObject({ path: '/socket.io', transports: ['websocket'], auth: { token: 'host-token' } });
    socket.serverConnect();
    await connected;
    expect(socket.sent('client:register')).toEqual([
      ['client:register', { clientId: '123456789', platform: 'linux', agent: HOST_AGENT, caps: HOST_CAPS }],
    ]);
    expect(Object.keys(socket.sent('client:register')[0][1])).toEqual(['clientId', 'platform', 'agent', 'caps']);
    await settle();
    expect(invoke.of('host_signaling_state')).toEqual([{ connecte: true }]);
    expect(states).toEqual([true]);
  });

  test('pings every 20 s while connected and a pong resets the count', async () => {
    const { socket, host } = setup();
    socket.serverConnect();
    await vi.advanceTimersByTimeAsync(40000);
    expect(socket.sent('ping')).toHaveLength(2);
    expect(host.pingsSansReponse).toBe(2);
    socket.fire('pong');
    expect(host.pingsSansReponse).toBe(0);
  });

  test('a refused handshake rejects connect once the socket stops trying', async () => {
    const { socket, connected, invoke } = setup();
    socket.fire('connect_error', new Error('boom'));
    socket.active = false;
    socket.fire('connect_error', new Error('refused'));
    await expect(connected).rejects.toThrow('refused');
    await settle();
    expect(invoke.logs()).toEqual(['[signal] connect_error n° 1 : boom']);
  });

  test('host_signaling_state once per change; disconnect does not report', async () => {
    const { socket, host, invoke } = setup();
    socket.serverConnect();
    socket.drop('transport close');
    socket.drop('transport close');
    socket.serverConnect();
    host.disconnect();
    await settle();
    expect(invoke.of('host_signaling_state')).toEqual([{ connecte: true }, { connecte: false }, { connecte: true }]);
    expect(host.signalingConnecte).toBe(false);
    expect(invoke.logs()).toContain('[signal] arrêt de l’hôte');
  });
});

test.each([
  ['onSignalingChange', (host, socket) => socket.serverConnect(), true],
  ['onHostIdRefusedChange', (host, socket) => socket.fire('error', { code: 'host_id_owned' }), true],
])('%s: a later registration replaces the earlier one', async (name, change, want) => {
  const { host, socket } = setup();
  const earlier = [];
  const later = [];
  host[name]((v) => earlier.push(v));
  host[name]((v) => later.push(v));
  change(host, socket);
  expect(earlier).toEqual([]);
  expect(later).toEqual([want]);
});

describe('watchdog', () => {
  test('three unanswered pings force a reconnection at the next tick', async () => {
    const { socket, invoke } = setup();
    socket.serverConnect();
    await vi.advanceTimersByTimeAsync(60000);
    expect(invoke.logs().filter((l) => l.includes('reprise forcée'))).toEqual([]);
    await vi.advanceTimersByTimeAsync(10000);
    expect(invoke.logs()).toContain('[signal] reprise forcée : semi-ouvert');
    expect(socket.disconnectCalls).toBe(1);
    expect(socket.connectCalls).toBe(1);
  });

  test('a drop with no new attempt for 15 s forces a reconnection', async () => {
    const { socket, invoke } = setup();
    socket.serverConnect();
    await vi.advanceTimersByTimeAsync(5000);
    socket.drop('transport close');
    await vi.advanceTimersByTimeAsync(10000);
    expect(invoke.logs().some((l) => l.includes('reprise forcée'))).toBe(false);
    await vi.advanceTimersByTimeAsync(10000);
    expect(invoke.logs()).toContain('[signal] reprise forcée : coupure-sans-tentative');
  });

  test('reconnection attempts are logged for the 1st and every 20th', async () => {
    const { socket, invoke } = setup();
    for (let n = 1; n <= 40; n += 1) socket.io.fire('reconnect_attempt', n);
    await settle();
    expect(invoke.logs()).toEqual([
      '[signal] tentative de reconnexion n° 1',
      '[signal] tentative de reconnexion n° 20',
      '[signal] tentative de reconnexion n° 40',
    ]);
  });
});

describe('server kick', () => {
  test('with the static guest token the host stays off for good', async () => {
    const { socket, host, states } = setup({ staticToken: true });
    socket.serverConnect();
    socket.drop('io server disconnect');
    await vi.advanceTimersByTimeAsync(30 * 60000);
    expect(socket.connectCalls).toBe(0);
    expect(host.repriseExpulsion).toBe(null);
    expect(states).toEqual([true, false]);
  });

  test('otherwise reconnects after 1, 2, 4, 8, 16, 30, 30 s until a pong', async () => {
    const { socket, invoke } = setup({ staticToken: false });
    socket.serverConnect();
    const delays = [];
    for (let i = 0; i < 7; i += 1) {
      socket.drop('io server disconnect');
      const before = socket.connectCalls;
      let waited = 0;
      while (socket.connectCalls === before) {
        await vi.advanceTimersByTimeAsync(1000);
        waited += 1000;
      }
      delays.push(waited / 1000);
      socket.serverConnect();
    }
    expect(delays).toEqual([1, 2, 4, 8, 16, 30, 30]);
    socket.fire('pong');
    socket.drop('io server disconnect');
    await settle();
    expect(invoke.logs().at(-1)).toBe('[signal] expulsé n° 1 : reconnexion dans 1 s');
  });
});

describe('server events', () => {
  test.each([
    ['own client id clears', '123456789', false],
    ['absent client id clears', undefined, false],
    ['another client id keeps the refusal', '987654321', true],
  ])('client:registered: %s', async (_, clientId, want) => {
    const { socket, host } = setup();
    socket.fire('error', { code: 'host_id_owned' });
    expect(host.hostIdRefused).toBe(true);
    socket.fire('client:registered', clientId === undefined ? {} : { clientId });
    expect(host.hostIdRefused).toBe(want);
  });

  test.each([
    ['texts only are passed', { macs: ['x', 1], ips: 'nope' }, [{ macs: ['x'], ips: [] }]],
    ['no text MAC is ignored', { macs: [1, null], ips: ['10.0.0.1'] }, []],
    ['missing fields are ignored', {}, []],
  ])('machine:wake: %s', async (_, payload, want) => {
    const { socket, invoke } = setup({ invokeAnswers: { wake_send_magic_packet: { packets_sent: 3, target_mac_count: 1 } } });
    socket.fire('machine:wake', payload);
    await settle();
    expect(invoke.of('wake_send_magic_packet')).toEqual(want);
  });

  test('machine:wake: one wake at a time, the ones meanwhile refused in the log', async () => {
    let finish;
    const { socket, invoke } = setup({
      invokeAnswers: { wake_send_magic_packet: () => new Promise((resolve) => (finish = resolve)) },
    });
    const wake = () => socket.fire('machine:wake', { macs: ['00:11:22:33:44:55'], ips: [], targetMachineId: 'm-1' });
    for (let i = 0; i < 40; i += 1) wake();
    await settle();
    expect(invoke.of('wake_send_magic_packet')).toHaveLength(1);
    const refusals = invoke.logs().filter((l) => l.includes('échoué'));
    expect(refusals).toHaveLength(39);
    expect(refusals[0]).toBe(
      '[MVHost] machine:wake — envoi paquet magique échoué: Un envoi de paquets magiques est déjà en cours sur la machine hôte (un seul à la fois).',
    );
    finish({ packets_sent: 9, target_mac_count: 1 });
    await settle();
    wake();
    await settle();
    expect(invoke.of('wake_send_magic_packet')).toHaveLength(2);
  });

  test('machine:wake: one wake in flight per technician; a refused one is told to its technician', async () => {
    const finishes = [];
    const { socket, invoke } = setup({
      invokeAnswers: { wake_send_magic_packet: () => new Promise((resolve) => finishes.push(resolve)) },
    });
    const wake = (requesterEmail) =>
      socket.fire('machine:wake', { macs: ['00:11:22:33:44:55'], ips: [], targetMachineId: 'm-1', requesterEmail });
    for (let i = 0; i < 20; i += 1) wake('ana@example.test');
    wake('bob@example.test');
    await settle();
    expect(invoke.of('wake_send_magic_packet').map((a) => a.requester)).toEqual([
      'account:ana@example.test',
      'account:bob@example.test',
    ]);
    const refused = socket.sent('machine:wake:refused').map(([, p]) => p);
    expect(refused).toHaveLength(19);
    expect(refused[0]).toEqual({
      targetMachineId: 'm-1',
      requesterEmail: 'ana@example.test',
      error: 'Un envoi de paquets magiques est déjà en cours sur la machine hôte (un seul à la fois).',
    });
    for (const finish of finishes) finish({ packets_sent: 9, target_mac_count: 1 });
    await settle();
    wake('ana@example.test');
    await settle();
    expect(invoke.of('wake_send_magic_packet')).toHaveLength(3);
  });

  test('machine:wake: a wake that fails is told to its technician with the failure', async () => {
    const { socket } = setup({ invokeAnswers: { wake_send_magic_packet: () => Promise.reject('réseau absent') } });
    socket.fire('machine:wake', { macs: ['00:11:22:33:44:55'], targetMachineId: 'm-2', requesterEmail: 'ana@example.test' });
    await settle();
    expect(socket.sent('machine:wake:refused').map(([, p]) => p)).toEqual([
      { targetMachineId: 'm-2', requesterEmail: 'ana@example.test', error: 'réseau absent' },
    ]);
  });

  test.each([
    ['storage works', () => {}, null],
    [
      'the first storage call refused',
      () => vi.spyOn(Storage.prototype, 'removeItem').mockImplementationOnce(() => {
        throw new Error('SecurityError');
      }),
      '1',
    ],
  ])('unattended revocation (%s) clears the stored switches and disarms the pre-login host', async (_, prepare, unattendedLeft) => {
    localStorage.setItem('tlp_unattended_enabled', '1');
    localStorage.setItem('tlp_require_auth_connections', '1');
    localStorage.setItem('tlp_auto_accept_connections', '1');
    prepare();
    const { socket, invoke } = setup();
    socket.fire('session:terminated', { reason: 'unattended_revoked' });
    await settle();
    expect(localStorage.getItem('tlp_unattended_enabled')).toBe(unattendedLeft);
    expect(localStorage.getItem('tlp_require_auth_connections')).toBe(null);
    expect(localStorage.getItem('tlp_auto_accept_connections')).toBe(null);
    expect(localStorage.getItem('tlp_require_auth_restore')).toBe('1');
    expect(invoke.of('disarm_prelogin_host')).toHaveLength(1);
  });
});

describe('re-registration after an unlock', () => {
  test('connected: registers again with takeover', async () => {
    const { socket, host } = setup();
    socket.serverConnect();
    await host.reclaimRegistration(kBase, () => 'other');
    const last = socket.sent('client:register').at(-1)[1];
    expect(Object.keys(last)).toEqual(['clientId', 'platform', 'takeover', 'agent', 'caps']);
    expect(last.takeover).toBe(true);
  });

  test('disconnected: forces a reconnection', async () => {
    const { socket, host, invoke } = setup();
    await host.reclaimRegistration(kBase, () => 'other');
    await settle();
    expect(invoke.logs()).toContain('[signal] reprise forcée : déverrouillage');
    expect(socket.connectCalls).toBe(1);
  });

  test('no socket: connects with the provided token', async () => {
    const io = fakeIo();
    const host = new MultiViewerHost('123456789', [], { io, invoke: recordingInvoke() });
    const done = host.reclaimRegistration(kBase, () => 'fresh');
    await settle();
    const auth = io.sockets[0].options.auth;
    let given;
    auth((a) => (given = a));
    expect(given).toEqual({ token: 'fresh' });
    io.sockets[0].serverConnect();
    await done;
  });
});

import { describe, expect, test, vi } from 'vitest';
import { useQuietFakeTimers } from '../../support/quietFakeTimers.js';
import { MultiViewerHost } from '../../../host/MultiViewerHost.js';
import { ViewerPeer } from '../../../host/ViewerPeer.js';
import { FakePeerConnection } from './fakePeer.js';
import { fakeIo, recordingInvoke } from './fakeSocket.js';

const offer = 'v=0\r\nm=video 9 UDP/TLS/RTP/SAVPF 96 98\r\na=rtpmap:96 VP8/90000\r\na=rtpmap:98 VP9/90000\r\n';

function setup({ guestMode = true, invokeAnswers, channelHandlers } = {}) {
  const io = fakeIo();
  const invoke = recordingInvoke(invokeAnswers);
  const pcs = [];
  const createPeer = (viewerId, handlers, toolsOnly, posture, account, options) =>
    new ViewerPeer(viewerId, handlers, toolsOnly, posture, account, {
      ...options,
      createPeerConnection: (c) => {
        const pc = new FakePeerConnection(c);
        pcs.push(pc);
        return pc;
      },
      videoCapabilities: () => null,
      av1Enabled: () => false,
    });
  const host = new MultiViewerHost('123456789', [], { io, invoke, channelHandlers, createPeer });
  host.setGuestMode(guestMode);
  host.connect('http://127.0.0.1:4100', 'host-token', { staticToken: true });
  const socket = io.sockets[0];
  socket.serverConnect();
  const events = [];
  host.onStateChange((s) => events.push(['state', s]));
  host.onViewersChanged((n) => events.push(['viewers', n]));
  host.onIncomingRequest((r) => events.push(['request', r]));
  const request = (fields) => socket.fire('connection:request', { guest: true, sdp: offer, ...fields });
  return { io, invoke, host, socket, pcs, events, request };
}

const settle = () => vi.advanceTimersByTimeAsync(0);
const responses = (socket) => socket.sent('connection:response').map(([, p]) => p);

useQuietFakeTimers({ now: new Date('2026-12-13T08:00:00Z') });

describe('admission in guest mode', () => {
  test.each([
    ['guest request', { hostId: 'tech-1', viewerId: 'v1' }, true, 'v1'],
    ['no viewerId: keyed by hostId', { hostId: 'tech-1' }, true, 'tech-1'],
    ['guest false', { hostId: 'tech-1', viewerId: 'v1', guest: false }, false, 'v1'],
    ['guest absent', { hostId: 'tech-1', viewerId: 'v1', guest: undefined, unattended: true }, false, 'v1'],
  ])('%s', async (_, fields, accepted, viewerId) => {
    const { socket, host, request, events, pcs } = setup();
    const admitted = [];
    host.onViewerAdmitted((r) => admitted.push(r));
    request(fields);
    await settle();
    expect(responses(socket)).toEqual([{ accepted, hostId: 'tech-1', clientId: '123456789', viewerId }]);
    expect(Object.keys(responses(socket)[0])).toEqual(['accepted', 'hostId', 'clientId', 'viewerId']);
    expect(events[0][0]).toBe('request');
    expect(host.peers.has(viewerId)).toBe(accepted);
    // The page starts the browser's capture at an admission, before the connection.
    expect(admitted).toEqual(accepted ? [{ viewerId, toolsOnly: false }] : []);
    if (accepted) expect(socket.sent('sdp:answer')).toEqual([['sdp:answer', { sdp: pcs[0].localDescription.sdp, hostId: viewerId }]]);
  });

  test("each peer hands its viewer's channels to the engine's channel handlers", async () => {
    const built = [];
    const term = (peer, channel) => (built.push([peer.viewerId, channel.label]), { onString() {}, dispose() {} });
    const { request, pcs } = setup({ channelHandlers: { term } });
    request({ hostId: 't1', viewerId: 'v1' });
    request({ hostId: 't2', viewerId: 'v2' });
    await settle();
    pcs[1].openChannel('term');
    pcs[0].openChannel('term');
    pcs[0].openChannel('procs');
    expect(built).toEqual([['v2', 'term'], ['v1', 'term']]);
  });

  test("each peer is named for the program's bounds by its stamped login, else by a number of its own", async () => {
    const { host, request } = setup();
    request({ hostId: 't1', viewerId: 'v1', requesterEmail: 'ana@example.test' });
    request({ hostId: 't1', viewerId: 'v2', requesterEmail: 'ana@example.test' });
    request({ hostId: 't2', viewerId: 'v3' });
    request({ hostId: 't3', viewerId: 'v4', requesterEmail: '' });
    await settle();
    expect(['v1', 'v2', 'v3', 'v4', 'v5'].map((v) => host.requesterOf(v))).toEqual([
      'account:ana@example.test', 'account:ana@example.test', 'peer:1', 'peer:2', null,
    ]);
  });

  test('outside guest mode this build refuses', async () => {
    const { socket, request } = setup({ guestMode: false });
    request({ hostId: 'tech-1', viewerId: 'v1' });
    await settle();
    expect(responses(socket)[0].accepted).toBe(false);
  });

  test('a refused request keeps its grant for a later admission of the same viewer', async () => {
    const { request, host, invoke } = setup();
    const grant = { jitExpiresAtMs: Date.now() + 600000, jitSessionId: 's1', jitProof: 'p' };
    request({ hostId: 'tech-1', viewerId: 'v1', guest: false, ...grant });
    await settle();
    expect(host.pendingJit.get('v1')).toMatchObject({ sessionId: 's1' });
    request({ hostId: 'tech-1', viewerId: 'v1' });
    await settle();
    expect(host.pendingJit.has('v1')).toBe(false);
    expect(host.activeJit.get('v1')).toMatchObject({ sessionId: 's1', allocatedMinutes: 10 });
    expect(invoke.of('jit_arm').at(-1)).toEqual({ expiresAtMs: grant.jitExpiresAtMs, sessionId: 's1', proof: 'p' });
  });

  test('a failing offer closes the new peer and sends no response', async () => {
    const { socket, request, host, pcs } = setup();
    const orig = FakePeerConnection.prototype.setRemoteDescription;
    vi.spyOn(FakePeerConnection.prototype, 'setRemoteDescription').mockImplementation(function () {
      return Promise.reject(new Error('bad'));
    });
    request({ hostId: 'tech-1', viewerId: 'v1' });
    await settle();
    FakePeerConnection.prototype.setRemoteDescription = orig;
    expect(responses(socket)).toEqual([]);
    expect(pcs[0].callsOf('close')).toHaveLength(1);
    expect(host.peers.size).toBe(0);
    expect(console.warn).toHaveBeenCalledWith('[MVHost] connection:request handling failed:', expect.any(Error));
  });
});

describe('viewer lifecycle', () => {
  test('first and last viewer: audits, host:controlled, capture start and stop, grant cleared', async () => {
    const { socket, request, pcs, events, invoke, host } = setup();
    request({ hostId: 'tech-1', viewerId: 'v1' });
    await settle();
    pcs[0].goTo('connected');
    await settle();
    expect(socket.sent('host:controlled')).toEqual([['host:controlled', { active: true }]]);
    expect(events.slice(1)).toEqual([
      ['state', { status: 'connected', peerId: 'v1' }],
      ['viewers', 1],
    ]);
    expect(invoke.of('audit_session_event')).toEqual([{ event: 0, viewerId: 'v1', attended: false, email: null, reason: 'open' }]);

    pcs[0].goTo('failed');
    await settle();
    expect(socket.sent('host:controlled').at(-1)).toEqual(['host:controlled', { active: false }]);
    expect(events.slice(3)).toEqual([['viewers', 0], ['state', { status: 'disconnected', peerId: null }]]);
    expect(invoke.of('audit_session_event').at(-1)).toEqual({ event: 1, viewerId: 'v1', attended: false, email: null, reason: 'normal' });
    expect(invoke.of('jit_disarm')).toHaveLength(1);
    expect(invoke.of('release_all_keys')).toHaveLength(1);
    expect(host.peers.size).toBe(0);
  });

  test('a second request replaces the peer: posture kept, keys released once, no audit pair', async () => {
    const { socket, request, pcs, events, invoke, host } = setup();
    request({ hostId: 'tech-1', viewerId: 'v1' });
    await settle();
    pcs[0].goTo('connected');
    host.peers.get('v1').setViewOnly(true);
    host.peers.get('v1').micOn = true;
    await settle();
    const before = events.length;
    request({ hostId: 'tech-1', viewerId: 'v1' });
    await settle();
    pcs[1].goTo('connected');
    await settle();
    const peer = host.peers.get('v1');
    expect(peer.getPosture()).toEqual({ viewOnly: true, permLevel: 'full' });
    expect(peer.isMicOn()).toBe(false);
    expect(invoke.of('release_all_keys')).toHaveLength(1);
    expect(invoke.of('audit_session_event')).toHaveLength(1);
    expect(socket.sent('host:controlled')).toHaveLength(1);
    expect(events.slice(before)).toEqual([['request', expect.anything()], ['viewers', 1]]);
    expect(responses(socket).map((r) => r.accepted)).toEqual([true, true]);
  });

  test('a tools-only viewer counts but never starts capture', async () => {
    const { request, pcs, events, socket } = setup();
    request({ hostId: 'tech-1', viewerId: 'v1', toolsOnly: true });
    await settle();
    pcs[0].goTo('connected');
    expect(events.filter(([k]) => k === 'state')).toEqual([]);
    expect(events.at(-1)).toEqual(['viewers', 1]);
    expect(socket.sent('host:controlled')).toHaveLength(1);
  });

  test('an incomplete received file is discarded when its viewer leaves', async () => {
    const { request, pcs, host, invoke } = setup();
    request({ hostId: 'tech-1', viewerId: 'v1' });
    await settle();
    host.partielsRecus.set('v1', '/tmp/x.tlppart');
    pcs[0].goTo('closed');
    await settle();
    expect(invoke.of('ft_discard_partial')).toEqual([{ path: '/tmp/x.tlppart' }]);
  });
});

describe('candidate routing', () => {
  test.each([
    ['named sender', ['v1'], { fromId: 'v1' }, [1]],
    ['named sender of two', ['v1', 'v2'], { fromId: 'v2' }, [0, 1]],
    ['unnamed, one peer', ['v1'], {}, [1]],
    ['unnamed, two peers: dropped', ['v1', 'v2'], {}, [0, 0]],
    ['unknown sender: dropped', ['v1'], { fromId: 'zz' }, [0]],
    ['an event without a payload: dropped', ['v1'], null, [0]],
  ])('%s', async (_, viewers, from, want) => {
    const { request, socket, pcs } = setup();
    for (const v of viewers) request({ hostId: `t-${v}`, viewerId: v });
    await settle();
    if (from === null) socket.fire('ice:candidate');
    else socket.fire('ice:candidate', { candidate: { candidate: 'c' }, ...from });
    await settle();
    expect(pcs.map((pc) => pc.callsOf('addIceCandidate').length)).toEqual(want);
  });

  test('a candidate before the offer is applied waits for it', async () => {
    const { request, socket, pcs } = setup();
    let release;
    const gate = new Promise((r) => (release = r));
    const orig = FakePeerConnection.prototype.setRemoteDescription;
    FakePeerConnection.prototype.setRemoteDescription = async function (d) {
      await gate;
      return orig.call(this, d);
    };
    request({ hostId: 't', viewerId: 'v1' });
    socket.fire('ice:candidate', { candidate: { candidate: 'early' }, fromId: 'v1' });
    await settle();
    expect(pcs[0].callsOf('addIceCandidate')).toEqual([]);
    release();
    await settle();
    FakePeerConnection.prototype.setRemoteDescription = orig;
    expect(pcs[0].calls.map(([n]) => n).slice(0, 2)).toEqual(['setRemoteDescription', 'addIceCandidate']);
  });
});

describe('fan-out and the end of all sessions', () => {
  /** Viewers v1 and v2 admitted, their "hid" channels open. */
  async function twoOpenViewers(request, pcs) {
    request({ hostId: 't1', viewerId: 'v1' });
    request({ hostId: 't2', viewerId: 'v2' });
    await settle();
    const channels = pcs.map((pc) => pc.openChannel('hid'));
    for (const channel of channels) channel.open();
    return channels;
  }

  test('state is sent to open channels and replayed to a late joiner', async () => {
    const { request, pcs, host } = setup();
    request({ hostId: 't1', viewerId: 'v1' });
    await settle();
    const hid1 = pcs[0].openChannel('hid');
    expect(host.sendToAll('screen_info', { width: 1280, height: 720 })).toBe(false);
    hid1.open();
    expect(host.sendToAll('text_focus', { focused: true })).toBe(true);
    host.sendToAll('chat', { text: 'not replayed' });
    host.sendToAll('black_screen', { on: false, error: 'failed' });
    request({ hostId: 't2', viewerId: 'v2' });
    await settle();
    const hid2 = pcs[1].openChannel('hid');
    hid2.open();
    expect(hid2.messages().map((m) => m.type)).toEqual([
      'host_version', 'screen_info', 'text_focus', 'black_screen', 'posture_state', 'reboot_capable',
    ]);
    expect(hid2.messages()[3]).toEqual({ type: 'black_screen', on: false, error: 'failed' });
  });

  test('results go to the requester only', async () => {
    const { request, pcs, host } = setup();
    const [h1, h2] = await twoOpenViewers(request, pcs);
    expect(host.sendTo('v2', 'telemetry_result', { requestId: 'r', telemetry: 'x' })).toBe(true);
    expect(host.sendTo('nobody', 'telemetry_result', { requestId: 'r', telemetry: 'x' })).toBe(false);
    expect(h1.messages().some((m) => m.type === 'telemetry_result')).toBe(false);
    expect(h2.messages().at(-1)).toEqual({ type: 'telemetry_result', requestId: 'r', telemetry: 'x' });
  });

  test("a viewer's message reaches its handler; a request's answer goes back to that viewer only", async () => {
    const { request, pcs, host } = setup();
    const watermarks = [];
    host.onWatermarkChanged((identity) => watermarks.push(identity));
    const [h1, h2] = await twoOpenViewers(request, pcs);
    const got = [];
    host.setHidHandlers({
      collect_telemetry: async (viewerId, fields) => (got.push([viewerId, fields]), { requestId: fields.requestId, telemetry: 'x' }),
      chat: (viewerId, fields) => (got.push([viewerId, fields]), { ignored: true }),
    });
    h2.receive({ type: 'collect_telemetry', requestId: 'r' });
    h1.receive({ type: 'chat', text: 'bonjour' });
    h1.receive({ type: 'watermark', required: true, identity: 'ana@x' });
    h1.receive({ type: 'reboot', safeMode: false });
    await settle();
    expect(got).toEqual([['v2', { requestId: 'r' }], ['v1', { text: 'bonjour' }]]);
    expect(watermarks).toEqual(['ana@x']);
    expect(h2.messages().at(-1)).toEqual({ type: 'telemetry_result', requestId: 'r', telemetry: 'x' });
    expect(h1.messages().map((m) => m.type)).toEqual(['host_version', 'posture_state', 'reboot_capable']);
  });

  test('endAllViewerSessions: notice, 150 ms, close, audits flushed', async () => {
    let settleAudit;
    const { request, pcs, host, invoke } = setup({
      invokeAnswers: { audit_session_event: (a) => (a.event === 1 ? new Promise((r) => (settleAudit = r)) : Promise.resolve(null)) },
    });
    request({ hostId: 't1', viewerId: 'v1' });
    await settle();
    const hid = pcs[0].openChannel('hid');
    hid.open();
    pcs[0].goTo('connected');
    let done = false;
    host.endAllViewerSessions().then(() => (done = true));
    expect(hid.messages().at(-1)).toEqual({ type: 'session_ended_by_host' });
    await vi.advanceTimersByTimeAsync(149);
    expect(pcs[0].callsOf('close')).toHaveLength(0);
    await vi.advanceTimersByTimeAsync(1);
    expect(pcs[0].callsOf('close')).toHaveLength(1);
    expect(invoke.of('audit_session_event').at(-1).reason).toBe('normal');
    expect(done).toBe(false);
    settleAudit(null);
    await settle();
    expect(done).toBe(true);
  });

  test('endAllViewerSessions without viewers returns after 150 ms and sends nothing', async () => {
    const { host, invoke, socket } = setup();
    await settle();
    const sentBefore = socket.emitted.length;
    const callsBefore = invoke.calls.length;
    let done = false;
    host.endAllViewerSessions().then(() => (done = true));
    await vi.advanceTimersByTimeAsync(150);
    expect(done).toBe(true);
    expect(socket.emitted.length).toBe(sentBefore);
    expect(invoke.calls.length).toBe(callsBefore);
  });

  test('flushPendingAudits gives up after its limit', async () => {
    const { host, request, pcs } = setup({ invokeAnswers: { audit_session_event: () => new Promise(() => {}) } });
    request({ hostId: 't1', viewerId: 'v1' });
    await settle();
    pcs[0].goTo('connected');
    let done = false;
    host.flushPendingAudits().then(() => (done = true));
    await vi.advanceTimersByTimeAsync(1999);
    expect(done).toBe(false);
    await vi.advanceTimersByTimeAsync(1);
    expect(done).toBe(true);
  });

  test('disconnect tells every technician the session ended, then closes its peer and the link; audits still written', async () => {
    const { host, request, pcs, invoke, socket } = setup();
    request({ hostId: 't1', viewerId: 'v1' });
    await settle();
    const hid = pcs[0].openChannel('hid');
    hid.open();
    pcs[0].goTo('connected');
    host.disconnect();
    expect(hid.messages().at(-1)).toEqual({ type: 'session_ended_by_host' });
    // The service hears of the device going only once the notice has left: until then it keeps
    // the link, and the host takes nothing more from it.
    request({ hostId: 't1', viewerId: 'v2' });
    await vi.advanceTimersByTimeAsync(149);
    expect(pcs[0].callsOf('close')).toHaveLength(0);
    expect(socket.disconnectCalls).toBe(0);
    expect(pcs).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(pcs[0].callsOf('close')).toHaveLength(1);
    expect(socket.disconnectCalls).toBe(1);
    expect(invoke.of('audit_session_event').map((a) => a.reason)).toEqual(['open', 'normal']);
    expect(host.peers.size).toBe(0);
  });
});

describe('session records the program cannot take at once', () => {
  const kBusy = 'Le programme attend déjà trop d\'opérations en cours : réessayez dans un instant.';
  const kRoadBusy = 'Trop d\'appels en cours sur cette fenêtre : réessayez une fois les précédents finis';
  test.each([
    ['refused for want of a thread', [kBusy, kBusy, null], 3],
    ['refused by a road with too many calls under way', [kRoadBusy, kRoadBusy, kRoadBusy, null], 4],
    ['answered with the supervisor\'s own error', ['Service d\'audit indisponible (superviseur arrêté ou build obsolète).'], 1],
  ])('%s: made again until answered', async (_, outcomes, calls) => {
    const seen = { 0: 0, 1: 0 };
    const audit = (a) => {
      const outcome = outcomes[Math.min(seen[a.event]++, outcomes.length - 1)];
      return outcome === null ? Promise.resolve(null) : Promise.reject(outcome);
    };
    const { request, pcs, invoke, host } = setup({ invokeAnswers: { audit_session_event: audit } });
    request({ hostId: 'tech-1', viewerId: 'v1' });
    await settle();
    pcs[0].goTo('connected');
    await settle();
    pcs[0].goTo('failed');
    await settle();
    await vi.advanceTimersByTimeAsync(5000);
    const reasons = invoke.of('audit_session_event').map((a) => a.reason);
    expect(reasons.filter((r) => r === 'open')).toHaveLength(calls);
    expect(reasons.filter((r) => r === 'normal')).toHaveLength(calls);
    await host.flushPendingAudits();
    expect(host.pendingAudits.size).toBe(0);
    await vi.advanceTimersByTimeAsync(20000);
    expect(invoke.of('audit_session_event')).toHaveLength(2 * calls);
  });
});

import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { hangUpAll } from '../../../viewer/liveConnections.js';
import { ViewerSessionClient } from '../../../viewer/ViewerSessionClient.js';
import { FakeChannel, FakePeerConnection } from '../host/fakePeer.js';
import { fakeIo, recordingInvoke } from '../host/fakeSocket.js';

// The viewer's side of the peer: it makes offers and channels.
class ViewerPeer extends FakePeerConnection {
  constructor(config) {
    super(config);
    this.channels = [];
    this.offers = 0;
  }
  createDataChannel(label, options) {
    const c = new FakeChannel(label);
    c.options = options;
    this.channels.push(c);
    return c;
  }
  addTransceiver(kind, init) {
    this.calls.push(['addTransceiver', kind, init]);
    return { setCodecPreferences: (codecs) => this.calls.push(['setCodecPreferences', codecs]) };
  }
  async createOffer() {
    this.offers += 1;
    return { type: 'offer', sdp: `v=0\r\na=candidate:1 1 udp 1 127.0.0.1 9 typ host\r\no=offer-${this.offers}\r\n` };
  }
  channel(label) {
    return this.channels.find((c) => c.label === label);
  }
}

let io;
let peers;
let invoke;
let callbacks;
let now;

function makeClient(extra = {}) {
  callbacks = { states: [], hid: [] };
  const client = new ViewerSessionClient('v-123456789-111', [], 'http://127.0.0.1:1', {
    io,
    createPeer: (config) => {
      const p = new ViewerPeer(config);
      peers.push(p);
      return p;
    },
    invoke,
    now: () => now,
    storage: { getItem: () => null },
    setTimeout, clearTimeout, setInterval, clearInterval,
    callbacks: {
      onState: (s, id) => callbacks.states.push([s, id]),
      onHidMessage: (type, m) => callbacks.hid.push([type, m]),
      onRefused: (r) => callbacks.states.push(['refused', r]),
    },
    ...extra,
  });
  return client;
}

async function connected(client) {
  const done = client.connect('http://127.0.0.1:2', 'tech-token');
  await Promise.resolve();
  await Promise.resolve();
  io.sockets[0].serverConnect();
  await done;
  return io.sockets[0];
}

const flush = () => vi.advanceTimersByTimeAsync(0);

beforeEach(() => {
  vi.useFakeTimers();
  vi.spyOn(console, 'warn').mockImplementation(() => {});
  io = fakeIo();
  peers = [];
  invoke = recordingInvoke();
  now = 1_000_000;
});
afterEach(() => {
  hangUpAll();
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe('viewer connection client', () => {
  test('registers as a linux client on /signaling over WebSocket and pings every 20 s', async () => {
    const socket = await connected(makeClient());
    expect(socket.url).toBe('http://127.0.0.1:2/signaling');
    expect(socket.options).toEqual({ transports: ['websocket'], auth: { token: 'tech-token' } });
    expect(socket.sent('client:register')).toEqual([['client:register', { clientId: 'v-123456789-111', platform: 'linux' }]]);
    await vi.advanceTimersByTimeAsync(40000);
    expect(socket.sent('ping').length).toBe(2);
  });

  test('a request opens eight channels and two transceivers and sends the guest token', async () => {
    const client = makeClient();
    const socket = await connected(client);
    await client.requestConnection('111', 'g-tok', 'guest', false);
    const peer = peers[0];
    expect(peer.configuration.iceCandidatePoolSize).toBe(10);
    expect(peer.channels.map((c) => c.label)).toEqual(['hid', 'audio', 'video', 'file', 'clip', 'term', 'procs', 'annot']);
    expect(peer.channel('video').options).toEqual({ ordered: false, maxRetransmits: 0 });
    expect(peer.callsOf('addTransceiver')).toEqual([['video', { direction: 'recvonly' }], ['audio', { direction: 'sendonly' }]]);
    const [[, request]] = socket.sent('connection:request');
    expect(request).toMatchObject({ hostId: 'v-123456789-111', clientId: '111', mode: 'control', guestToken: 'g-tok', offerRefresh: true });
    expect(request.unattendedToken).toBeUndefined();
    expect(request.toolsOnly).toBeUndefined();
    expect(callbacks.states[0]).toEqual(['connecting', '111']);
  });

  test('the answer, held candidates, connected state and host_version', async () => {
    const client = makeClient();
    const socket = await connected(client);
    await client.requestConnection('111', null, 'unattended', false);
    const peer = peers[0];
    socket.fire('ice:candidate', { candidate: { candidate: 'c1' } });
    socket.fire('sdp:answer', { sdp: 'v=0\r\nanswer' });
    await flush();
    expect(peer.callsOf('addIceCandidate')).toEqual([[{ candidate: 'c1' }]]);
    peer.goTo('connected');
    expect(callbacks.states.at(-1)).toEqual(['connected', '111']);
    peer.channel('hid').open();
    expect(peer.channel('hid').messages()).toEqual([{ type: 'list_displays' }]);
    peer.channel('hid').receive({ type: 'host_version', version: '1.72.159' });
    peer.channel('hid').receive({ type: 'host_version', version: 'not a version' });
    expect(callbacks.hid.map(([, m]) => m.version)).toEqual(['1.72.159', null]);
  });

  test('a pending approval holds back local candidates until approved', async () => {
    const client = makeClient();
    const socket = await connected(client);
    await client.requestConnection('111', null);
    socket.fire('connection:sent', { status: 'pending_approval', requestId: 'r1' });
    peers[0].onicecandidate({ candidate: { candidate: 'l1' } });
    expect(socket.sent('ice:candidate')).toEqual([]);
    socket.fire('connection:approved-by-admin', { requestId: 'r1' });
    expect(socket.sent('ice:candidate')).toEqual([['ice:candidate', { candidate: { candidate: 'l1' }, targetId: '111' }]]);
  });

  test('offer refresh sends the offer stripped of candidates for the pending request only', async () => {
    const client = makeClient();
    const socket = await connected(client);
    await client.requestConnection('111', null);
    socket.fire('connection:sent', { status: 'pending_approval', requestId: 'r1' });
    socket.fire('connection:offer-refresh', { requestId: 'other' });
    await flush();
    expect(socket.sent('connection:offer-refreshed')).toEqual([]);
    socket.fire('connection:offer-refresh', { requestId: 'r1' });
    await flush();
    const [[, refreshed]] = socket.sent('connection:offer-refreshed');
    expect(refreshed.requestId).toBe('r1');
    expect(refreshed.sdp).not.toContain('a=candidate');
  });

  test('an offer refresh longer than 8192 characters is not sent', async () => {
    const client = makeClient();
    const socket = await connected(client);
    await client.requestConnection('111', null);
    peers[0].createOffer = async () => ({ type: 'offer', sdp: `v=0\r\n${'a=x\r\n'.repeat(2000)}` });
    socket.fire('connection:sent', { status: 'pending_approval', requestId: 'r1' });
    socket.fire('connection:offer-refresh', { requestId: 'r1' });
    await flush();
    expect(socket.sent('connection:offer-refreshed')).toEqual([]);
    expect(invoke.logs().some((l) => l.startsWith('[approbation] '))).toBe(true);
  });

  test('connection:request is answered only for the device asked for', async () => {
    const client = makeClient();
    const socket = await connected(client);
    client.connectWhenOnline('111', null);
    socket.fire('connection:request', { hostId: '666', sdp: 'v=0\r\n' });
    await flush();
    expect(socket.sent('connection:response')).toEqual([]);
    expect(peers).toEqual([]);
    socket.fire('connection:request', { hostId: '111', sdp: 'v=0\r\n' });
    await flush();
    expect(socket.sent('connection:response')).toEqual([['connection:response', { accepted: true, hostId: '111', clientId: 'v-123456789-111' }]]);
    expect(socket.sent('sdp:answer')[0][1].hostId).toBe('111');
  });

  test('signaling from another device is dropped', async () => {
    const client = makeClient();
    const socket = await connected(client);
    await client.requestConnection('111', null);
    socket.fire('sdp:answer', { sdp: 'v=0\r\nforeign', fromId: '666' });
    socket.fire('ice:candidate', { candidate: { candidate: 'x' }, fromId: '666' });
    await flush();
    expect(peers[0].remoteDescription).toBeNull();
    expect(peers[0].callsOf('addIceCandidate')).toEqual([]);
  });

  test('an offline device is retried every 5 s for 120 s, and 800 ms after it comes online', async () => {
    const client = makeClient();
    const socket = await connected(client);
    await client.requestConnection('111', null);
    socket.fire('connection:error', { error: 'Client not found or offline' });
    expect(socket.sent('connection:request').length).toBe(1);
    await vi.advanceTimersByTimeAsync(5000);
    expect(socket.sent('connection:request').length).toBe(2);
    socket.fire('connection:error', { error: 'Client not found or offline' });
    socket.fire('client:online', { clientId: '111' });
    await vi.advanceTimersByTimeAsync(800);
    expect(socket.sent('connection:request').length).toBe(3);
    socket.fire('connection:error', { error: 'Client not found or offline' });
    now += 121000;
    await vi.advanceTimersByTimeAsync(5000);
    expect(callbacks.states.at(-1)).toEqual(['disconnected', null]);
  });

  test.each([
    ['timeout', 'timeout'], ['auth_required', 'auth_required'], ['busy', 'declined'],
  ])('refusal %s is told as %s and fails', async (reason, told) => {
    const client = makeClient();
    const socket = await connected(client);
    await client.requestConnection('111', null);
    socket.fire('connection:refused', { reason });
    expect(callbacks.states).toContainEqual(['refused', told]);
    expect(callbacks.states.at(-1)[0]).toBe('failed');
  });

  test('session_ended_by_host prevents any later automatic reconnection', async () => {
    const client = makeClient();
    const socket = await connected(client);
    await client.requestConnection('111', null);
    peers[0].goTo('connected');
    peers[0].channel('hid').receive({ type: 'session_ended_by_host' });
    peers[0].goTo('failed');
    await vi.advanceTimersByTimeAsync(10000);
    expect(socket.sent('connection:request').length).toBe(1);
  });

  test('a hidden window suspends reconnection; showing it again attempts after 800 ms', async () => {
    const client = makeClient();
    const socket = await connected(client);
    await client.requestConnection('111', null);
    peers[0].goTo('connected');
    peers[0].goTo('failed');
    client.setWindowVisible(false);
    await vi.advanceTimersByTimeAsync(10000);
    expect(socket.sent('connection:request').length).toBe(1);
    expect(invoke.logs().some((l) => l.includes('relance automatique suspendue vers 111'))).toBe(true);
    client.setWindowVisible(true);
    await vi.advanceTimersByTimeAsync(800);
    expect(socket.sent('connection:request').length).toBe(2);
  });

  test('disconnect ends the session and leaves the registry', async () => {
    const client = makeClient();
    const socket = await connected(client);
    await client.requestConnection('111', null);
    client.disconnect();
    expect(socket.sent('session:end')).toEqual([['session:end', { peerId: '111' }]]);
    expect(socket.disconnectCalls).toBe(1);
    expect(hangUpAll()).toBe(0);
  });
});

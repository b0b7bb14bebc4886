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
    const sender = {
      track: null,
      replaceTrack: async (t) => {
        this.calls.push(['replaceTrack', t?.id ?? null]);
        sender.track = t;
      },
    };
    return { sender, setCodecPreferences: (codecs) => this.calls.push(['setCodecPreferences', codecs]) };
  }
  /** Statistics with `framesDecoded` decoded video frames and `bytesReceived` (set by the test). */
  async getStats() {
    return new Map([['v', {
      type: 'inbound-rtp', kind: 'video', framesDecoded: this.framesDecoded ?? 0, bytesReceived: this.bytesReceived ?? 0,
    }]]);
  }
  getConfiguration() {
    return this.configuration;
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

function makeClient(extra = {}, moreCallbacks = {}) {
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
      ...moreCallbacks,
    },
    ...extra,
  });
  return client;
}

async function connected(client) {
  const done = client.connect('http://127.0.0.1:2', 'tech-token');
  await Promise.resolve();
  await Promise.resolve();
  io.sockets.at(-1).serverConnect();
  await done;
  return io.sockets.at(-1);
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

  test("the device's presence: another device's news changes nothing, a new target starts unknown", async () => {
    const client = makeClient();
    const socket = await connected(client);
    await client.requestConnection('111', 'g-tok', 'guest', false);
    expect(client.deviceOnline).toBe(false);
    socket.fire('client:online', { clientId: '111' });
    socket.fire('client:offline', { clientId: '222' });
    expect(client.deviceOnline).toBe(true);
    await client.retryConnection();
    expect(client.deviceOnline).toBe(true);
    await client.requestConnection('222', 'g-tok', 'guest', false);
    expect(client.deviceOnline).toBe(false);
    socket.fire('connection:error', { error: 'Client not found or offline' });
    expect([client.deviceOnline, client.reconnecting]).toEqual([false, true]);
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

  test('after a clean-up, offers and answers from any device are dropped', async () => {
    const client = makeClient();
    const socket = await connected(client);
    await client.requestConnection('111', null);
    socket.fire('connection:refused', { reason: 'declined' });
    const made = peers.length;
    for (const fromId of ['666', '111', undefined]) {
      socket.fire('sdp:offer', { sdp: 'v=0\r\nforeign', fromId });
      socket.fire('sdp:answer', { sdp: 'v=0\r\nforeign', fromId });
    }
    await flush();
    expect(socket.sent('sdp:answer')).toEqual([]);
    expect(peers.length).toBe(made);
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

  // How each connection that ends without an outcome of its own tells the viewer why.
  test.each([
    ['the device never came online in 120 s', 'disconnected', { reason: 'unreachable' }, async (socket) => {
      socket.fire('connection:error', { error: 'Client not found or offline' });
      now += 121000;
      await vi.advanceTimersByTimeAsync(5000);
    }],
    ['the device left before answering', 'disconnected', { reason: 'unreachable' }, async (socket) => {
      socket.fire('client:offline', { clientId: '111' });
    }],
    ['the device reported offline, then the request refused as such', 'disconnected', { reason: 'unreachable' }, async (socket) => {
      socket.fire('client:offline', { clientId: '111' });
      socket.fire('connection:error', { error: 'Client not found or offline' });
      await vi.advanceTimersByTimeAsync(30000);
    }],
    ['another error of the service', 'failed', { reason: 'service', detail: 'not_registered' }, async (socket) => {
      socket.fire('connection:error', { error: 'Client not registered', code: 'not_registered' });
    }],
    ['an error of the service without a code', 'failed', { reason: 'service', detail: 'Malformed' }, async (socket) => {
      socket.fire('connection:error', { error: 'Malformed' });
    }],
    ['no network path before any connection', 'failed', { reason: 'network' }, async () => {
      peers[0].goTo('failed');
    }],
    ['a lost connection not restored within its window', 'disconnected', { reason: 'lost' }, async (socket) => {
      peers[0].goTo('connected');
      peers[0].goTo('failed');
      socket.fire('connection:error', { error: 'Client not found or offline' });
      now += 301000;
      await vi.advanceTimersByTimeAsync(5000);
    }],
  ])('%s: %s, told why', async (_name, state, why, happen) => {
    const told = [];
    const client = makeClient({}, { onState: (s, id, reason) => told.push([s, reason]) });
    const socket = await connected(client);
    await client.requestConnection('111', null);
    await happen(socket);
    expect(told.at(-1)).toEqual([state, why]);
    expect(told.slice(0, -1).every(([, reason]) => reason === null)).toBe(true);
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

  test('audio packets play through the client; dropping the peer closes the output', async () => {
    const decoders = [];
    const contexts = [];
    class Decoder {
      constructor() {
        this.state = 'configured';
        this.chunks = [];
        decoders.push(this);
      }
      configure() {}
      decode(chunk) {
        this.chunks.push(chunk);
      }
      close() {
        this.state = 'closed';
      }
    }
    const audio = {
      AudioDecoder: Decoder,
      EncodedAudioChunk: class { constructor(init) { Object.assign(this, init); } },
      createContext: () => {
        const gain = { gain: { value: 1 }, connect: () => {} };
        const ctx = { destination: {}, createGain: () => gain, gain, closed: false, close: async () => { ctx.closed = true; } };
        contexts.push(ctx);
        return ctx;
      },
    };
    const client = makeClient({ audio });
    await connected(client);
    client.setPlaybackVolume(3);
    await client.requestConnection('111', null);
    peers[0].channel('audio').receive(new Uint8Array([1, 2]).buffer);
    expect(decoders[0].chunks.length).toBe(1);
    expect(contexts[0].gain.gain.value).toBe(1);
    client.setPlaybackVolume(0.5);
    expect(contexts[0].gain.gain.value).toBe(0.5);
    expect(invoke.logs()).toContain('[audio] 1er paquet Opus reçu (2 o) — décodeur=prêt');
    peers[0].goTo('connected');
    peers[0].goTo('failed');
    expect(decoders[0].state).toBe('closed');
    expect(contexts[0].closed).toBe(true);
  });

  test('the microphone goes on the audio sender and comes off it; a refusal reports false', async () => {
    const stopped = [];
    const track = { id: 'mic-1', stop: () => stopped.push('mic-1') };
    let allow = true;
    const getUserMedia = vi.fn(async (constraints) => {
      if (!allow) throw new Error('NotAllowedError');
      expect(constraints).toEqual({ audio: true });
      return { getAudioTracks: () => [track] };
    });
    const client = makeClient({ getUserMedia });
    await connected(client);
    expect(await client.setMicEnabled(true)).toBe(false); // no connection yet
    await client.requestConnection('111', null);
    expect(await client.setMicEnabled(true)).toBe(true);
    expect(peers[0].callsOf('replaceTrack')).toEqual([['mic-1']]);
    expect(await client.setMicEnabled(false)).toBe(true);
    expect(stopped).toEqual(['mic-1']);
    expect(peers[0].callsOf('replaceTrack')).toEqual([['mic-1'], [null]]);
    allow = false;
    expect(await client.setMicEnabled(true)).toBe(false);
  });

  test('"hid" senders send only while the channel is open', async () => {
    const client = makeClient();
    await connected(client);
    await client.requestConnection('111', null);
    const hid = peers[0].channel('hid');
    expect(client.sendChat('hello')).toBe(false);
    hid.open();
    hid.sent.length = 0;
    const cases = [
      [() => client.selectDisplay(2), { type: 'select_display', displayId: 2 }],
      [() => client.sendInput({ type: 'mousemove', x: 0.5, y: 0.25 }), { type: 'hid', x: 0.5, y: 0.25 }],
      [() => client.sendMicState(true), { type: 'mic_state', on: true }],
      [() => client.sendClipboard('copied'), { type: 'clipboard', text: 'copied' }],
      [() => client.sendChat('hello'), { type: 'chat', text: 'hello' }],
      [() => client.setTorch(true), { type: 'torch', on: true }],
      [() => client.setBlackScreen(false), { type: 'black_screen', on: false }],
      [() => client.setViewOnly(true), { type: 'view_only', on: true }],
      [() => client.setPermLevel('no_files_clipboard'), { type: 'perm_level', level: 'no_files_clipboard' }],
      [() => client.setLiveStats(true), { type: 'live_stats', on: true }],
      [() => client.setQualityHud(false), { type: 'quality_hud', on: false }],
      [() => client.setQualityManual('high'), { type: 'quality_manual', level: 'high' }],
      [() => client.sendAndroidAction('home'), { type: 'android_action', action: 'home' }],
      [() => client.reboot(true), { type: 'reboot', safeMode: true }],
      [() => client.sendUnlockIntent(), { type: 'unlock-intent' }],
      [() => client.sendUnlockCredential(null, 'pw'), { type: 'unlock-credential', username: '', password: 'pw' }],
      [() => client.sendWatermark('tech@org', true), { type: 'watermark', identity: 'tech@org', required: true }],
    ];
    for (const [send, message] of cases) {
      expect(send()).toBe(true);
      expect(hid.messages().at(-1)).toEqual(message);
    }
    expect(client.setPermLevel('everything')).toBe(false);
    hid.failSend = true;
    expect(client.sendChat('lost')).toBe(false);
  });

  test('result requests resolve with their answer and fail when the connection ends', async () => {
    let n = 0;
    const client = makeClient({ randomId: () => `req-${(n += 1)}` });
    await connected(client);
    await expect(client.requestTelemetry()).rejects.toThrow('Canal indisponible pour la requête de télémétrie.');
    await expect(client.requestInventory()).rejects.toThrow("Canal indisponible pour la requête d'inventaire.");
    await client.requestConnection('111', null);
    const hid = peers[0].channel('hid');
    hid.open();
    const telemetry = client.requestTelemetry();
    const inventory = client.requestInventory();
    const script = client.runApprovedScript('bash', 'uptime');
    const install = client.installApp({ source: 'apt', packageId: 'vlc', sha256: '', mode: 'silent' });
    expect(hid.messages().slice(1)).toEqual([
      { type: 'collect_telemetry', requestId: 'tele-2' },
      { type: 'collect_inventory', requestId: 'inv-2' },
      { type: 'run_approved_script', requestId: 'req-1', shell: 'bash', script: 'uptime' },
      { type: 'install_app', requestId: 'req-2', source: 'apt', packageId: 'vlc', sha256: '', mode: 'silent' },
    ]);
    hid.receive({ type: 'inventory_report', requestId: 'tele-2', data: 'wrong type' });
    hid.receive({ type: 'telemetry_result', requestId: 'tele-2', telemetry: 'cpu 3%' });
    await expect(telemetry).resolves.toMatchObject({ telemetry: 'cpu 3%' });
    client.retryConnection();
    await expect(inventory).rejects.toThrow('Session WebRTC interrompue.');
    await expect(script).rejects.toThrow('Session WebRTC interrompue.');
    await expect(install).rejects.toThrow('Session WebRTC interrompue.');
  });

  test('messages on "hid" reach the viewer with their fields checked; unknown ones and bad JSON do not', async () => {
    const client = makeClient();
    await connected(client);
    await client.requestConnection('111', null);
    const hid = peers[0].channel('hid');
    const snapshot = { type: 'quality_snapshot', bitrateTierIndex: 1, bitrateKbps: 8000, fpsTierIndex: 0, fpsCap: 0, manual: false, manualLevel: 'auto' };
    const cases = [
      [{ type: 'host_info', platform: 'linux' }, { type: 'host_info', platform: 'windows' }],
      [{ type: 'host_info', platform: 'android' }, { type: 'host_info', platform: 'android' }],
      [{ type: 'jit_warning' }, { type: 'jit_warning', remainingMs: 30000, allocatedMinutes: 0 }],
      [{ type: 'jit_warning', remainingMs: 5000, allocatedMinutes: 15 }, { type: 'jit_warning', remainingMs: 5000, allocatedMinutes: 15 }],
      [{ type: 'watermark', identity: 'a@b', required: false }, { type: 'watermark', identity: null, required: false }],
      [{ type: 'watermark', identity: 'a@b', required: true }, { type: 'watermark', identity: 'a@b', required: true }],
      [{ type: 'approve_uac_result', ok: false, reason: 'prompt_hidden' }, { type: 'approve_uac_result', ok: false, reason: 'prompt_hidden' }],
      [{ type: 'approve_uac_result', ok: false, reason: 'secret detail' }, { type: 'approve_uac_result', ok: false, reason: null }],
      [snapshot, snapshot],
      [{ ...snapshot, fpsCap: '30' }, undefined],
      [{ type: 'displays', list: [{ id: 0 }], currentId: 0 }, { type: 'displays', list: [{ id: 0 }], currentId: 0 }],
      [{ type: 'made_up' }, undefined],
    ];
    for (const [sent, handed] of cases) {
      callbacks.hid.length = 0;
      hid.receive(sent);
      expect(callbacks.hid).toEqual(handed === undefined ? [] : [[sent.type, handed]]);
    }
    callbacks.hid.length = 0;
    hid.receive('{not json');
    expect(callbacks.hid).toEqual([]);
  });

  test('capture:reauth reaches the viewer for the current device only', async () => {
    const seen = [];
    const client = makeClient({}, { onCaptureReauth: (pending, reason) => seen.push([pending, reason]) });
    const socket = await connected(client);
    await client.requestConnection('111', null);
    socket.fire('capture:reauth', { clientId: '666', pending: true, reason: 'x' });
    socket.fire('capture:reauth', { clientId: '111', pending: true, reason: 'session_changed' });
    socket.fire('capture:reauth', { clientId: '111', pending: false });
    expect(seen).toEqual([[true, 'session_changed'], [false, null]]);
  });

  test('TURN credentials are renewed every 20 minutes on the live connection; a failure keeps the list', async () => {
    const answers = [
      { ok: true, json: async () => ({ urls: 'turn:127.0.0.1:3478', username: 'u', credential: 'c' }) },
      { ok: false, status: 503 },
    ];
    const fetchCalls = [];
    const fetchImpl = async (url, init) => {
      fetchCalls.push([url, init]);
      return answers.shift();
    };
    const stun = [{ urls: ['stun:127.0.0.1:47801'] }];
    const client = makeClient({ fetch: fetchImpl, defaultIceServers: stun, guard: { accessToken: async () => 'fresh' } });
    await connected(client);
    await client.requestConnection('111', null);
    await vi.advanceTimersByTimeAsync(20 * 60 * 1000);
    expect(fetchCalls).toEqual([['http://127.0.0.1:1/turn/config', { method: 'POST', headers: { Authorization: 'Bearer fresh' } }]]);
    const renewed = [...stun, { urls: 'turn:127.0.0.1:3478', username: 'u', credential: 'c' }];
    expect(peers[0].configuration.iceServers).toEqual(renewed);
    await vi.advanceTimersByTimeAsync(20 * 60 * 1000);
    expect(fetchCalls.length).toBe(2);
    expect(peers[0].configuration.iceServers).toEqual(renewed);
    client.disconnect();
    await vi.advanceTimersByTimeAsync(20 * 60 * 1000);
    expect(fetchCalls.length).toBe(2);
  });
});

describe('frame watchdog', () => {
  const video = { onFrame: () => {}, onVideoGivenUp: () => callbacks.states.push(['given-up']) };

  // A client whose request was answered; `frames` is what the statistics report.
  async function answered() {
    const client = makeClient({ now: () => Date.now() }, video);
    const socket = await connected(client);
    await client.requestConnection('111', null);
    socket.fire('sdp:answer', { sdp: 'v=0\r\nanswer' });
    await flush();
    return { client, socket };
  }
  const watchdogLogs = () => invoke.logs().filter((l) => l.startsWith('[attempt-watchdog]'));

  test('three connected attempts without a frame: two relaunches, then the client gives up', async () => {
    const { socket } = await answered();
    peers.at(-1).goTo('connected');
    for (let attempt = 2; attempt <= 3; attempt += 1) {
      await vi.advanceTimersByTimeAsync(6000 + 800); // no frame by 6 s, the next attempt 800 ms later
      expect(socket.sent('connection:request').length).toBe(attempt);
      socket.fire('sdp:answer', { sdp: 'v=0\r\nanswer' });
      await flush();
      peers.at(-1).goTo('connected');
    }
    await vi.advanceTimersByTimeAsync(6000);
    const relaunch = '[attempt-watchdog] flux sans progression (state=connected, framesDecoded=0, eu_frames=false) → relance vers 111';
    expect(watchdogLogs()).toEqual([
      relaunch, relaunch, relaunch,
      '[attempt-watchdog] 3 tentatives connectées sans aucune frame vers 111 → abandon (écran verrouillé sans pré-login ? affichage indisponible ?)',
    ]);
    expect(callbacks.states).toContainEqual(['given-up']);
    expect(callbacks.states.at(-1)).toEqual(['failed', '111']);
    await vi.advanceTimersByTimeAsync(30000);
    expect(socket.sent('connection:request').length).toBe(3);
  });

  // Before the first decoded frame: what arrives on the way (ms since the answer), until when the
  // attempt is kept and by when it is given up and asked again. The watchdog looks every 1500 ms.
  const screenFrame = () => {
    const bytes = new Uint8Array(16);
    new DataView(bytes.buffer).setUint32(4, 640, true);
    new DataView(bytes.buffer).setUint32(8, 360, true);
    return bytes.buffer;
  };
  const every = (ms, from, to, what) => Array.from({ length: Math.floor((to - from) / ms) + 1 }, (_, i) => [from + i * ms, what]);
  test.each([
    ['connected, nothing arrives', [[0, 'connect']], 4500, 7500],
    ["still connecting, though the device sent its screen size", [[2000, 'screen_info']], 4500, 7500],
    ['connected late, then nothing', [[5000, 'connect']], 10500, 12500],
    ['connected, the device drew its picture', [[0, 'connect'], [3000, 'screen_info']], 17500, 21000],
    ['connected, a frame on the "video" channel', [[0, 'connect'], [3000, 'video frame']], 17500, 21000],
    ['connected, video bytes arriving, then none', [[0, 'connect'], ...every(1000, 1000, 10000, 'bytes')], 25000, 27000],
    ['connected, video bytes arriving that never make a frame', [[0, 'connect'], ...every(1000, 1000, 60000, 'bytes')], 43500, 46500],
  ])('first frame: %s', async (_, events, keptUntil, droppedBy) => {
    const { socket } = await answered();
    const peer = peers.at(-1);
    const act = {
      connect: () => peer.goTo('connected'),
      screen_info: () => peer.channel('hid').receive({ type: 'screen_info', width: 640, height: 360 }),
      'video frame': () => peer.channel('video').receive(screenFrame()),
      bytes: () => {
        peer.bytesReceived = (peer.bytesReceived ?? 0) + 1200;
      },
    };
    let droppedAt = null;
    for (let t = 0; t <= droppedBy && droppedAt === null; t += 500) {
      for (const [at, what] of events) if (at > t - 500 && at <= t) act[what]();
      await vi.advanceTimersByTimeAsync(500);
      if (socket.sent('connection:request').length > 1 || watchdogLogs().length > 0) droppedAt = t + 500;
    }
    expect(droppedAt).not.toBeNull();
    expect(droppedAt).toBeGreaterThan(keptUntil);
    expect(watchdogLogs()[0]).toMatch(/^\[attempt-watchdog\] flux sans progression \(state=\w+, framesDecoded=0, eu_frames=false\)/);
  });

  test('frames that flowed and stopped on a live connection only restart the timer; on a lost one they relaunch', async () => {
    const { socket } = await answered();
    const peer = peers[0];
    peer.goTo('connected');
    peer.framesDecoded = 30;
    await vi.advanceTimersByTimeAsync(1500);
    await vi.advanceTimersByTimeAsync(15000);
    expect(watchdogLogs()).toEqual([]);
    peer.connectionState = 'connecting';
    await vi.advanceTimersByTimeAsync(4500);
    expect(watchdogLogs()).toEqual(['[attempt-watchdog] flux sans progression (state=connecting, framesDecoded=30, eu_frames=true) → relance vers 111']);
    await vi.advanceTimersByTimeAsync(800);
    expect(socket.sent('connection:request').length).toBe(2);
  });

  test('silent during a pending approval, before the answer, in tools-only mode and without a video consumer', async () => {
    const client = makeClient({ now: () => Date.now() }, video);
    const socket = await connected(client);
    await client.requestConnection('111', null);
    await vi.advanceTimersByTimeAsync(20000); // no answer yet
    socket.fire('connection:sent', { status: 'pending_approval', requestId: 'r1' });
    socket.fire('sdp:answer', { sdp: 'v=0\r\nanswer' });
    await vi.advanceTimersByTimeAsync(20000);
    expect(watchdogLogs()).toEqual([]);
    socket.fire('connection:approved-by-admin', { requestId: 'r1' });
    await vi.advanceTimersByTimeAsync(7500);
    expect(watchdogLogs().length).toBe(1);
    client.disconnect();

    for (const [extraCallbacks, toolsOnly] of [[video, true], [{}, false]]) {
      const quiet = makeClient({ now: () => Date.now() }, extraCallbacks);
      const s = await connected(quiet);
      await quiet.requestConnection('222', null, 'unattended', toolsOnly);
      s.fire('sdp:answer', { sdp: 'v=0\r\nanswer' });
      await vi.advanceTimersByTimeAsync(30000);
      expect(watchdogLogs().length).toBe(1);
      quiet.disconnect();
    }
  });

  test('a late answer leaves the picture the whole first-frame wait from the answer on', async () => {
    const client = makeClient({ now: () => Date.now() }, video);
    const socket = await connected(client);
    await client.requestConnection('111', null);
    await vi.advanceTimersByTimeAsync(5000);
    socket.fire('sdp:answer', { sdp: 'v=0\r\nanswer' });
    await flush();
    peers.at(-1).goTo('connected');
    await vi.advanceTimersByTimeAsync(4500);
    expect(watchdogLogs()).toEqual([]);
    await vi.advanceTimersByTimeAsync(3000);
    expect(watchdogLogs().length).toBe(1);
  });

  test('a hidden window suspends the watchdog instead of relaunching', async () => {
    const { client, socket } = await answered();
    client.setWindowVisible(false);
    await vi.advanceTimersByTimeAsync(7500);
    expect(watchdogLogs()).toEqual(['[attempt-watchdog] fenêtre de session non visible → relance automatique suspendue vers 111 (flux sans progression)']);
    expect(socket.sent('connection:request').length).toBe(1);
  });
});

describe('the file channel in the client', () => {
  const partial = {
    id: 'ft_p', filename: 'big.bin', path: '/home/t/Downloads/big.bin.x.tlppart', bytes: 10, total: 100, remotePath: '/srv/big.bin', destDir: '/home/t/Downloads',
  };

  test('frames asked for while "file" connects leave when it opens; a waiting download retries toward the same host', async () => {
    const client = makeClient();
    await connected(client);
    await client.requestConnection('111', 'g-tok', 'guest', false);
    const file = peers[0].channel('file');
    client.files.keeper.rememberPartial(partial);
    expect(client.files.resumeState).toMatchObject({ peerId: '111', attempts: 0 });
    client.files.listRemote('').catch(() => {});
    expect(file.sent).toEqual([]);
    file.open();
    expect(file.messages().map((m) => m.t)).toEqual(['ls', 'get']);
    expect(file.messages()[1]).toMatchObject({ id: 'ft_p', path: '/srv/big.bin', offset: 10 });
    expect(client.files.resumeState).toMatchObject({ attempts: 1, activeId: 'ft_p' });
  });

  test('the closed channel disposes its engine; disconnecting forgets the waiting retry and discards its partial', async () => {
    const client = makeClient();
    await connected(client);
    await client.requestConnection('111', 'g-tok', 'guest', false);
    peers[0].channel('file').open();
    expect(client.files.ready).toBe(true);
    client.files.keeper.rememberPartial(partial);
    client.disconnect();
    expect(client.files.engine).toBe(null);
    await flush();
    expect(client.files.resumeState).toBe(null);
    expect(invoke.of('ft_discard_partial')).toEqual([{ path: partial.path }]);
  });

  test('the other tool channels reach the panels that listen to them', async () => {
    const client = makeClient();
    await connected(client);
    await client.requestConnection('111', 'g-tok', 'guest', false);
    const heard = [];
    client.hub.subscribe('term', { onOpen: () => heard.push('open'), onMessage: (d) => heard.push(d), onClose: () => heard.push('close') });
    const term = peers[0].channel('term');
    term.open();
    expect(client.hub.send('term', '{"t":"close"}')).toBe(true);
    term.receive('{"t":"exit","code":0}');
    client.disconnect();
    expect(heard).toEqual(['open', '{"t":"exit","code":0}', 'close']);
    expect(client.hub.send('term', 'x')).toBe(false);
  });
});

test('a restricted posture from the host restricts the local side of file transfers', async () => {
  const client = makeClient();
  await connected(client);
  await client.requestConnection('111', null);
  const hid = peers[0].channel('hid');
  hid.open();
  const cases = [[{ viewOnly: true, permLevel: 'full' }, true], [{ viewOnly: false, permLevel: 'no_files_clipboard' }, true], [{ viewOnly: false, permLevel: 'full' }, false]];
  for (const [posture, restricted] of cases) {
    hid.receive({ type: 'posture_state', ...posture });
    expect(client.files.localFilesRestricted).toBe(restricted);
  }
});

import { describe, expect, test, vi } from 'vitest';
import { useQuietFakeTimers } from '../../support/quietFakeTimers.js';
import { ViewerPeer } from '../../../host/ViewerPeer.js';
import { FakePeerConnection, recordingHandlers } from './fakePeer.js';

const offer = [
  'v=0',
  'm=video 9 UDP/TLS/RTP/SAVPF 96 97 98 100',
  'a=rtpmap:96 VP8/90000',
  'a=rtpmap:97 rtx/90000',
  'a=rtpmap:98 VP9/90000',
  'a=rtpmap:100 H264/90000',
  'a=fmtp:100 packetization-mode=1;profile-level-id=42e01f',
  '',
].join('\r\n');

function makePeer({ handlers = recordingHandlers(), toolsOnly = false, posture = null, channelHandlers = {}, capabilities = null, readChannel } = {}) {
  let pc;
  const peer = new ViewerPeer('v1', handlers, toolsOnly, posture, 'tech-1', {
    createPeerConnection: (configuration) => (pc = new FakePeerConnection(configuration)),
    videoCapabilities: () => capabilities,
    av1Enabled: () => false,
    channelHandlers,
    readChannel,
  });
  return { peer, pc, handlers };
}

function fakeStream() {
  const track = { kind: 'video', readyState: 'live' };
  return { track, getVideoTracks: () => [track] };
}

useQuietFakeTimers();

describe('answering the offer', () => {
  test('VP9 leads, buffered candidates follow the offer, the canvas track is sent at 12 Mb/s', async () => {
    const stream = fakeStream();
    const capabilities = [{ mimeType: 'video/VP8' }, { mimeType: 'video/rtx' }, { mimeType: 'video/VP9' }];
    const { peer, pc, handlers } = makePeer({ handlers: recordingHandlers({ localVideoStream: stream }), capabilities });
    expect(pc.configuration).toEqual({ iceServers: [], iceCandidatePoolSize: 10 });
    await peer.addIceCandidate({ candidate: 'c1' });
    await peer.addIceCandidate({ candidate: 'c2' });
    expect(pc.callsOf('addIceCandidate')).toEqual([]);

    await peer.handleOffer(offer);

    const names = pc.calls.map(([n]) => n);
    expect(names.slice(0, 3)).toEqual(['setRemoteDescription', 'addIceCandidate', 'addIceCandidate']);
    expect(pc.callsOf('setRemoteDescription')[0][0].sdp).toContain('m=video 9 UDP/TLS/RTP/SAVPF 98 96 97 100');
    expect(pc.callsOf('addIceCandidate')).toEqual([[{ candidate: 'c1' }], [{ candidate: 'c2' }]]);
    expect(pc.callsOf('addTrack')).toEqual([[stream.track, stream]]);
    const [params] = pc.callsOf('setParameters')[0];
    expect(params.encodings[0].maxBitrate).toBe(12000000);
    expect(params.degradationPreference).toBe('maintain-resolution');
    expect(pc.callsOf('setCodecPreferences')[0][0].map((c) => c.mimeType)).toEqual(['video/VP9', 'video/VP8', 'video/rtx']);
    const answer = pc.localDescription.sdp;
    expect(answer).toContain('m=video 9 UDP/TLS/RTP/SAVPF 98 96');
    expect(handlers.of('emit')).toEqual([['sdp:answer', { sdp: answer, hostId: 'v1' }]]);
    expect(handlers.of('journal').map(([t]) => t)).toEqual([
      '[jalon1] codecs offerts par le mobile (m=video): VP8, VP9, H264,   fmtp profile-level-id=42e01f',
      '[jalon1] SDP mungé → VP9 préféré (PTs 98)',
    ]);

    await peer.addIceCandidate({ candidate: 'late' });
    expect(pc.callsOf('addIceCandidate').at(-1)).toEqual([{ candidate: 'late' }]);
  });

  test('a tools-only viewer gets no track, its answer is still reordered', async () => {
    const { peer, pc } = makePeer({ handlers: recordingHandlers({ localVideoStream: fakeStream() }), toolsOnly: true });
    await peer.handleOffer(offer);
    expect(pc.callsOf('addTrack')).toEqual([]);
    expect(pc.localDescription.sdp).toContain('SAVPF 98 96');
  });

  test('an offer the connection refuses throws to the engine', async () => {
    const { peer, pc } = makePeer();
    pc.failRemote = true;
    await expect(peer.handleOffer(offer)).rejects.toThrow('bad offer');
  });

  test('setMaxFramerate 0 removes the cap', async () => {
    const { peer, pc } = makePeer({ handlers: recordingHandlers({ localVideoStream: fakeStream() }) });
    await peer.handleOffer(offer);
    await peer.setMaxFramerate(15);
    expect(pc.callsOf('setParameters').at(-1)[0].encodings[0].maxFramerate).toBe(15);
    await peer.setMaxFramerate(0);
    expect(pc.callsOf('setParameters').at(-1)[0].encodings[0]).not.toHaveProperty('maxFramerate');
  });
});

describe('the first frame', () => {
  // The sizes set after the bit rate's first setting.
  const scales = (pc) => pc.callsOf('setParameters').slice(1).map(([p]) => p.encodings[0].scaleResolutionDownBy);

  test.each([
    ['once the sender has sent a frame', (pc) => { pc.senderStats = [{ type: 'outbound-rtp', framesSent: 1 }]; }, 200, [2, 1]],
    ['after 15 s without a frame sent', () => {}, 15100, [2, 1]],
    ['not while nothing is sent yet', () => {}, 14000, [2]],
    ['not for a viewer that left', (_, peer) => peer.close(), 20000, [2]],
  ])('goes at half size; the full size follows %s', async (_, happen, ms, expected) => {
    const { peer, pc } = makePeer({ handlers: recordingHandlers({ localVideoStream: fakeStream() }) });
    await peer.handleOffer(offer);
    pc.senderStats = [{ type: 'outbound-rtp', framesSent: 0 }];
    await vi.advanceTimersByTimeAsync(500);
    happen(pc, peer);
    await vi.advanceTimersByTimeAsync(ms);
    expect(scales(pc)).toEqual(expected);
    expect(pc.callsOf('setParameters').at(-1)[0].encodings[0].maxBitrate).toBe(12000000);
  });

  test('a setting made meanwhile keeps the reduced size until the frame is sent', async () => {
    const { peer, pc } = makePeer({ handlers: recordingHandlers({ localVideoStream: fakeStream() }) });
    await peer.handleOffer(offer);
    await peer.setMaxFramerate(15);
    expect(scales(pc).at(-1)).toBe(2);
    pc.senderStats = [{ type: 'outbound-rtp', framesSent: 3 }];
    await vi.advanceTimersByTimeAsync(100);
    expect(pc.callsOf('setParameters').at(-1)[0].encodings[0]).toMatchObject({ scaleResolutionDownBy: 1, maxFramerate: 15 });
  });
});

describe('connection states', () => {
  test('back within the 15 s grace keeps the peer and does not report "connected" twice', async () => {
    const { pc, handlers } = makePeer();
    pc.goTo('connected');
    pc.goTo('disconnected');
    await vi.advanceTimersByTimeAsync(14999);
    pc.goTo('connected');
    await vi.advanceTimersByTimeAsync(60000);
    expect(handlers.of('onConnected')).toEqual([['v1']]);
    expect(handlers.of('onClosed')).toEqual([]);
  });

  test('still disconnected after 15 s closes the peer', async () => {
    const { peer, pc, handlers } = makePeer();
    pc.goTo('connected');
    pc.goTo('disconnected');
    await vi.advanceTimersByTimeAsync(15000);
    expect(peer.closed).toBe(true);
    expect(handlers.calls.slice(-2)).toEqual([['onRemoteAudio', 'v1', null], ['onClosed', 'v1']]);
  });

  test.each(['failed', 'closed'])('"%s" closes at once, only once', (state) => {
    const { pc, handlers } = makePeer();
    pc.goTo(state);
    pc.goTo(state);
    expect(handlers.of('onClosed')).toEqual([['v1']]);
  });

  test('local candidates go to the viewer', () => {
    const { pc, handlers } = makePeer();
    pc.onicecandidate({ candidate: { toJSON: () => ({ candidate: 'x', sdpMid: '0' }) } });
    pc.onicecandidate({ candidate: null });
    expect(handlers.of('emit')).toEqual([['ice:candidate', { candidate: { candidate: 'x', sdpMid: '0' }, targetId: 'v1' }]]);
  });
});

describe('the "hid" channel', () => {
  test('replay on open, in order, with everything known', () => {
    // As the engine keeps them: in the order they were last sent, not the replay's.
    const replay = new Map([
      ['black_screen', { on: false, error: 'denied' }],
      ['displays', { list: [{ id: 0 }], currentId: 0 }],
      ['text_focus', { focused: false }],
      ['input_secure', { active: true }],
      ['secure_active', { active: false }],
      ['screen_info', { width: 1920, height: 1080 }],
    ]);
    const handlers = recordingHandlers({ replayState: () => replay, autoAccept: () => true, autoLogin: () => false });
    const { pc } = makePeer({ handlers });
    const hid = pc.openChannel('hid');
    hid.open();
    expect(hid.messages()).toEqual([
      { type: 'host_version', version: '1.72.159' },
      { type: 'screen_info', width: 1920, height: 1080 },
      { type: 'secure_active', active: false },
      { type: 'input_secure', active: true },
      { type: 'text_focus', focused: false },
      { type: 'displays', list: [{ id: 0 }], currentId: 0 },
      { type: 'black_screen', on: false, error: 'denied' },
      { type: 'posture_state', viewOnly: false, permLevel: 'full' },
      { type: 'reboot_capable', capable: true },
      { type: 'host_auto_login', enabled: false },
    ]);
  });

  test('replay before any capture: version, posture, reboot capability', () => {
    const { pc } = makePeer({ posture: { viewOnly: true, permLevel: 'no_files_clipboard' } });
    const hid = pc.openChannel('hid');
    hid.open();
    expect(hid.messages()).toEqual([
      { type: 'host_version', version: '1.72.159' },
      { type: 'posture_state', viewOnly: true, permLevel: 'no_files_clipboard' },
      { type: 'reboot_capable', capable: false },
    ]);
  });

  const input = { type: 'hid', kind: 'key_down', key: 'a', keyCode: 65 };
  test.each([
    ['input', {}, input, [['onHid', 'v1', 'hid', input]]],
    ['input while view-only', { viewOnly: true }, input, []],
    ['chat while view-only', { viewOnly: true }, { type: 'chat', text: 'bonjour' }, [['onHid', 'v1', 'chat', { text: 'bonjour' }]]],
    ['chat without text', {}, { type: 'chat' }, []],
    ['chat after the grant ended', { revoked: true }, { type: 'chat', text: 'x' }, []],
    ['posture after the grant ended', { revoked: true }, { type: 'view_only', on: true }, []],
    ['watermark while view-only', { viewOnly: true }, { type: 'watermark', required: true, identity: 'ana@x' },
      [['onHid', 'v1', 'watermark', { identity: 'ana@x' }]]],
    ['clipboard', {}, { type: 'clipboard', text: 't' }, [['onHid', 'v1', 'clipboard', { text: 't' }]]],
    ['clipboard at no_files_clipboard', { permLevel: 'no_files_clipboard' }, { type: 'clipboard', text: 't' }, []],
    ['black screen while view-only', { viewOnly: true }, { type: 'black_screen', on: true }, []],
    ['a host message sent back', {}, { type: 'screen_info', width: 1, height: 1 }, []],
    ['unknown type', {}, { type: 'teleport' }, []],
    ['mic', {}, { type: 'mic_state', on: true }, [['onHid', 'v1', 'mic_state', { on: true }]]],
    ['manual quality while view-only', { viewOnly: true }, { type: 'quality_manual', level: 'low' },
      [['onHid', 'v1', 'quality_manual', { level: 'low' }]]],
  ])('%s', (_, { viewOnly = false, permLevel = 'full', revoked = false }, message, want) => {
    const { peer, pc, handlers } = makePeer({ posture: { viewOnly, permLevel } });
    peer.jitRevoked = revoked;
    const hid = pc.openChannel('hid');
    hid.open();
    handlers.calls.length = 0;
    hid.receive(message);
    expect(handlers.calls.filter(([n]) => n.startsWith('on'))).toEqual(want);
  });

  test('unparsable text is logged and dropped; the channel stays', () => {
    const { pc, handlers } = makePeer();
    const hid = pc.openChannel('hid');
    hid.open();
    hid.receive('{not json');
    hid.receive('null');
    expect(console.warn).toHaveBeenCalledWith('[MVHost] HID message parse error');
    expect(hid.readyState).toBe('open');
    expect(handlers.of('onClosed')).toEqual([]);
  });

  test('view-only on, then off: posture answers, keys released once when leaving, logs', async () => {
    const { pc, handlers } = makePeer();
    const hid = pc.openChannel('hid');
    hid.open();
    hid.sent.length = 0;
    hid.receive({ type: 'view_only', on: true });
    hid.receive({ type: 'view_only', on: true });
    hid.receive({ type: 'view_only', on: false });
    await vi.advanceTimersByTimeAsync(0);
    expect(handlers.of('invoke')).toEqual([['release_all_keys', {}]]);
    expect(hid.messages().map((m) => m.viewOnly)).toEqual([true, true, false]);
    expect(handlers.of('journal').map(([t]) => t)).toEqual([
      '[view_only] viewer=v1 ON (observation seule)',
      '[view_only] viewer=v1 ON (observation seule)',
      '[view_only] viewer=v1 OFF (contrôle)',
    ]);
  });

  test('the viewer closing "hid" ends the peer', async () => {
    const { pc, handlers } = makePeer();
    const hid = pc.openChannel('hid');
    hid.open();
    hid.close();
    await vi.advanceTimersByTimeAsync(0);
    expect(console.log).toHaveBeenCalledWith('[MVHost] canal hid fermé par le viewer v1 → fin de session');
    expect(handlers.of('onClosed')).toEqual([['v1']]);
    expect(pc.callsOf('close')).toHaveLength(1);
  });

  test('the connection closes once the channels read elsewhere have sent what they hold', async () => {
    // Each read channel says when it is closed; the connection waits for the last of them.
    const settle = {};
    const readChannel = (channel) =>
      Object.assign(channel, { closed: new Promise((resolve) => (settle[channel.label] = resolve)) });
    const { peer, pc } = makePeer({ readChannel });
    for (const label of ['hid', 'clip']) pc.openChannel(label).open();
    peer.close();
    await vi.advanceTimersByTimeAsync(0);
    expect(pc.callsOf('close')).toEqual([]);
    settle.hid();
    await vi.advanceTimersByTimeAsync(0);
    expect(pc.callsOf('close')).toEqual([]);
    settle.clip();
    await vi.advanceTimersByTimeAsync(0);
    expect(pc.callsOf('close')).toHaveLength(1);
  });

  test('send reports whether the message went out; files and clipboard wait while blocked', () => {
    const { peer, pc } = makePeer();
    expect(peer.send('chat', { text: 'x' })).toBe(false);
    const hid = pc.openChannel('hid');
    hid.open();
    hid.sent.length = 0;
    expect(peer.send('chat', { text: 'x' })).toBe(true);
    peer.setPermLevel('no_files_clipboard');
    expect(peer.send('clipboard', { text: 'secret' })).toBe(false);
    expect(hid.messages()).toEqual([{ type: 'chat', text: 'x' }]);
    hid.failSend = true;
    expect(peer.send('chat', { text: 'x' })).toBe(false);
    expect(console.warn).not.toHaveBeenCalled();
    expect(peer.send('jit_expired', { allocatedMinutes: 3 })).toBe(false);
    expect(console.warn).toHaveBeenCalledWith('[MVHost] jit_expired send error:', expect.any(Error));
  });

  test.each(['collect_telemetry', 'teleport'])('sending "%s", no message of the host, is a fault of the page', (type) => {
    const { peer } = makePeer();
    expect(() => peer.send(type, {})).toThrow(`"${type}" n'est pas un message de l'hôte sur "hid"`);
  });
});

describe('channels of other features', () => {
  test.each([
    ['view-only', { viewOnly: true }, false, 'Observation seule : terminal refusé par l’hôte.'],
    ['restricted', { permLevel: 'no_files_clipboard' }, false, 'Niveau « sans fichiers/presse-papier » : terminal refusé par l’hôte.'],
    ['grant ended, also view-only', { viewOnly: true }, true, 'Temps alloué écoulé : terminal refusé par l’hôte.'],
  ])('"term" open refused: %s; only "close" reaches the handler', (_, posture, revoked, msg) => {
    const got = [];
    const term = () => ({ onString: (t) => got.push(JSON.parse(t).t), dispose() {} });
    const { peer, pc } = makePeer({ posture: { viewOnly: false, permLevel: 'full', ...posture }, channelHandlers: { term } });
    peer.jitRevoked = revoked;
    const channel = pc.openChannel('term');
    channel.open();
    channel.receive({ t: 'open', id: 't1' });
    channel.receive({ t: 'input', id: 't1' });
    channel.receive({ t: 'close', id: 't1' });
    expect(channel.messages()).toEqual([{ t: 'error', msg }]);
    expect(got).toEqual(['close']);
  });

  test.each([
    ['the viewer closes the channel', ({ channel }) => channel.close()],
    ['the host ends the peer', ({ peer }) => peer.close()],
  ])('"file" closed (%s): its handler ends the transfer with the session reason', async (_, end) => {
    const disposed = [];
    const file = () => ({ onString() {}, onBinary() {}, dispose: (reason) => disposed.push(reason) });
    const { peer, pc } = makePeer({ channelHandlers: { file } });
    const channel = pc.openChannel('file');
    channel.open();
    end({ peer, channel });
    await vi.advanceTimersByTimeAsync(0);
    expect(disposed).toEqual(['Session fermée pendant un transfert']);
  });

  test('each "file" channel keeps its own engine: a late frame or close of the old one spares the new', async () => {
    const got = [];
    let n = 0;
    const file = () => {
      n += 1;
      const name = `engine${n}`;
      return { onString: (t) => got.push([name, t]), onBinary() {}, dispose: () => got.push([name, 'dispose']) };
    };
    const { pc } = makePeer({ channelHandlers: { file } });
    const old = pc.openChannel('file');
    const fresh = pc.openChannel('file');
    old.receive('late');
    fresh.receive('new');
    old.close();
    await vi.advanceTimersByTimeAsync(0);
    expect(got).toEqual([['engine1', 'late'], ['engine2', 'new'], ['engine1', 'dispose']]);
  });

  test('"file" and "clip" messages are held back while restricted; binary type is arraybuffer', () => {
    const got = [];
    const file = () => ({ onString: (t) => got.push(['file', t]), onBinary: () => got.push(['file', 'bytes']), dispose() {} });
    const clip = () => ({ onString: (t) => got.push(['clip', t]), onBinary: () => got.push(['clip', 'bytes']), dispose() {} });
    const { peer, pc } = makePeer({ channelHandlers: { file, clip } });
    const f = pc.openChannel('file');
    const c = pc.openChannel('clip');
    expect([f.binaryType, c.binaryType]).toEqual(['arraybuffer', 'arraybuffer']);
    f.receive('a');
    f.receive(new ArrayBuffer(2));
    c.receive('b');
    c.receive(new ArrayBuffer(1));
    peer.setPermLevel('no_files_clipboard');
    f.receive('x');
    c.receive('y');
    expect(got).toEqual([['file', 'a'], ['file', 'bytes'], ['clip', 'b'], ['clip', 'bytes']]);
  });
});

import { afterEach, describe, expect, test, vi } from 'vitest';
import { clipIdentity, fileListIdentity } from '../../../shared/clipboardSync.js';
import { useQuietFakeTimers } from '../../support/quietFakeTimers.js';
import { CHAT_SHOWING_SPACING_MS, HostSession, PREPARED_CAPTURE_MS, canvasStream } from '../../../host/hostSession.js';
import { REPEAT_SPACING_MS } from '../../../host/hostControl.js';
import { CHAT_LINE_SPACING_MS } from '../../../host/chatRelay.js';
import { recordingInvoke } from './fakeSocket.js';

const kRequester = 'account:v1@example.test';

/**
 * An engine that keeps its callbacks and "hid" handlers and records every other call; it names
 * viewer "v1" `kRequester`.
 */
function fakeEngine({ connect = () => Promise.resolve() } = {}) {
  const callbacks = {};
  const calls = [];
  const base = {
    callbacks,
    calls,
    connect: (...args) => (calls.push(['connect', ...args]), connect()),
    viewOnlyViewers: () => ['a'],
    noFilesClipboardViewers: () => [],
    micViewers: () => ['a', 'b'],
    sendToAll: (type, fields) => (calls.push(['sendToAll', type, fields]), true),
    setHidHandlers: (handlers) => (base.hid = handlers),
    requesterOf: (viewerId) => (viewerId === 'v1' ? kRequester : null),
  };
  return new Proxy(base, {
    get(target, name) {
      if (name in target) return target[name];
      if (typeof name === 'string' && /^on[A-Z]/.test(name)) return (fn) => (callbacks[name] = fn);
      return (...args) => calls.push([name, ...args]);
    },
  });
}

/** A system-sound pipeline that records its calls; its stop resolves when the test says. */
function fakeAudio() {
  const audio = { calls: [], stopped: [] };
  audio.start = () => {
    audio.calls.push('start');
    return new Promise(() => {});
  };
  audio.stop = () => {
    audio.calls.push('stop');
    return new Promise((resolve) => audio.stopped.push(resolve));
  };
  return audio;
}

function setup({ answers = {}, engineOptions, workerFails = false } = {}) {
  const invoke = recordingInvoke(answers);
  const engine = fakeEngine(engineOptions);
  const states = [];
  const worker = { terminate: vi.fn() };
  const audio = fakeAudio();
  const session = new HostSession({
    guest: { clientId: '123456789', hostToken: 'host-token' },
    setState: (partial) => states.push(partial),
    audio,
    invoke,
    createEngine: (id, ice) => (engine.calls.push(['built', id, ice]), engine),
    fetchIceServers: async () => [{ urls: ['stun:127.0.0.1:1'] }],
    lookupBranding: async (id) => (id === 'org-1' ? { name: 'Org' } : null),
    makeVideo: () => ({ stream: 'canvas-stream' }),
    createWorker: () => {
      if (workerFails) throw new Error('no worker');
      return worker;
    },
    signalingUrl: 'http://127.0.0.1:47800',
    doc: document,
    win: window,
  });
  const state = () => Object.assign({}, ...states);
  return { invoke, engine, states, state, session, worker, audio };
}

const settle = () => vi.advanceTimersByTimeAsync(0);

useQuietFakeTimers();

describe('start', () => {
  test('builds a guest engine with the guest ICE servers and connects with the static token', async () => {
    const { session, engine, state, invoke } = setup({ answers: { query_auto_login: true } });
    await session.start();
    expect(engine.calls.slice(0, 4)).toEqual([
      ['built', '123456789', [{ urls: ['stun:127.0.0.1:1'] }]],
      ['setGuestMode', true],
      ['setAutoAcceptProvider', expect.any(Function)],
      ['setAutoLoginProvider', expect.any(Function)],
    ]);
    expect(engine.calls.find(([n]) => n === 'setAutoLoginProvider')[1]()).toBe(true);
    expect(engine.calls.find(([n]) => n === 'setLocalVideoStream')).toEqual(['setLocalVideoStream', 'canvas-stream']);
    expect(engine.calls.find(([n]) => n === 'connect')).toEqual(['connect', 'http://127.0.0.1:47800', 'host-token', { staticToken: true }]);
    expect(state().isOnline).toBe(true);
    expect(invoke.of('safety_push')).toEqual([{ payload: '[]' }]);
    expect(invoke.of('close_safety_window')).toHaveLength(1);
  });

  test('a failed connection is logged and leaves the screen offline', async () => {
    const { session, state, invoke } = setup({ engineOptions: { connect: () => Promise.reject(new Error('refusé')) } });
    await session.start();
    await settle();
    expect(state().isOnline).toBeUndefined();
    expect(invoke.logs()).toContain('[signal] initialisation de l’hôte en échec : refusé');
  });

  test('a worker that cannot start is logged; the host runs on', async () => {
    const { session, invoke, state } = setup({ workerFails: true });
    await session.start();
    await settle();
    expect(invoke.logs()).toContain('[j6] poll worker init FAILED: no worker');
    expect(state().isOnline).toBe(true);
  });

  test('branding of a guest request with an organisation is shown; cleared when nobody is left', async () => {
    const { session, engine, state, invoke } = setup();
    await session.start();
    engine.callbacks.onIncomingRequest({ guest: true, brandingOrgId: 'org-1' });
    await settle();
    expect(state().guestBranding).toEqual({ name: 'Org' });
    engine.callbacks.onViewersChanged(0);
    expect(state().guestBranding).toBe(null);
    expect(state()).toMatchObject({ viewerCount: 0, viewOnlyCount: 1, restrictedCount: 0, micCount: 2 });
    await settle();
    expect(invoke.of('chat_keep_on_top')).toEqual([{ onTop: false }]);
  });
});

describe('capture-bound polls', () => {
  test('the state polls broadcast changes only, while a viewer receives the screen', async () => {
    let consent = false;
    const { session, engine, invoke, state } = setup({
      answers: {
        is_secure_desktop_active: false,
        is_uac_prompt_active: () => Promise.resolve(consent),
        is_input_desktop_secure: () => Promise.reject("La commande is_input_desktop_secure n'est pas disponible dans cette version du programme."),
        is_text_input_focused: true,
      },
    });
    await session.start();
    await vi.advanceTimersByTimeAsync(2000);
    expect(invoke.of('is_uac_prompt_active')).toEqual([]);

    engine.callbacks.onStateChange({ status: 'connected', peerId: 'v1' });
    expect(state().viewerConnected).toBe(true);
    await vi.advanceTimersByTimeAsync(1200);
    consent = true;
    await vi.advanceTimersByTimeAsync(400);
    const sent = engine.calls.filter(([n]) => n.startsWith('send'));
    expect(sent).toEqual([
      ['sendToAll', 'text_focus', { focused: true }],
      ['sendToAll', 'secure_active', { active: false }],
      ['sendToAll', 'secure_active', { active: true }],
    ]);
    expect(invoke.logs().filter((l) => l.startsWith('[uac-poll]'))).toEqual([
      '[uac-poll] consent=false secureFrame=false badge=false sent=true',
      '[uac-poll] consent=true secureFrame=false badge=true sent=true',
    ]);

    engine.callbacks.onStateChange({ status: 'disconnected', peerId: null });
    await settle();
    expect(state().viewerConnected).toBe(false);
    expect(invoke.of('set_black_screen')).toEqual([{ on: false }]);
    expect(engine.calls.at(-1)).toEqual(['sendToAll', 'black_screen', { on: false }]);
    expect(invoke.of('stop_capture')).toHaveLength(1);
    const polls = invoke.of('is_uac_prompt_active').length;
    await vi.advanceTimersByTimeAsync(2000);
    expect(invoke.of('is_uac_prompt_active').length).toBe(polls);
  });
});

describe('clipboard poll', () => {
  /** A session whose probe answers the next entry of `probes` (the last one again once spent). */
  async function polling(probes, answers = {}) {
    const queue = [...probes];
    const t = setup({
      answers: {
        clip_probe: () => Promise.resolve(queue.length > 1 ? queue.shift() : queue[0]),
        ...answers,
      },
    });
    t.applying = false;
    t.engine.isClipApplying = () => t.applying;
    await t.session.start();
    t.engine.callbacks.onStateChange({ status: 'connected', peerId: 'v1' });
    t.tick = async (probe) => {
      queue.splice(0, queue.length, probe);
      await vi.advanceTimersByTimeAsync(1000);
    };
    t.clipSends = () => t.engine.calls.filter(([n]) => n === 'sendClipImage' || n === 'sendClipFiles');
    return t;
  }

  afterEach(() => localStorage.clear());

  test('new texts, images and file sets go out once; what the technicians sent is not echoed', async () => {
    const png1 = 'iVBORw0KGgo1';
    const png2 = 'iVBORw0KGgo2';
    let clipboardPng = png1;
    const t = await polling([{ seq: 1, kind: 'text', text: 'bonjour' }], {
      get_clipboard_image_png: () => Promise.resolve(clipboardPng),
      get_clipboard_file_list: ['/home/u/a.txt'],
    });
    await vi.advanceTimersByTimeAsync(1000);
    await t.tick({ seq: 1, kind: 'text', text: 'bonjour' });
    t.engine.hid.clipboard('v1', { text: 'salut' });
    await t.tick({ seq: 2, kind: 'text', text: 'salut' });
    expect(t.invoke.of('set_clipboard_text')).toEqual([{ text: 'salut', requester: kRequester }]);

    await t.tick({ seq: 3, kind: 'image' });
    await t.tick({ seq: 3, kind: 'image' });
    expect(t.invoke.of('get_clipboard_image_png')).toHaveLength(1);

    // A received image being applied holds the poll back; once applied, it is known.
    t.applying = true;
    await t.tick({ seq: 4, kind: 'image' });
    clipboardPng = png2;
    t.engine.callbacks.onClipApplied({ kind: 'image', identity: clipIdentity(png2), seq: 4 });
    t.applying = false;
    await t.tick({ seq: 4, kind: 'image' });
    await t.tick({ seq: 5, kind: 'image' });
    expect(t.invoke.of('get_clipboard_image_png')).toHaveLength(2);

    await t.tick({ seq: 6, kind: 'files' });
    expect(t.invoke.of('get_clipboard_file_list')).toEqual([]);
    localStorage.setItem('tlp_clipboard_sync_files', '1');
    await t.tick({ seq: 7, kind: 'files' });
    await t.tick({ seq: 8, kind: 'files' });
    t.engine.callbacks.onClipApplied({ kind: 'files', identity: fileListIdentity(['/tmp/b']), seq: 9 });
    await t.tick({ seq: 9, kind: 'files' });

    expect(t.engine.calls.filter(([, type]) => type === 'clipboard')).toEqual([['sendToAll', 'clipboard', { text: 'bonjour' }]]);
    expect(t.clipSends()).toEqual([['sendClipImage', png1], ['sendClipFiles', ['/home/u/a.txt']]]);
  });

  test('an image already there when the poll starts is not sent; a failed probe is silent', async () => {
    const t = await polling([{ seq: 5, kind: 'image' }], { get_clipboard_image_png: 'iVBOR' });
    await vi.advanceTimersByTimeAsync(3000);
    expect(t.invoke.of('get_clipboard_image_png')).toEqual([]);
    t.invoke.calls.length = 0;
    await t.tick({ seq: 6, kind: 'image' });
    expect(t.clipSends()).toEqual([['sendClipImage', 'iVBOR']]);

    // The poll stops with the capture.
    t.engine.callbacks.onStateChange({ status: 'disconnected', peerId: null });
    await t.tick({ seq: 7, kind: 'image' });
    expect(t.invoke.of('clip_probe')).toHaveLength(1);
  });
});

describe('video path wiring', () => {
  test('capture start runs native frames, the 2 s quality tick and the 10 s statistics; the cap and the secure frames reach the path', async () => {
    const { session, engine, invoke } = setup({
      answers: { is_secure_desktop_active: true, gdm_auto_grant_available: { available: false, exe: 'x', reason: 'r' } },
    });
    await session.start();
    engine.callbacks.onStateChange({ status: 'connected', peerId: 'v1' });
    await vi.advanceTimersByTimeAsync(10000);
    expect(invoke.of('capture_frame_jpeg_bin').length).toBeGreaterThan(100);
    expect(engine.calls.filter(([n]) => n === 'runAdaptationTick')).toHaveLength(5);
    expect(invoke.logs().filter((l) => l.startsWith('[video-stats] '))).toHaveLength(1);
    expect(session.videoPath.secureCanvas).toBe(true);
    engine.callbacks.onCaptureFpsCap(12);
    expect(session.videoPath.fpsCap).toBe(12);

    engine.callbacks.onStateChange({ status: 'disconnected', peerId: null });
    expect(session.videoPath.fpsCap).toBe(0);
    expect(session.videoPath.secureCanvas).toBe(false);
    const requests = invoke.of('capture_frame_jpeg_bin').length;
    await vi.advanceTimersByTimeAsync(5000);
    expect(invoke.of('capture_frame_jpeg_bin').length).toBe(requests);
    expect(engine.calls.filter(([n]) => n === 'runAdaptationTick')).toHaveLength(5);
  });

  test('a technician\'s request starts the browser\'s capture ahead of its connection; native frames wait for the connection; none that comes stops it', async () => {
    const answers = { is_secure_desktop_active: false, gdm_auto_grant_available: { available: false, exe: 'x', reason: 'r' } };
    const frames = (invoke) => invoke.of('capture_frame_jpeg_bin').length;
    // The browser's capture is tried (this page has no canvas for it, and says so).
    const tried = (invoke) => invoke.logs().filter((l) => l === '[jalon1] canvas absent → repli').length;
    const cases = [
      // [what, admitted request, connects after (ms, or null), path started before the connection]
      ['a screen receiver, connected late', { viewerId: 'v1', toolsOnly: false }, PREPARED_CAPTURE_MS - 1000, true],
      ['a tools-only technician', { viewerId: 'v1', toolsOnly: true }, 3000, false],
      ['a screen receiver that never connects', { viewerId: 'v1', toolsOnly: false }, null, true],
    ];
    for (const [what, request, connectsAfter, early] of cases) {
      const { session, engine, invoke } = setup({ answers });
      await session.start();
      engine.callbacks.onViewerAdmitted(request);
      await vi.advanceTimersByTimeAsync(2000);
      expect(tried(invoke), what).toBe(early ? 1 : 0);
      // Nothing else of the capture runs before the connection: no native frame, no tick.
      expect(frames(invoke), what).toBe(0);
      expect(engine.calls.filter(([n]) => n === 'runAdaptationTick'), what).toHaveLength(0);
      expect(session.videoPath.running, what).toBe(early);
      if (connectsAfter === null) {
        await vi.advanceTimersByTimeAsync(PREPARED_CAPTURE_MS);
        expect(session.videoPath.running, what).toBe(false);
      } else {
        await vi.advanceTimersByTimeAsync(connectsAfter - 2000);
        engine.callbacks.onStateChange({ status: 'connected', peerId: 'v1' });
        await vi.advanceTimersByTimeAsync(PREPARED_CAPTURE_MS + 1000);
        const going = frames(invoke);
        await vi.advanceTimersByTimeAsync(1000);
        expect(frames(invoke), what).toBeGreaterThan(going);
        expect(tried(invoke), what).toBe(1);
      }
      session.stop(); // its sound stops later, which no case waits for
    }
  });

  test('the capture experiment\'s self-test asks for its marker 6 s after the start, once', async () => {
    const { session, invoke } = setup({ answers: { gdm_spike_is_enabled: false } });
    await session.start();
    await vi.advanceTimersByTimeAsync(5999);
    expect(invoke.of('gdm_spike_is_enabled')).toEqual([]);
    await vi.advanceTimersByTimeAsync(60000);
    expect(invoke.of('gdm_spike_is_enabled')).toHaveLength(1);
    session.stop();
  });
});

describe('system sound', () => {
  test('starts with the capture without waiting; a second start while it runs does nothing', async () => {
    const { session, engine, audio } = setup();
    await session.start();
    engine.callbacks.onStateChange({ status: 'connected', peerId: 'v1' });
    engine.callbacks.onStateChange({ status: 'connected', peerId: 'v2' });
    expect(audio.calls).toEqual(['start']);
    expect(session.captureRunning).toBe(true);
  });

  test('stopping the capture waits for the pipeline to stop, its last step', async () => {
    const { session, engine, audio, state } = setup();
    await session.start();
    engine.callbacks.onStateChange({ status: 'connected', peerId: 'v1' });
    let done = false;
    session.stopCapture().then(() => (done = true));
    expect(audio.calls).toEqual(['start', 'stop']);
    expect(state().viewerConnected).toBe(false);
    await settle();
    expect(done).toBe(false);
    audio.stopped[0]();
    await settle();
    expect(done).toBe(true);
  });

  test('unmount resolves once the pipeline has stopped', async () => {
    const { session, engine, audio } = setup();
    await session.start();
    engine.callbacks.onStateChange({ status: 'connected', peerId: 'v1' });
    let done = false;
    session.stop().then(() => (done = true));
    await settle();
    expect(engine.calls.at(-1)).toEqual(['disconnect']);
    expect(done).toBe(false);
    audio.stopped.forEach((resolve) => resolve());
    await settle();
    expect(done).toBe(true);
  });
});

describe('session lock', () => {
  test('lock without a viewer only logs; unlock re-registers', async () => {
    let locked = true;
    const { session, engine, invoke } = setup({ answers: { is_session_locked: () => Promise.resolve(locked) } });
    await session.start();
    await session.lockTick();
    await session.lockTick();
    expect(invoke.logs().filter((l) => l.startsWith('[j6] LOCK'))).toHaveLength(1);
    expect(engine.calls.some(([, type]) => type === 'session_locked')).toBe(false);
    locked = false;
    await session.lockTick();
    const reclaim = engine.calls.find(([n]) => n === 'reclaimRegistration');
    expect(reclaim[1]).toBe('http://127.0.0.1:47800');
    expect(reclaim[2]()).toBe('host-token');
    expect(invoke.logs().some((l) => l.startsWith('[j6] reclaim émis (via poll)'))).toBe(true);
  });

  test('an unlock without an engine takes nothing back and does not report online', async () => {
    let locked = true;
    const { session, engine, state } = setup({ answers: { is_session_locked: () => Promise.resolve(locked) } });
    session.fetchIceServers = () => Promise.reject(new Error('no engine'));
    await session.start();
    await session.lockTick();
    locked = false;
    await session.lockTick();
    expect(engine.calls.some(([n]) => n === 'reclaimRegistration')).toBe(false);
    expect(state().isOnline).toBeUndefined();
  });

  test.each([
    [true, true],
    [false, false],
  ])('lock with a viewer: session_locked with prelogin %s', async (armed, want) => {
    const { session, engine, invoke } = setup({ answers: { is_session_locked: true, get_prelogin_state: armed } });
    await session.start();
    engine.callbacks.onStateChange({ status: 'connected', peerId: 'v1' });
    await session.lockTick();
    expect(invoke.of('set_host_capture_window')).toEqual([{ active: true }]);
    expect(engine.calls.filter(([, type]) => type === 'session_locked')).toEqual([
      ['sendToAll', 'session_locked', { preloginAvailable: want }],
    ]);
  });
});

describe('chat and codes', () => {
  test('a technician message opens the chat window and is relayed; the outbox goes to every viewer', async () => {
    const { session, engine, invoke } = setup({ answers: { chat_drain_outbox: ['un', 'deux'] } });
    await session.start();
    engine.hid.chat('v1', { text: 'bonjour' });
    await settle();
    expect(invoke.calls.filter(([c]) => c.startsWith('open_chat') || c === 'chat_relay_in')).toEqual([
      ['open_chat_window', { requester: kRequester }],
      ['chat_relay_in', { from: 'v1', text: 'bonjour', requester: kRequester }],
    ]);
    await vi.advanceTimersByTimeAsync(600);
    expect(engine.calls.filter(([, type]) => type === 'chat')).toEqual([
      ['sendToAll', 'chat', { text: 'un' }],
      ['sendToAll', 'chat', { text: 'deux' }],
    ]);
  });

  test("a technician's flood: the chat window shown and the clipboard written once at a time and spaced, the newest text last, chat lines spaced", async () => {
    const held = [];
    const hold = () => new Promise((resolve) => held.push(resolve));
    const { session, engine, invoke } = setup({ answers: { open_chat_window: hold, set_clipboard_text: hold } });
    await session.start();
    for (let i = 0; i < 100; i += 1) {
      engine.hid.chat('v1', { text: `m${i}` });
      engine.hid.clipboard('v1', { text: `t${i}` });
    }
    await settle();
    expect(invoke.of('open_chat_window')).toHaveLength(1);
    expect(invoke.of('set_clipboard_text')).toEqual([{ text: 't0', requester: kRequester }]);
    expect(invoke.of('chat_relay_in')).toHaveLength(1);
    held.splice(0).forEach((resolve) => resolve(null));
    await vi.advanceTimersByTimeAsync(REPEAT_SPACING_MS - 1);
    expect(invoke.of('set_clipboard_text')).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(invoke.of('set_clipboard_text').at(-1)).toEqual({ text: 't99', requester: kRequester });
    await vi.advanceTimersByTimeAsync(CHAT_SHOWING_SPACING_MS - REPEAT_SPACING_MS - 1);
    expect(invoke.of('open_chat_window')).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(invoke.of('open_chat_window')).toHaveLength(2);
    held.splice(0).forEach((resolve) => resolve(null));
    await vi.advanceTimersByTimeAsync(100 * CHAT_LINE_SPACING_MS);
    expect(invoke.of('set_clipboard_text')).toHaveLength(2);
    expect(invoke.of('chat_relay_in').map(({ text }) => text)).toEqual(Array.from({ length: 100 }, (_, i) => `m${i}`));
    const technicians = invoke.calls.filter(([c]) => ['open_chat_window', 'chat_relay_in', 'set_clipboard_text'].includes(c));
    expect(technicians.every(([, a]) => a.requester === kRequester)).toBe(true);
  });

  test('overlays: a stroke or watermark names its technician; one change in flight, the newest follows', async () => {
    const held = [];
    const { session, engine, invoke } = setup({ answers: { set_annotations: () => new Promise((r) => held.push(r)) } });
    await session.start();
    const overlays = [];
    session.videoPath = { overlayShown: (n) => overlays.push(`+${n}`), overlayHidden: (n) => overlays.push(`-${n}`), stop() {} };
    const stroke = { kind: 'pen', points: [[1, 2]], color: '#f00', expiresAt: null };
    for (let i = 0; i < 20; i += 1) engine.callbacks.onAnnotationsChanged([stroke], 'v1');
    engine.callbacks.onAnnotationsChanged([], 'v2');
    await settle();
    expect(invoke.of('set_annotations')).toEqual([{ annotations: [stroke], requester: kRequester }]);
    held.splice(0).forEach((resolve) => resolve(null));
    await settle();
    expect(invoke.of('set_annotations')).toEqual([{ annotations: [stroke], requester: kRequester }, { annotations: [] }]);
    held.splice(0).forEach((resolve) => resolve(null));
    await settle();
    expect(overlays.filter((o) => o.startsWith('-'))).toEqual(['-annotations']);
    engine.callbacks.onWatermarkChanged('Tech', 'v1');
    await settle();
    expect(invoke.of('set_watermark')).toEqual([{ identity: 'Tech', requester: kRequester }]);
  });

  test('codes: replaced per viewer, dismissed by the page, window shown while any is left', async () => {
    let dismissed = [];
    const { session, invoke, state } = setup({ answers: { safety_drain_dismissed: () => Promise.resolve(dismissed) } });
    await session.start();
    session.reportSafetyCode({ viewerId: 'v1', code: '1', requesterEmail: 'a@x' });
    session.reportSafetyCode({ viewerId: 'v2', code: '2' });
    session.reportSafetyCode({ viewerId: 'v1', code: '3', requesterEmail: null });
    expect(state().hostSafetyCodes).toEqual([{ viewerId: 'v2', code: '2' }, { viewerId: 'v1', code: '3' }]);
    expect(invoke.of('open_safety_window')).toHaveLength(3);
    session.reportSafetyCode({ viewerId: 'v2', code: null });
    dismissed = ['v1'];
    await vi.advanceTimersByTimeAsync(500);
    expect(state().hostSafetyCodes).toEqual([]);
    expect(invoke.of('safety_push').at(-1)).toEqual({ payload: '[]' });
    expect(invoke.of('close_safety_window')).toHaveLength(2);
  });
});

describe('the black window when the last technician leaves', () => {
  const kBusy = 'Le programme attend déjà trop d\'opérations en cours : réessayez dans un instant.';
  const kRoadBusy = 'Trop d\'appels en cours sur cette fenêtre : réessayez une fois les précédents finis';
  // The answers of set_black_screen(false), one per call.
  test.each([
    ['refused twice for want of a thread', [kBusy, kBusy, null], 3, true],
    ['its road lost once', ['Connexion des appels fermée', null], 2, true],
    ['refused twice by a road with too many calls under way', [kRoadBusy, kRoadBusy, null], 3, true],
    ['failed for good', ['Pas de fenêtre noire [unsupported]'], 1, false],
  ])('%s: asked until answered, the technicians told once', async (_, outcomes, calls, hidden) => {
    let n = 0;
    const answers = {
      set_black_screen: () => {
        const outcome = outcomes[Math.min(n++, outcomes.length - 1)];
        return outcome === null ? Promise.resolve(null) : Promise.reject(outcome);
      },
    };
    const { session, engine, invoke } = setup({ answers });
    await session.start();
    const overlays = [];
    session.videoPath = { overlayHidden: (name) => overlays.push(name), stop() {}, setFpsCap() {}, checkLiveness() {} };
    engine.callbacks.onStateChange({ status: 'disconnected', peerId: null });
    await settle();
    expect(engine.calls.filter(([, type]) => type === 'black_screen')).toHaveLength(outcomes.length === 1 ? 1 : 0);
    await vi.advanceTimersByTimeAsync(5000);
    expect(invoke.of('set_black_screen')).toEqual(Array(calls).fill({ on: false }));
    expect(engine.calls.filter(([, type]) => type === 'black_screen')).toEqual([['sendToAll', 'black_screen', { on: false }]]);
    expect(overlays).toEqual(hidden ? ['black-screen'] : []);
    await vi.advanceTimersByTimeAsync(20000);
    expect(invoke.of('set_black_screen')).toHaveLength(calls);
  });
});

describe('teardown', () => {
  test('stop ends the engine, the worker and every timer', async () => {
    const { session, engine, invoke, worker } = setup({ answers: { chat_drain_outbox: [] } });
    await session.start();
    engine.callbacks.onStateChange({ status: 'connected', peerId: 'v1' });
    session.stop();
    await settle();
    expect(worker.terminate).toHaveBeenCalled();
    expect(engine.calls.at(-1)).toEqual(['disconnect']);
    expect(invoke.of('set_black_screen')).toEqual([{ on: false }]);
    const count = invoke.calls.length;
    await vi.advanceTimersByTimeAsync(20000);
    expect(invoke.calls.length).toBe(count);
  });

  test('a microphone element per viewer, removed when the viewer leaves', async () => {
    const { session, engine } = setup();
    await session.start();
    HTMLMediaElement.prototype.play = vi.fn(() => Promise.resolve());
    const track = new EventTarget();
    engine.callbacks.onRemoteAudioStream('v1', { getAudioTracks: () => [track] });
    expect(document.querySelectorAll('audio')).toHaveLength(1);
    engine.callbacks.onRemoteAudioStream('v1', null);
    expect(document.querySelectorAll('audio')).toHaveLength(0);
  });
});

describe('canvas stream', () => {
  // The encoder keeps its screen-content rate only for a track that may bring no frame while the
  // canvas stands still; a browser that refuses the range still gets the stream.
  test.each([
    ['accepted', () => Promise.resolve()],
    ['refused', () => Promise.reject(new Error('OverconstrainedError'))],
  ])('every video track is hinted as detail and allowed 0 to 30 frames/s (constraints %s)', async (_, answer) => {
    const tracks = [0, 1].map(() => {
      const track = { contentHint: '', applied: [] };
      track.applyConstraints = (c) => (track.applied.push(c), answer());
      return track;
    });
    const rates = [];
    const stream = { getVideoTracks: () => tracks };
    const canvas = { captureStream: (fps) => (rates.push(fps), stream) };
    expect(canvasStream(canvas)).toBe(stream);
    await Promise.resolve();
    expect(rates).toEqual([30]);
    for (const track of tracks) {
      expect(track.contentHint).toBe('detail');
      expect(track.applied).toEqual([{ frameRate: { min: 0, max: 30 } }]);
    }
  });
});

import { describe, expect, test, vi } from 'vitest';
import { useQuietFakeTimers } from '../../support/quietFakeTimers.js';
import { DISPLAY_CHOICE_SPACING_MS, HostControl, REPEAT_SPACING_MS } from '../../../host/hostControl.js';
import { recordingInvoke } from './fakeSocket.js';

const kNotBuilt = (name) => `La commande ${name} n'est pas disponible dans cette version du programme.`;

function recordingEngine({ restricted = false, requesters = {} } = {}) {
  const calls = [];
  const engine = new Proxy(
    { isRestricted: () => restricted, requesterOf: (viewerId) => requesters[viewerId] ?? null },
    {
      get(target, name) {
        if (name in target) return target[name];
        if (name === 'calls') return calls;
        return (...args) => calls.push([name, ...args]);
      },
    },
  );
  return engine;
}

function setup({ answers = {}, restricted = false, requesters = {} } = {}) {
  const invoke = recordingInvoke(answers);
  const engine = recordingEngine({ restricted, requesters });
  const control = new HostControl({ engine, invoke, now: () => Date.now() });
  return { invoke, engine, control };
}

const reject = (text) => () => Promise.reject(text);

useQuietFakeTimers();

describe('the input chain', () => {
  test('each message waits for the previous command; every technician shares the chain', async () => {
    const order = [];
    let release;
    const gate = new Promise((r) => (release = r));
    const { control } = setup({
      answers: {
        send_mouse_input: (a) => {
          order.push(`mouse ${a.event.MoveAbsolute?.x ?? 'button'}`);
          return a.event.MoveAbsolute?.x === 1 ? gate : Promise.resolve(null);
        },
        inject_text: (a) => (order.push(`text ${a.text}`), Promise.resolve(null)),
      },
    });
    control.handleInput('v1', { type: 'hid', kind: 'mouse_move', x: 1, y: 1 });
    control.handleInput('v2', { type: 'hid', kind: 'key_down', key: 'z' });
    const last = control.handleInput('v1', { type: 'hid', kind: 'mouse_down' });
    await vi.advanceTimersByTimeAsync(0);
    expect(order).toEqual(['mouse 1']);
    release(null);
    await last;
    expect(order).toEqual(['mouse 1', 'text z', 'mouse button']);
  });

  test('a command that answers an error is logged and the chain goes on', async () => {
    const { control, invoke } = setup({
      answers: { send_keyboard_input: reject(kNotBuilt('send_keyboard_input')) },
    });
    control.handleInput('v1', { type: 'hid', kind: 'key_down' });
    await control.handleInput('v1', { type: 'hid', kind: 'mouse_wheel', delta: 3 });
    expect(console.warn).toHaveBeenCalledWith('[HOST] HID dispatch error:', kNotBuilt('send_keyboard_input'));
    expect(invoke.of('send_keyboard_input')).toEqual([{ event: { KeyDown: { key_code: 0 } } }]);
    expect(invoke.of('send_mouse_input')).toEqual([{ event: { Wheel: { delta: 3 } } }]);
    expect([control.received, control.finished]).toEqual([2, 2]);
  });

  test('the 5 s report: counts never reset, the slowest time does', async () => {
    let unblock;
    const { control, invoke } = setup({
      answers: { send_mouse_input: () => new Promise((r) => (unblock = r)) },
    });
    const done = control.handleInput('v1', { type: 'hid', kind: 'mouse_down' });
    control.handleInput('v1', { type: 'hid', kind: 'nothing' });
    await vi.advanceTimersByTimeAsync(1234);
    unblock(null);
    await done;
    await vi.advanceTimersByTimeAsync(5000 - 1234);
    await vi.advanceTimersByTimeAsync(5000);
    expect(invoke.of('cursor_diag_log').map((a) => a.message)).toEqual([
      'HID recus=2 traites=2 en_attente=0 plus_lent_depuis_le_dernier_rapport=1234ms',
      'HID recus=2 traites=2 en_attente=0 plus_lent_depuis_le_dernier_rapport=0ms',
    ]);
    control.dispose();
    await vi.advanceTimersByTimeAsync(10000);
    expect(invoke.of('cursor_diag_log')).toHaveLength(2);
  });

  test('pointer coordinates follow the selected display', async () => {
    const displays = [
      { id: 0, x: 0, y: 0, width: 1920, height: 1080 },
      { id: 1, x: 1920, y: 0, width: 1280, height: 1024 },
    ];
    const { control, invoke, engine } = setup({ answers: { list_displays: displays } });
    await control.selectDisplay('v1', 1);
    await control.handleInput('v1', { type: 'hid', kind: 'mouse_move', x: 100, y: 50 });
    await control.selectDisplay('v1', 0);
    await control.handleInput('v1', { type: 'hid', kind: 'mouse_move', x: 100, y: 50 });
    expect(invoke.of('send_mouse_input').map((a) => a.event.MoveAbsolute)).toEqual([{ x: 2020, y: 50 }, { x: 100, y: 50 }]);
    expect(engine.calls.map(([n, type, { currentId }]) => [n, type, currentId])).toEqual([
      ['sendToAll', 'displays', 1],
      ['sendToAll', 'displays', 0],
    ]);
  });
});

describe('elevation prompt', () => {
  test.each([
    ['audit fails: nothing else, no answer', { audit_uac_action: reject('audit KO') }, 'approve_uac', [], []],
    ['approve ok', { approve_uac: { approved: true, status: 0, message: 'ok' } }, 'approve_uac', ['approve_uac'], [{ ok: true }]],
    ['approve call fails', { approve_uac: reject('x') }, 'approve_uac', ['approve_uac'], [{ ok: false, reason: 'failed' }]],
    ['decline', { decline_uac: 2 }, 'decline_uac', ['decline_uac'], []],
  ])('%s', async (_, answers, kind, calledAfterAudit, results) => {
    const { control, invoke, engine } = setup({ answers });
    const answer = await control.hidHandlers().hid('v1', { type: 'hid', kind });
    expect(invoke.calls.map(([c]) => c).filter((c) => c !== 'audit_uac_action')).toEqual(calledAfterAudit);
    expect(invoke.of('audit_uac_action')).toEqual([{ viewerId: 'v1', action: kind === 'approve_uac' ? 'uac_approve' : 'uac_decline' }]);
    expect(answer === undefined ? [] : [answer]).toEqual(results);
    expect(engine.calls).toEqual([]);
  });
});

describe('requests', () => {
  test('a second inventory within 10 s is answered at once with the busy text', async () => {
    const { control, invoke } = setup({ answers: { collect_inventory: '{"a":1}' } });
    const collect = (requestId) => control.hidHandlers().collect_inventory('v1', { requestId });
    const answers = [await collect('r1')];
    await vi.advanceTimersByTimeAsync(5000);
    answers.push(await collect('r2'));
    await vi.advanceTimersByTimeAsync(5000);
    answers.push(await collect('r3'));
    expect(invoke.of('collect_inventory')).toHaveLength(2);
    expect(answers).toEqual([
      { requestId: 'r1', data: '{"a":1}' },
      { requestId: 'r2', data: '', error: 'Inventaire déjà en cours ou trop fréquent — réessayez dans quelques secondes.' },
      { requestId: 'r3', data: '{"a":1}' },
    ]);
  });

  test('a report while one runs is refused; a failure carries its text', async () => {
    let finish;
    const { control } = setup({ answers: { collect_telemetry: () => new Promise((_, no) => (finish = no)) } });
    const { collect_telemetry: collect } = control.hidHandlers();
    const first = collect('v1', { requestId: 'r1' });
    expect(await collect('v2', { requestId: 'r2' })).toEqual(
      { requestId: 'r2', telemetry: '', error: 'Collecte déjà en cours ou trop fréquente — réessayez dans quelques secondes.' },
    );
    finish(kNotBuilt('collect_telemetry'));
    expect(await first).toEqual({ requestId: 'r1', telemetry: '', error: kNotBuilt('collect_telemetry') });
  });

  test('a restricted technician gets the script refusal and nothing runs', async () => {
    const { control, invoke } = setup({ restricted: true });
    const answer = await control.hidHandlers().run_approved_script('v1', { requestId: 'r', shell: 'bash', script: 'id' });
    expect(invoke.calls).toEqual([]);
    expect(answer).toEqual({
      requestId: 'r', exit: -1, stdout: '', stderr: '',
      error: 'Niveau « sans fichiers/presse-papier » : exécution de script refusée par l’hôte.',
      code: 'script_blocked_restricted',
    });
  });

  test('install: mode from the source, diagnostics for an interactive host file', async () => {
    const { control, invoke } = setup({ answers: { install_approved_app: { exit: 0, stdout: 'ok', stderr: '' } } });
    const answer = await control.hidHandlers().install_app('v1', { requestId: 'r', source: 'host_file_interactive', packageId: 7 });
    expect(invoke.calls.map(([c]) => c)).toEqual(['start_input_diagnostics', 'install_approved_app']);
    expect(invoke.of('install_approved_app')).toEqual([
      { viewerId: 'v1', source: 'host_file_interactive', packageId: '', sha256: '', mode: 'interactive' },
    ]);
    expect(answer).toEqual({ requestId: 'r', exit: 0, stdout: 'ok', stderr: '' });
  });

  // Each request is [viewer, handler]; the held ones wait for their answer while `next` comes.
  // Viewers "v1" and "v1b" are one technician (one login); "v2" is another.
  const kRequesters = { v1: 'account:ana@example.test', v1b: 'account:ana@example.test', v2: 'peer:2' };
  const kScriptBusy = 'Un script est déjà en cours d\'exécution sur la machine hôte (un seul à la fois).';
  const kInstallBusy = 'Une installation est déjà en cours sur la machine hôte (une seule à la fois).';
  test.each([
    ['a second script of one technician', [['v1', 'run_approved_script']], ['v1', 'run_approved_script'], kScriptBusy],
    ['a script of that technician under another viewer id', [['v1', 'run_approved_script']], ['v1b', 'run_approved_script'], kScriptBusy],
    ['an install of that technician under another viewer id', [['v1', 'install_app']], ['v1b', 'install_app'], kInstallBusy],
    ['another technician\'s script', [['v1', 'run_approved_script']], ['v2', 'run_approved_script'], null],
    ['an install beside a script', [['v1', 'run_approved_script']], ['v1', 'install_app'], null],
    ['a second install', [['v1', 'install_app']], ['v1', 'install_app'], kInstallBusy],
    ['a script after forty refused', Array(40).fill(['v1', 'run_approved_script']), ['v2', 'run_approved_script'], null],
  ])('%s', async (_, held, [viewer, handler], busy) => {
    const releases = [];
    const pending = () => new Promise((resolve) => releases.push(() => resolve({ exit: 0, stdout: 'ok', stderr: '' })));
    const { control, invoke } = setup({
      answers: { run_approved_script: pending, install_approved_app: pending },
      requesters: kRequesters,
    });
    const handlers = control.hidHandlers();
    const request = (v, h, requestId) => handlers[h](v, { requestId, shell: 'sh', script: 'sleep 9', source: 'winget', packageId: 'P' });
    const first = held.map(([v, h], i) => request(v, h, `h${i}`));
    await vi.advanceTimersByTimeAsync(0);
    const sentBefore = invoke.calls.length;
    const next = request(viewer, handler, 'next');
    await vi.advanceTimersByTimeAsync(0);
    if (busy) {
      // Refused at once, to that technician's request only, without a native call.
      expect(await next).toEqual({ requestId: 'next', exit: -1, stdout: '', stderr: '', error: busy });
      expect(invoke.calls.length).toBe(sentBefore);
    } else {
      expect(invoke.calls.length).toBe(sentBefore + 1);
      // The program is told who asked, for its own bounds.
      expect(invoke.calls.at(-1)[1].requester).toBe(kRequesters[viewer]);
    }
    for (const release of releases) release();
    const answers = await Promise.all(first);
    expect(answers[0]).toEqual({ requestId: 'h0', exit: 0, stdout: 'ok', stderr: '' });
    // Answered: the same request runs again.
    const again = request(viewer, handler, 'again');
    await vi.advanceTimersByTimeAsync(0);
    for (const release of releases) release();
    expect(await again).toEqual({ requestId: 'again', exit: 0, stdout: 'ok', stderr: '' });
  });

  test('a failed script frees its technician\'s turn', async () => {
    const { control } = setup({ answers: { run_approved_script: reject('Exécuteur SYSTEM indisponible') } });
    const run = (requestId) => control.hidHandlers().run_approved_script('v1', { requestId, shell: 'sh', script: 'id' });
    expect((await run('r1')).error).toBe('Exécuteur SYSTEM indisponible');
    expect((await run('r2')).error).toBe('Exécuteur SYSTEM indisponible');
  });

  test.each([
    ['applied', {}, true, [{ on: true }]],
    ['unsupported', { set_black_screen: reject('pas ici [unsupported]') }, true, [{ on: false, error: 'unsupported' }]],
    ['failed switching off has no code', { set_black_screen: reject('x') }, false, [{ on: false, error: undefined }]],
  ])('black screen %s', async (_, answers, on, want) => {
    const { control, engine } = setup({ answers });
    await control.hidHandlers().black_screen('v1', { on });
    expect(engine.calls.filter(([, type]) => type === 'black_screen').map(([, , fields]) => fields)).toEqual(want);
  });

  test('live statistics: one timer for all subscribers, stops at zero', async () => {
    const { control, engine } = setup({ answers: { get_live_stats_snapshot: { cpu_pct: 3 } } });
    control.liveStats(true);
    control.liveStats(true);
    await vi.advanceTimersByTimeAsync(3000);
    control.liveStats(false);
    await vi.advanceTimersByTimeAsync(3000);
    control.liveStats(false);
    control.liveStats(false);
    await vi.advanceTimersByTimeAsync(9000);
    expect(engine.calls).toEqual([
      ['sendToAll', 'live_stats_snapshot', { cpu_pct: 3 }],
      ['sendToAll', 'live_stats_snapshot', { cpu_pct: 3 }],
    ]);
    expect(control.liveStatsSubscribers).toBe(0);
  });
});

describe("a technician's repeated requests", () => {
  // Each command's calls wait until `release(command)`.
  function held(commands, answers = {}) {
    const waiting = new Map(commands.map((c) => [c, []]));
    const out = {};
    for (const c of commands) {
      out[c] = () => new Promise((resolve) => waiting.get(c).push(() => resolve(answers[c] ?? null)));
    }
    const release = (c) => waiting.get(c).splice(0).forEach((resolve) => resolve());
    return { answers: out, release };
  }

  const kRequester = 'account:tech@example.test';
  const cases = [
    ['black_screen', (i) => ({ on: i % 2 === 0 }), 'set_black_screen', (i) => ({ on: i % 2 === 0 }), REPEAT_SPACING_MS],
    ['list_displays', () => ({}), 'list_displays', () => ({}), REPEAT_SPACING_MS],
    ['select_display', (i) => ({ displayId: i }), 'select_display', (i) => ({ displayId: i }), DISPLAY_CHOICE_SPACING_MS],
  ];
  test.each(cases)('"%s": named for the technician, one call in flight, the newest asked meanwhile follows once spaced', async (type, fields, command, args, spacingMs) => {
    const { answers, release } = held([command, 'list_displays'], { list_displays: [] });
    const { control, invoke } = setup({ answers, requesters: { v1: kRequester } });
    const handler = control.hidHandlers()[type];
    for (let i = 0; i < 50; i += 1) handler('v1', fields(i));
    await vi.advanceTimersByTimeAsync(0);
    expect(invoke.of(command)).toEqual([{ ...args(0), requester: kRequester }]);
    release(command);
    release('list_displays');
    await vi.advanceTimersByTimeAsync(spacingMs - 1);
    expect(invoke.of(command)).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(1);
    release(command);
    release('list_displays');
    await vi.advanceTimersByTimeAsync(0);
    expect(invoke.of(command)).toEqual([{ ...args(0), requester: kRequester }, { ...args(49), requester: kRequester }]);
    expect(invoke.calls.every(([, a]) => a?.requester === kRequester)).toBe(true);
    // A request long after the last starts at once; the session's end drops one still spaced.
    release(command);
    await vi.advanceTimersByTimeAsync(0);
    release('list_displays');
    await vi.advanceTimersByTimeAsync(spacingMs);
    handler('v1', fields(50));
    handler('v1', fields(51));
    await vi.advanceTimersByTimeAsync(0);
    expect(invoke.of(command)).toHaveLength(3);
    release(command);
    release('list_displays');
    control.dispose();
    await vi.advanceTimersByTimeAsync(spacingMs);
    expect(invoke.of(command)).toHaveLength(3);
  });

  test('a viewer the engine names no requester for calls without one', async () => {
    const { control, invoke } = setup({ answers: { list_displays: [] } });
    control.hidHandlers().list_displays('v9', {});
    await vi.advanceTimersByTimeAsync(0);
    expect(invoke.of('list_displays')).toEqual([{}]);
  });

  test('live statistics: snapshots named for the last subscriber; a tick while one is awaited is skipped', async () => {
    const { answers, release } = held(['get_live_stats_snapshot'], { get_live_stats_snapshot: { cpu_pct: 1 } });
    const { control, invoke, engine } = setup({ answers, requesters: { v1: kRequester } });
    control.hidHandlers().live_stats('v1', { on: true });
    await vi.advanceTimersByTimeAsync(3000 * 4);
    expect(invoke.of('get_live_stats_snapshot')).toEqual([{ requester: kRequester }]);
    release('get_live_stats_snapshot');
    await vi.advanceTimersByTimeAsync(3000);
    expect(invoke.of('get_live_stats_snapshot')).toHaveLength(2);
    expect(engine.calls).toEqual([['sendToAll', 'live_stats_snapshot', { cpu_pct: 1 }]]);
    control.dispose();
  });
});

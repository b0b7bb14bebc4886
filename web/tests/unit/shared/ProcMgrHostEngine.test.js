import { describe, expect, test } from 'vitest';
import {
  JIT_REVOKED_TEXT,
  NO_STARTUP_TEXT,
  ProcMgrHostEngine,
  UNSUPPORTED_MODE_TEXT,
  VIEW_ONLY_TEXT,
} from '../../../shared/ProcMgrHostEngine.js';

// Fake operations: every native call is recorded and waits for the test to settle it.
function fakeOps({ withStartup = true } = {}) {
  const ops = {
    sent: [],
    logs: [],
    calls: [],
    pending: [],
    viewOnlyFlag: false,
    revoked: false,
    failSend: null,
    send: (text) => {
      if (ops.failSend?.(text)) throw new Error('canal fermé');
      ops.sent.push(JSON.parse(text));
    },
    viewOnly: () => ops.viewOnlyFlag,
    jitRevoked: () => ops.revoked,
    log: (text) => ops.logs.push(text),
  };
  const native = (name) => (...args) =>
    new Promise((resolve, reject) => {
      ops.calls.push([name, ...args]);
      ops.pending.push({ name, resolve, reject });
    });
  ops.listProcs = native('listProcs');
  ops.listSvcs = native('listSvcs');
  ops.killProc = native('killProc');
  ops.svcAction = native('svcAction');
  if (withStartup) ops.svcStartup = native('svcStartup');
  return ops;
}

const flush = () => new Promise((resolve) => setTimeout(resolve, 0));
const msg = (m) => JSON.stringify(m);

describe('ProcMgrHostEngine', () => {
  test('three quick list requests make two calls and two replies', async () => {
    const ops = fakeOps();
    const engine = new ProcMgrHostEngine(ops);
    for (let i = 0; i < 3; i += 1) engine.onString(msg({ t: 'list_procs' }));
    expect(ops.calls).toEqual([['listProcs']]);
    ops.pending.shift().resolve([{ pid: 1 }]);
    await flush();
    expect(ops.calls).toEqual([['listProcs'], ['listProcs']]);
    ops.pending.shift().resolve([{ pid: 2 }]);
    await flush();
    expect(ops.sent).toEqual([
      { t: 'procs', list: [{ pid: 1 }] },
      { t: 'procs', list: [{ pid: 2 }] },
    ]);
    expect(engine.enVol.procs).toBe(false);
  });

  test('a long service list leaves in fragments of 8000 code units', async () => {
    const ops = fakeOps();
    const engine = new ProcMgrHostEngine(ops);
    engine.onString(msg({ t: 'list_svcs' }));
    const overhead = msg({ t: 'svcs', list: [''], caps: ['svc_startup'] }).length;
    ops.pending.shift().resolve(['x'.repeat(20000 - overhead)]);
    await flush();
    expect(ops.sent.map((f) => [f.t, f.seq, f.total, f.data.length])).toEqual([
      ['frag', 0, 3, 8000],
      ['frag', 1, 3, 8000],
      ['frag', 2, 3, 4000],
    ]);
    expect(JSON.parse(ops.sent.map((f) => f.data).join('')).caps).toEqual(['svc_startup']);
  });

  test('more fragments than a viewer accepts send the send error instead', async () => {
    const ops = fakeOps();
    const engine = new ProcMgrHostEngine(ops);
    engine.onString(msg({ t: 'list_procs' }));
    ops.pending.shift().resolve(['y'.repeat(4096 * 8000)]);
    await flush();
    expect(ops.sent).toHaveLength(1);
    expect(ops.sent[0].t).toBe('error');
    expect(ops.sent[0].for).toBe('list_procs');
    expect(ops.sent[0].msg).toMatch(/^Envoi impossible : /);
    expect(ops.logs[0]).toMatch(/^\[procs-host\] send: /);
  });

  test('a revoked access answers every message with its type', () => {
    const ops = fakeOps();
    ops.revoked = true;
    const engine = new ProcMgrHostEngine(ops);
    engine.onString(msg({ t: 'list_svcs' }));
    engine.onString(msg({ t: 'whatever' }));
    engine.onString(msg({ x: 1 }));
    expect(ops.sent).toEqual([
      { t: 'error', for: 'list_svcs', msg: JIT_REVOKED_TEXT },
      { t: 'error', for: 'whatever', msg: JIT_REVOKED_TEXT },
      { t: 'error', msg: JIT_REVOKED_TEXT },
    ]);
    expect(ops.calls).toEqual([]);
  });

  test('observation only: lists answered, changes refused', async () => {
    const ops = fakeOps();
    ops.viewOnlyFlag = true;
    const engine = new ProcMgrHostEngine(ops);
    engine.onString(msg({ t: 'list_procs' }));
    engine.onString(msg({ t: 'kill', pid: 5 }));
    ops.pending.shift().resolve([]);
    await flush();
    expect(ops.sent).toEqual([
      { t: 'error', for: 'kill', msg: VIEW_ONLY_TEXT },
      { t: 'procs', list: [] },
    ]);
  });

  test('malformed changes: dropped or refused as the protocol says', async () => {
    const ops = fakeOps();
    const engine = new ProcMgrHostEngine(ops);
    engine.onString(msg({ t: 'kill', pid: '5' }));
    engine.onString(msg({ t: 'svc', name: 'cups', action: 'pause' }));
    engine.onString(msg({ t: 'svc_startup', name: 'cups', startup: 'boot' }));
    engine.onString('not json');
    expect(ops.calls).toEqual([]);
    expect(ops.sent).toEqual([{ t: 'error', for: 'svc_startup', msg: UNSUPPORTED_MODE_TEXT }]);

    const without = fakeOps({ withStartup: false });
    new ProcMgrHostEngine(without).onString(msg({ t: 'svc_startup', name: 'cups', startup: 'manual' }));
    expect(without.sent).toEqual([{ t: 'error', for: 'svc_startup', msg: NO_STARTUP_TEXT }]);
  });

  test('changes answer ok or the native error', async () => {
    const ops = fakeOps();
    const engine = new ProcMgrHostEngine(ops);
    engine.onString(msg({ t: 'kill', pid: 42, viewerId: 'ignored' }));
    engine.onString(msg({ t: 'svc', name: 'cups', action: 'stop' }));
    engine.onString(msg({ t: 'svc_startup', name: 'cups', startup: 'manual' }));
    engine.onString(msg({ t: 'svc_startup', name: 'cron', startup: 'disabled' }));
    const [kill, svc, startup, refused] = ops.pending;
    kill.resolve(null);
    svc.reject('Service protégé : cups ne s’arrête pas.');
    startup.resolve({ previous: 'Boot', startup: 'manual' });
    refused.reject(new Error('Accès refusé'));
    await flush();
    expect(ops.sent).toEqual([
      { t: 'ok', for: 'kill', target: '42' },
      { t: 'error', for: 'svc', msg: 'Service protégé : cups ne s’arrête pas.' },
      { t: 'ok', for: 'svc_startup', target: 'cups', previous: null, startup: 'manual' },
      { t: 'error', for: 'svc_startup', msg: 'Accès refusé' },
    ]);
  });

  test('after dispose a running list sends nothing', async () => {
    const ops = fakeOps();
    const engine = new ProcMgrHostEngine(ops);
    engine.onString(msg({ t: 'list_procs' }));
    engine.dispose();
    ops.pending.shift().resolve([]);
    await flush();
    engine.onString(msg({ t: 'list_procs' }));
    expect(ops.sent).toEqual([]);
    expect(ops.calls).toHaveLength(1);
  });
});

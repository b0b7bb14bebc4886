import { describe, expect, test } from 'vitest';
import { ProcMgrViewerEngine, UNKNOWN_ERROR_TEXT } from '../../../shared/ProcMgrViewerEngine.js';

function viewer() {
  const seen = { sent: [], procs: [], svcs: [], oks: [], errors: [], logs: [] };
  const engine = new ProcMgrViewerEngine({
    send: (text) => seen.sent.push(JSON.parse(text)),
    onProcs: (list) => seen.procs.push(list),
    onSvcs: (list, options) => seen.svcs.push([list, options]),
    onOk: (type, target, change) => seen.oks.push([type, target, change]),
    onError: (type, text) => seen.errors.push([type, text]),
    log: (text) => seen.logs.push(text),
  });
  return { engine, seen };
}

const frag = (seq, total, data) => JSON.stringify({ t: 'frag', seq, total, data });

describe('ProcMgrViewerEngine', () => {
  test('joins fragments into one message', () => {
    const { engine, seen } = viewer();
    const text = JSON.stringify({ t: 'procs', list: [{ pid: 1, name: 'a' }] });
    engine.onString(frag(0, 2, text.slice(0, 10)));
    engine.onString(frag(1, 2, text.slice(10)));
    expect(seen.procs).toEqual([[{ pid: 1, name: 'a' }]]);
    expect(engine.fragParts).toEqual([]);
  });

  test('discards a message with a missing piece, a changed total or too many fragments', () => {
    const { engine, seen } = viewer();
    const text = JSON.stringify({ t: 'procs', list: [] });
    engine.onString(frag(0, 3, text.slice(0, 5)));
    engine.onString(frag(2, 3, text.slice(5)));
    expect(engine.fragParts).toEqual([]);
    engine.onString(frag(0, 2, text.slice(0, 5)));
    engine.onString(frag(1, 3, text.slice(5)));
    engine.onString(frag(0, 4097, text));
    engine.onString(frag(1, 2, text));
    expect(seen.procs).toEqual([]);
  });

  test('reads lists, capabilities, oks and errors', () => {
    const { engine, seen } = viewer();
    engine.onString(JSON.stringify({ t: 'svcs', list: [], caps: ['svc_startup'] }));
    engine.onString(JSON.stringify({ t: 'svcs', list: [] }));
    engine.onString(JSON.stringify({ t: 'procs', list: 'no' }));
    engine.onString(JSON.stringify({ t: 'ok', for: 'svc_startup', target: 'cups', previous: 'Boot', startup: 'manual' }));
    engine.onString(JSON.stringify({ t: 'error', for: 'kill' }));
    expect(seen.svcs).toEqual([
      [[], { startupEditable: true }],
      [[], { startupEditable: false }],
    ]);
    expect(seen.procs).toEqual([]);
    expect(seen.oks).toEqual([['svc_startup', 'cups', { startup: 'manual', previous: undefined }]]);
    expect(seen.errors).toEqual([['kill', UNKNOWN_ERROR_TEXT]]);
  });

  test('sends requests; an unknown start type is not sent', () => {
    const { engine, seen } = viewer();
    engine.requestProcs();
    engine.kill(7, 'tech-a');
    engine.svcAction('cups', 'restart', 'tech-a');
    expect(engine.svcStartup('cups', 'boot')).toBe(false);
    expect(engine.svcStartup('cups', 'manual')).toBe(true);
    expect(seen.sent).toEqual([
      { t: 'list_procs' },
      { t: 'kill', pid: 7, viewerId: 'tech-a' },
      { t: 'svc', name: 'cups', action: 'restart', viewerId: 'tech-a' },
      { t: 'svc_startup', name: 'cups', startup: 'manual' },
    ]);
  });
});

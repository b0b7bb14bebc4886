import { describe, expect, test, vi } from 'vitest';
import {
  TERM_DATA_DROP_BYTES,
  TERM_INPUT_BATCH_BYTES,
  TERM_INPUT_FULL_TEXT,
  TERM_INPUT_LOST_TEXT,
  TERM_INPUT_QUEUE_BYTES,
  TerminalHostEngine,
  normalizeTermSize,
} from '../../../shared/TerminalHostEngine.js';
import { base64ToBytes, bytesToBase64 } from '../../../shared/base64.js';

// Fake operations: every call is recorded; each openPty waits for the test to settle it.
function fakeOps({ buffered = 0 } = {}) {
  const ops = {
    calls: [],
    sent: [],
    logs: [],
    opens: [],
    buffered,
    send: (text) => ops.sent.push(JSON.parse(text)),
    bufferedAmount: () => ops.buffered,
    openPty: (id, size, onData, onExit) =>
      new Promise((resolve, reject) => {
        ops.calls.push(['open', id, size]);
        ops.opens.push({ id, onData, onExit, resolve, reject });
      }),
    writePty: (id, d) => ops.calls.push(['write', id, d]),
    resizePty: (id, cols, rows) => ops.calls.push(['resize', id, cols, rows]),
    closePty: (id) => ops.calls.push(['close', id]),
    log: (text) => ops.logs.push(text),
  };
  return ops;
}

const flush = () => new Promise((resolve) => setTimeout(resolve, 0));

async function openedEngine(ops = fakeOps()) {
  const engine = new TerminalHostEngine(ops);
  engine.onString(JSON.stringify({ t: 'open', cols: 100, rows: 30 }));
  ops.opens.at(-1).resolve(null);
  await flush();
  return { engine, ops, terminal: ops.opens.at(-1) };
}

test.each([
  [80, 80], [0, 1], [2000, 1000], [12.9, 12], [-5, 1], [undefined, 80], ['40', 80], [NaN, 80], [Infinity, 80],
])('size %s is normalised to %s', (value, want) => {
  expect(normalizeTermSize(value)).toBe(want);
});

describe('opening', () => {
  test('ids count up across engines of the page; sizes are normalised', () => {
    const a = fakeOps();
    const b = fakeOps();
    new TerminalHostEngine(a).onString('{"t":"open"}');
    new TerminalHostEngine(b).onString('{"t":"open","cols":0,"rows":2000}');
    const first = Number(a.calls[0][1].slice('term-'.length));
    expect(a.calls[0]).toEqual(['open', `term-${first}`, { cols: 80, rows: 80 }]);
    expect(b.calls[0]).toEqual(['open', `term-${first + 1}`, { cols: 1, rows: 1000 }]);
  });

  test('keys and sizes sent while the open is unanswered go to the terminal, in order, once it answers', async () => {
    const ops = fakeOps();
    const engine = new TerminalHostEngine(ops);
    engine.onString('{"t":"in","d":"bm9uZQ=="}');
    engine.onString('{"t":"open","cols":80,"rows":24}');
    engine.onString('{"t":"in","d":"bHMK"}');
    engine.onString('{"t":"rs","cols":10,"rows":10}');
    expect(ops.calls).toHaveLength(1);
    ops.opens[0].resolve(null);
    await flush();
    engine.onString('{"t":"in","d":"cHdkCg=="}');
    engine.onString('{"t":"in","d":5}');
    engine.onString('{"t":"rs","cols":5000,"rows":"x"}');
    const { id } = ops.opens[0];
    expect(ops.calls.slice(1)).toEqual([
      ['write', id, 'bHMK'], ['resize', id, 10, 10], ['write', id, 'cHdkCg=='], ['resize', id, 1000, 80],
    ]);
  });

  test.each([
    ['its open fails', (engine, ops) => ops.opens[0].reject('Aucun shell disponible (PowerShell/cmd).')],
    ['it is closed', (engine) => engine.onString('{"t":"close"}')],
    ['another open supersedes it', (engine, ops) => {
      engine.onString('{"t":"open"}');
      ops.opens[0].resolve(null);
      ops.opens[1].resolve(null);
    }],
  ])('keys held for a terminal are dropped when %s', async (_, end) => {
    const ops = fakeOps();
    const engine = new TerminalHostEngine(ops);
    engine.onString('{"t":"open"}');
    engine.onString('{"t":"in","d":"bHMK"}');
    end(engine, ops);
    await flush();
    expect(ops.calls.filter((c) => c[0] === 'write')).toEqual([]);
  });

  test('output sent before term_open answers is relayed already', () => {
    const ops = fakeOps();
    new TerminalHostEngine(ops).onString('{"t":"open"}');
    ops.opens[0].onData('aGk=');
    expect(ops.sent).toEqual([{ t: 'data', d: 'aGk=' }]);
  });

  test('two opens in quick succession: the first is closed when it answers, nothing of it passes', async () => {
    const ops = fakeOps();
    const engine = new TerminalHostEngine(ops);
    engine.onString('{"t":"open"}');
    engine.onString('{"t":"open"}');
    const [first, second] = ops.opens;
    first.onData('b2xk');
    first.onExit(0);
    first.resolve(null);
    second.resolve(null);
    await flush();
    expect(ops.calls.filter((c) => c[0] === 'close')).toEqual([['close', first.id]]);
    expect(engine.currentId).toBe(second.id);
    second.onData('bmV3');
    expect(ops.sent).toEqual([{ t: 'data', d: 'bmV3' }]);
  });

  test.each([
    ['a native text', 'Trop de terminaux ouverts sur cet hôte (plafond atteint).', 'Trop de terminaux ouverts sur cet hôte (plafond atteint).'],
    ['an Error', new Error('pont coupé'), 'pont coupé'],
  ])('a failed open is reported with %s', async (_, error, msg) => {
    const ops = fakeOps();
    new TerminalHostEngine(ops).onString('{"t":"open"}');
    ops.opens[0].reject(error);
    await flush();
    expect(ops.sent).toEqual([{ t: 'error', msg }]);
  });

  test('a failure of an open that was superseded is not reported', async () => {
    const ops = fakeOps();
    const engine = new TerminalHostEngine(ops);
    engine.onString('{"t":"open"}');
    engine.onString('{"t":"close"}');
    ops.opens[0].reject('Aucun shell disponible (PowerShell/cmd).');
    await flush();
    expect(ops.sent).toEqual([]);
  });
});

describe('the terminal running', () => {
  test('its exit is forwarded and clears the current terminal', async () => {
    const { engine, ops, terminal } = await openedEngine();
    terminal.onExit(3);
    expect(ops.sent).toEqual([{ t: 'exit', code: 3 }]);
    expect(engine.currentId).toBeNull();
    engine.onString('{"t":"in","d":"eA=="}');
    expect(ops.calls.filter((c) => c[0] === 'write')).toEqual([]);
  });

  test('"close" closes it; its later exit does not reach the viewer', async () => {
    const { engine, ops, terminal } = await openedEngine();
    engine.onString('{"t":"close"}');
    terminal.onExit(1);
    terminal.onData('bGF0ZQ==');
    expect(ops.calls.at(-1)).toEqual(['close', terminal.id]);
    expect(ops.sent).toEqual([]);
  });

  test('output is dropped, not queued, while more than 12 MiB wait on the channel', async () => {
    const { ops, terminal } = await openedEngine();
    ops.buffered = TERM_DATA_DROP_BYTES + 1;
    terminal.onData('ZHJvcA==');
    terminal.onExit(0);
    ops.buffered = TERM_DATA_DROP_BYTES;
    terminal.onData('a2VlcA==');
    expect(ops.sent).toEqual([{ t: 'exit', code: 0 }, { t: 'data', d: 'a2VlcA==' }]);
  });

  test('a send or close that throws is logged', async () => {
    const { engine, ops, terminal } = await openedEngine();
    ops.send = () => {
      throw new Error('canal fermé');
    };
    ops.closePty = () => {
      throw new Error('pont absent');
    };
    terminal.onData('eA==');
    engine.onString('{"t":"close"}');
    expect(ops.logs).toEqual(['[term-host] send: canal fermé', '[term-host] close: pont absent']);
  });

  test('messages that are not JSON or of no known kind are ignored', async () => {
    const { engine, ops } = await openedEngine();
    engine.onString('not json');
    engine.onString('{"t":"bogus"}');
    engine.onString('null');
    expect(ops.calls).toHaveLength(1);
  });
});

describe('the keys while the terminal does not read', () => {
  // Writes that wait for the test to settle them, one entry per write.
  function heldWrites(ops) {
    const writes = [];
    ops.writePty = (id, d) =>
      new Promise((resolve, reject) => {
        ops.calls.push(['write', id, d]);
        writes.push({ d, resolve, reject });
      });
    return writes;
  }
  // An open terminal whose writes wait for the test.
  async function heldTerminal() {
    const ops = fakeOps();
    const writes = heldWrites(ops);
    const { engine } = await openedEngine(ops);
    return { ops, writes, engine };
  }
  const keys = (text) => JSON.stringify({ t: 'in', d: bytesToBase64(new TextEncoder().encode(text)) });
  const text = (d) => new TextDecoder().decode(base64ToBytes(d));
  const lost = (why) => ({ t: 'error', msg: TERM_INPUT_LOST_TEXT.replace('{}', why) });

  test('one write at a time; the keys typed meanwhile follow together, in order', async () => {
    const { ops, writes, engine } = await heldTerminal();
    for (const k of ['a', 'b', 'c', 'd']) engine.onString(keys(k));
    engine.onString('{"t":"in","d":"pas du base64 !"}');
    engine.onString('{"t":"rs","cols":20,"rows":10}');
    expect(writes.map((w) => text(w.d))).toEqual(['a']);
    expect(ops.calls.at(-1)).toEqual(['resize', engine.currentId, 20, 10]);
    writes[0].resolve(null);
    await flush();
    expect(writes.map((w) => text(w.d))).toEqual(['a', 'bcd']);
    engine.onString(keys('e'));
    writes[1].resolve(null);
    await flush();
    expect(writes.map((w) => text(w.d))).toEqual(['a', 'bcd', 'e']);
    expect(ops.sent).toEqual([]);
  });

  test('a write carries at most a batch; a larger key run goes whole', async () => {
    const { ops, writes, engine } = await heldTerminal();
    const half = 'x'.repeat(TERM_INPUT_BATCH_BYTES / 2);
    const big = 'y'.repeat(TERM_INPUT_BATCH_BYTES + 1);
    for (const k of ['0', half, half, big, 'z']) engine.onString(keys(k));
    for (let i = 0; i < 4; i += 1) {
      writes[i].resolve(null);
      await flush();
    }
    expect(writes.map((w) => text(w.d))).toEqual(['0', half + half, big, 'z']);
  });

  test('past the queue\'s bound keys are refused and the viewer told once, until a write goes through', async () => {
    const { ops, writes, engine } = await heldTerminal();
    const run = 'k'.repeat(TERM_INPUT_QUEUE_BYTES / 2);
    engine.onString(keys('first'));
    engine.onString(keys(run));
    engine.onString(keys(run));
    engine.onString(keys('refused'));
    engine.onString(keys('refused too'));
    expect(ops.sent).toEqual([lost(TERM_INPUT_FULL_TEXT)]);
    // The terminal reads again: the queue drains in order, and a new overflow is told again.
    for (let i = 0; i < 3; i += 1) {
      writes[i].resolve(null);
      await flush();
    }
    expect(writes.map((w) => text(w.d))).toEqual(['first', run, run]);
    // One run in flight, two waiting: the fourth does not fit.
    for (let i = 0; i < 4; i += 1) engine.onString(keys(run));
    expect(ops.sent).toEqual([lost(TERM_INPUT_FULL_TEXT), lost(TERM_INPUT_FULL_TEXT)]);
  });

  test('a write the terminal refused is told once, and the keys after it still go', async () => {
    const { ops, writes, engine } = await heldTerminal();
    engine.onString(keys('a'));
    engine.onString(keys('b'));
    writes[0].reject('Écriture : Ressource temporairement non disponible');
    await flush();
    engine.onString(keys('c'));
    writes[1].reject('Écriture : Ressource temporairement non disponible');
    await flush();
    writes[2].resolve(null);
    await flush();
    expect(writes.map((w) => text(w.d))).toEqual(['a', 'b', 'c']);
    expect(ops.sent).toEqual([lost('Écriture : Ressource temporairement non disponible')]);
  });

  test('the keys waiting for a terminal go with it when it is closed', async () => {
    const { ops, writes, engine } = await heldTerminal();
    engine.onString(keys('a'));
    engine.onString(keys('b'));
    engine.onString('{"t":"close"}');
    writes[0].resolve(null);
    await flush();
    expect(writes).toHaveLength(1);
  });
});

describe('disposal', () => {
  test('closes the open terminal, then nothing more is sent or handled', async () => {
    const { engine, ops, terminal } = await openedEngine();
    engine.dispose();
    engine.dispose();
    terminal.onData('eA==');
    engine.onString('{"t":"open"}');
    expect(ops.calls.filter((c) => c[0] === 'close')).toEqual([['close', terminal.id]]);
    expect(ops.calls.filter((c) => c[0] === 'open')).toHaveLength(1);
    expect(ops.sent).toEqual([]);
  });

  test('an open answered after disposal is closed at once', async () => {
    const ops = fakeOps();
    const engine = new TerminalHostEngine(ops);
    engine.onString('{"t":"open"}');
    engine.dispose();
    ops.opens[0].resolve(null);
    await flush();
    expect(ops.calls.at(-1)).toEqual(['close', ops.opens[0].id]);
    expect(engine.currentId).toBeNull();
  });
});

test('a native throw inside openPty is reported like a rejection', async () => {
  const ops = fakeOps();
  ops.openPty = vi.fn(() => {
    throw new Error('pont natif absent');
  });
  new TerminalHostEngine(ops).onString('{"t":"open"}');
  await flush();
  expect(ops.sent).toEqual([{ t: 'error', msg: 'pont natif absent' }]);
});

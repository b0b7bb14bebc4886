// @vitest-environment node
import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import {
  CHUNK_BYTES,
  FileChannelEngine,
  MAX_UNACKED_BYTES,
  READ_BYTES,
  READ_WINDOW,
  RUNNING,
  TEXT,
  WRITE_BATCH_BYTES,
  newTransferId,
  reducePause,
  splitMkdirError,
} from '../../../shared/fileChannelEngine.js';
import { useQuietFakeTimers } from '../../support/quietFakeTimers.js';
import { bytesOf, channelPair, fakeNative } from './fileChannelFakes.js';

useQuietFakeTimers({ now: 1_700_000_000_000 });
// Whole transfers of several MiB run here: room for a loaded machine.
vi.setConfig({ testTimeout: 60_000 });

// Node's atob and btoa are slow JavaScript; the browser's are native. Same results, faster.
beforeEach(() => {
  vi.stubGlobal('btoa', (text) => Buffer.from(text, 'latin1').toString('base64'));
  vi.stubGlobal('atob', (text) => Buffer.from(text, 'base64').toString('latin1'));
});
afterEach(() => vi.unstubAllGlobals());

const MiB = 1024 * 1024;
const settle = (ms = 10) => vi.advanceTimersByTimeAsync(ms);
// Whole-array equality of vitest walks every element; a byte comparison answers at once.
const same = (a, b) => a !== undefined && b !== undefined && Buffer.compare(Buffer.from(a), Buffer.from(b)) === 0;

describe('ids and texts', () => {
  test('ids carry the time and a page counter in base 36', () => {
    const a = newTransferId(1_700_000_000_000);
    const b = newTransferId(1_700_000_000_000);
    expect(a).toMatch(/^ft_loyw3v28_[0-9a-z]+$/);
    expect(parseInt(b.split('_')[2], 36)).toBe((parseInt(a.split('_')[2], 36) + 1) % 65536);
  });

  test.each([
    ['[invalid_name] Nom de dossier refusé : nom vide.', 'invalid_name', 'Nom de dossier refusé : nom vide.'],
    ['[exists]Déjà là', 'exists', 'Déjà là'],
    ['[bogus] x', 'io', '[bogus] x'],
    ['Permission denied', 'io', 'Permission denied'],
  ])('folder error %j splits into %s', (text, code, message) => {
    expect(splitMkdirError(text)).toEqual({ code, message });
  });
});

describe('listings and folders', () => {
  test.each([
    [':drives:', [['list_drives', {}]]],
    ['', [['get_home_directory', {}], ['list_directory', { path: '/home/u' }]]],
    [':desktop:', [['get_desktop_directory', {}], ['list_directory', { path: '/home/u/Desktop' }]]],
    [':tlplogs:', [['get_tlp_logs_directory', {}], ['list_directory', { path: '/home/u/.local/share/tlp' }]]],
    ['/srv', [['list_directory', { path: '/srv' }]]],
  ])('"ls" of %j calls %j', async (path, calls) => {
    const pair = channelPair();
    const listing = pair.viewerEngine.listRemote(path);
    await settle();
    expect(pair.hostNative.calls).toEqual(calls);
    await expect(listing).resolves.toBeTruthy();
  });

  test.each([
    [{ filter: '   ', sortKey: 'name', sortDir: 'asc' }, {}],
    [{ filter: ' *.txt ', sortKey: 'size', sortDir: 'desc' }, { filter: '*.txt', sortKey: 'size', sortDir: 'desc' }],
  ])('options %j send only %j', async (options, keys) => {
    const pair = channelPair();
    pair.viewerEngine.listRemote('/srv', options);
    const [ls] = pair.sent('viewer', 'ls');
    expect(ls).toEqual({ t: 'ls', id: ls.id, path: '/srv', ...keys });
  });

  test('a host that drops frames (view-only) leaves the listing to time out after 30 s', async () => {
    const pair = channelPair();
    pair.drop = (from) => from === 'viewer';
    const listing = pair.viewerEngine.listRemote('/srv');
    const seen = expect(listing).rejects.toThrow(TEXT.listTimeout);
    await settle(29_999);
    await settle(1);
    await seen;
  });

  test('a burst of "ls" runs one listing at a time; of those waiting only the latest', async () => {
    const pair = channelPair();
    let release;
    const held = new Promise((r) => {
      release = r;
    });
    const invoke = pair.hostNative.invoke;
    let inFlight = 0;
    let most = 0;
    const asked = [];
    pair.hostEngine.deps.invoke = async (command, args) => {
      asked.push(args.path);
      inFlight += 1;
      most = Math.max(most, inFlight);
      try {
        if (command === 'list_directory' && args.path === '/a') await held;
        return await invoke(command, args);
      } finally {
        inFlight -= 1;
      }
    };
    const first = pair.viewerEngine.listRemote('/a');
    await settle();
    const waiting = ['/b', '/c', '/d'].map((path) =>
      pair.viewerEngine.listRemote(path).catch((e) => e.message),
    );
    await settle();
    expect(asked).toEqual(['/a']);
    release();
    await settle();
    await expect(first).resolves.toBeTruthy();
    expect(await Promise.all(waiting)).toEqual([
      TEXT.listSuperseded,
      TEXT.listSuperseded,
      expect.objectContaining({ path: '/d' }),
    ]);
    expect(asked).toEqual(['/a', '/d']);
    expect(most).toBe(1);
  });

  test.each([
    [':desktop:', 'x', { code: 'invalid_parent', message: TEXT.mkdirInvalidParent }, 0],
    ['  ', 'x', { code: 'invalid_parent', message: TEXT.mkdirInvalidParent }, 0],
    ['/srv', 'con', { code: 'invalid_name', message: 'Nom de dossier refusé : « con » est un nom réservé.' }, 1],
  ])('"mkdir" in %j named %j is refused with %j', async (path, name, want, nativeCalls) => {
    const pair = channelPair();
    pair.hostNative.fail.create_directory = '[invalid_name] Nom de dossier refusé : « con » est un nom réservé.';
    const made = pair.viewerEngine.makeRemoteDir(path, name);
    const seen = made.catch((e) => ({ code: e.code, message: e.message }));
    await settle();
    expect(await seen).toEqual(want);
    expect(pair.hostNative.calls).toHaveLength(nativeCalls);
  });

  test('"mkdir" answers the new path, or "no_reply" after 10 s', async () => {
    const pair = channelPair();
    const made = pair.viewerEngine.makeRemoteDir('/srv', 'nouveau');
    await settle();
    await expect(made).resolves.toBe('/srv/nouveau');
    expect(pair.hostNative.calls).toEqual([['create_directory', { parent: '/srv', name: 'nouveau', hostSide: true }]]);
    pair.drop = (from) => from === 'viewer';
    const lost = pair.viewerEngine.makeRemoteDir('/srv', 'b').catch((e) => e.code);
    await settle(10_001);
    expect(await lost).toBe('no_reply');
  });

  test.each([
    [{ t: 'ls', id: 'a', path: '/' }, { t: 'lserr', id: 'a', error: TEXT.refused }],
    [{ t: 'get', id: 'a', path: '/etc/passwd' }, { t: 'err', id: 'a', error: TEXT.refused }],
    [{ t: 'mkdir', id: 'a', path: '/', name: 'x' }, { t: 'mkdirerr', id: 'a', error: TEXT.refused, code: 'unsupported' }],
    [{ t: 'rask', id: 'a', name: 'x', size: 3 }, { t: 'cancel', id: 'a' }],
    [{ t: 'begin', id: 'a', name: 'x', size: 3 }, { t: 'cancel', id: 'a' }],
  ])('a viewer refuses %j', async (frame, answer) => {
    const pair = channelPair();
    pair.hostEngine.onString = () => {};
    pair.viewerEngine.onString(JSON.stringify(frame));
    await settle();
    expect(pair.sent('viewer')).toEqual([answer]);
    expect(pair.viewerNative.calls).toEqual([]);
  });
});

describe('transfers', () => {
  // The sender stops above 512 KiB buffered (nine 64 KiB frames); the channel then drains.
  test.each([
    ['wakes the sender at once with the low-buffer event', true, [9, 18]],
    ['leaves the sender to its 25 ms poll step without it', false, [9, 9]],
  ])('a drained channel %s', async (_, withEvent, counts) => {
    const native = fakeNative(new Map([['/f.bin', bytesOf(2 * MiB)]]));
    let buffered = 0;
    let wake = null;
    const frames = [];
    const engine = new FileChannelEngine({
      hostSide: true,
      send: (frame) => {
        if (typeof frame === 'string') return;
        frames.push(frame.length);
        buffered += frame.length;
      },
      invoke: native.invoke,
      bufferedAmount: () => buffered,
      whenDrained: withEvent ? () => new Promise((resolve) => { wake = resolve; }) : undefined,
      log: () => {},
    });
    engine.onString(JSON.stringify({ t: 'get', id: 'ft_a_1', path: '/f.bin' }));
    await settle(1);
    const before = frames.length;
    buffered = 0;
    wake?.();
    await settle(1);
    expect([before, frames.length]).toEqual(counts);
    await settle(25);
    expect(frames.length).toBe(18);
    engine.dispose('fin');
  });

  test('a 10 MiB upload is written in ten batches of 1 MiB, acknowledged, and completed', async () => {
    const file = bytesOf(10 * MiB);
    const pair = channelPair({ viewerDisk: new Map([['/t/big.bin', file]]) });
    const upload = pair.viewerEngine.upload('/t/big.bin', 'big.bin', file.length, '/srv', false);
    await settle(2_000);
    await upload;
    const writes = pair.hostNative.calls.filter(([c]) => c === 'ft_write_chunk');
    expect(writes.map(([, a]) => atob(a.dataB64).length)).toEqual(Array(10).fill(WRITE_BATCH_BYTES));
    expect(same(pair.hostNative.disk.get('/srv/big.bin'), file)).toBe(true);
    expect(pair.finals()).toEqual([expect.objectContaining({ status: 'completed', savedPath: '/srv/big.bin', direction: 'upload' })]);
    // Acknowledgements: the first data frame after 250 ms or 4 MiB; the last at "end".
    const acks = pair.sent('host', 'rcvd').map((m) => m.bytes);
    expect(acks.at(-1)).toBe(file.length);
    for (let i = 1; i < acks.length - 1; i += 1) expect(acks[i] - acks[i - 1]).toBeLessThanOrEqual(4 * MiB);
    expect(pair.hostNative.disk.size).toBe(1);
  }, 30_000);

  test.each([
    ['posts the batches to the intake in order', true, null],
    ['sends chunks when the program has no intake', false, null],
    ['fails the reception with the text of a refused post', true, 'Écriture impossible : disque plein'],
  ])('an upload to a host that %s', async (_, withIntake, refusal) => {
    const file = bytesOf(3 * MiB + 5);
    let pair = null;
    pair = channelPair({
      viewerDisk: new Map([['/t/big.bin', file]]),
      hostOptions: { postBytes: (...args) => pair.hostNative.post(...args) },
    });
    if (withIntake) pair.hostNative.intakes = new Map();
    if (refusal) pair.hostNative.fail.post = refusal;
    const upload = pair.viewerEngine.upload('/t/big.bin', 'big.bin', file.length, '/srv', false);
    await settle(2_000);
    await upload;
    const posted = pair.hostNative.posted.map(([, at, n]) => [at, n]);
    if (refusal) {
      expect(pair.sent('host', 'err')).toEqual([expect.objectContaining({ error: refusal })]);
      expect(pair.hostNative.disk.size).toBe(0);
      return;
    }
    expect(posted).toEqual(withIntake ? [[0, MiB], [MiB, MiB], [2 * MiB, MiB], [3 * MiB, 5]] : []);
    expect(same(pair.hostNative.disk.get('/srv/big.bin'), file)).toBe(true);
    expect(pair.finals()).toEqual([expect.objectContaining({ status: 'completed' })]);
  });

  test.each([
    ['takes a part but never answers', 'taken'],
    ['never answers a part', 'lost'],
  ])('an upload to a host whose intake %s goes on in chunks, whole', async (_, unanswered) => {
    const file = bytesOf(3 * MiB + 5);
    let pair = null;
    pair = channelPair({
      viewerDisk: new Map([['/t/big.bin', file]]),
      hostOptions: { postBytes: (...args) => pair.hostNative.post(...args) },
    });
    pair.hostNative.intakes = new Map();
    pair.hostNative.unanswered.set(MiB, unanswered);
    const upload = pair.viewerEngine.upload('/t/big.bin', 'big.bin', file.length, '/srv', false);
    await settle(2_000);
    await upload;
    expect(pair.hostNative.posted.map(([, at, n]) => [at, n])).toEqual([[0, MiB], [MiB, MiB]]);
    const chunks = pair.hostNative.calls.filter(([c, a]) => c === 'ft_write_chunk' && a.hostSide !== undefined);
    expect(chunks.map(([, a]) => [a.intakeAt, atob(a.dataB64).length])).toEqual([[MiB, MiB], [undefined, MiB], [undefined, 5]]);
    expect(same(pair.hostNative.disk.get('/srv/big.bin'), file)).toBe(true);
    expect(pair.finals()).toEqual([expect.objectContaining({ status: 'completed' })]);
  });

  test('reads are asked ahead in order and sent in frames; a short one starts them again where its bytes stop', async () => {
    const file = bytesOf((READ_WINDOW + 2) * READ_BYTES + 3);
    const pair = channelPair({ hostDisk: new Map([['/srv/a.bin', file]]) });
    pair.hostNative.shortReads.add(2 * READ_BYTES);
    pair.viewerEngine.download('/srv/a.bin', 'a.bin', null);
    await settle(2_000);
    expect(same(pair.viewerNative.disk.get('/home/t/Downloads/a.bin'), file)).toBe(true);
    const offsets = pair.hostNative.calls.filter(([c]) => c === 'ft_read_chunk').map(([, a]) => a.offset);
    expect(offsets.slice(0, READ_WINDOW)).toEqual([...Array(READ_WINDOW).keys()].map((i) => i * READ_BYTES));
    expect(offsets).toContain(2 * READ_BYTES + READ_BYTES / 2);
    const frames = pair.frames.filter(([from, m]) => from === 'host' && typeof m === 'number').map(([, m]) => m);
    expect(Math.max(...frames)).toBe(CHUNK_BYTES);
  });

  test('a download arrives whole; the host is busy for a second one', async () => {
    const file = bytesOf(3 * MiB + 17);
    const pair = channelPair({ hostDisk: new Map([['/srv/a.bin', file]]) });
    const id = pair.viewerEngine.download('/srv/a.bin', 'a.bin', null);
    expect(() => pair.viewerEngine.download('/srv/a.bin', 'a.bin', null)).toThrow(TEXT.busy);
    await settle(20);
    pair.hostEngine.onString(JSON.stringify({ t: 'get', id: 'other', path: '/srv/a.bin' }));
    await settle(2_000);
    expect(pair.sent('host', 'err')).toEqual([{ t: 'err', id: 'other', error: TEXT.hostBusy }]);
    expect(same(pair.viewerNative.disk.get('/home/t/Downloads/a.bin'), file)).toBe(true);
    expect(pair.finals()).toEqual([expect.objectContaining({ id, status: 'completed' })]);
    expect(pair.sent('host', 'done')).toEqual([]);
    expect(pair.sent('viewer', 'done')).toEqual([{ t: 'done', id, savedPath: '/home/t/Downloads/a.bin' }]);
  });

  test('a file that grows while it is sent arrives with the bytes announced in "begin"', async () => {
    const file = bytesOf(2 * MiB + 5);
    const grown = bytesOf(4 * MiB + 9);
    grown.set(file);
    const pair = channelPair({ hostDisk: new Map([['/srv/app.log', file]]) });
    const id = pair.viewerEngine.download('/srv/app.log', 'app.log', null);
    await settle(20);
    expect(pair.sent('host', 'begin')).toEqual([expect.objectContaining({ size: file.length })]);
    pair.hostNative.disk.set('/srv/app.log', grown);
    await settle(3_000);
    expect(pair.finals()).toEqual([expect.objectContaining({ id, status: 'completed', totalBytes: file.length })]);
    expect(same(pair.viewerNative.disk.get('/home/t/Downloads/app.log'), file)).toBe(true);
    const reads = pair.hostNative.calls.filter(([c]) => c === 'ft_read_chunk').map(([, a]) => a.offset + a.len);
    expect(Math.max(...reads)).toBe(file.length);
  });

  test('a file of size 0 is "begin", no data and "end"; the receiver stores an empty file', async () => {
    const pair = channelPair({ hostDisk: new Map([['/srv/empty', new Uint8Array(0)]]) });
    pair.viewerEngine.download('/srv/empty', 'empty', null);
    await settle(1_000);
    expect(pair.frames.filter(([from]) => from === 'host').map(([, m]) => m.t ?? 'data')).toEqual(['begin', 'end']);
    expect(pair.viewerNative.disk.get('/home/t/Downloads/empty')).toEqual(new Uint8Array(0));
  });

  test.each([
    [100, 100, undefined],
    [100, 250, undefined],
    [100, 40, 40],
  ])('a "get" of %i bytes at offset %i begins at %j', async (size, offset, begun) => {
    const pair = channelPair({ hostDisk: new Map([['/srv/f', bytesOf(size)]]) });
    pair.viewerEngine.onString = () => {};
    pair.hostEngine.onString(JSON.stringify({ t: 'get', id: 'g', path: '/srv/f', offset }));
    await settle();
    expect(pair.sent('host', 'begin')[0].offset).toBe(begun);
  });

  test('a "begin" whose offset differs from the remembered partial is cancelled', async () => {
    const pair = channelPair();
    const record = { id: 'ft_r', filename: 'f', path: '/p', bytes: 3_500_000, total: 9_000_000, remotePath: '/srv/f' };
    pair.hostEngine.onString = () => {};
    pair.viewerEngine.download('/srv/f', 'f', null, record);
    expect(pair.sent('viewer', 'get')).toEqual([{ t: 'get', id: 'ft_r', path: '/srv/f', offset: 3_500_000 }]);
    pair.viewerEngine.onString(JSON.stringify({ t: 'begin', id: 'ft_r', name: 'f', size: 9_000_000, offset: 4_000_000 }));
    await settle();
    expect(pair.sent('viewer', 'cancel')).toEqual([{ t: 'cancel', id: 'ft_r' }]);
    expect(pair.finals()).toEqual([expect.objectContaining({ status: 'failed', error: TEXT.resumeMismatch })]);
    expect(pair.viewerNative.calls).toEqual([]);
  });

  test('bytes beyond the announced size fail the reception and delete its partial', async () => {
    const pair = channelPair();
    pair.viewerEngine.onString = () => {};
    pair.hostEngine.onString(JSON.stringify({ t: 'begin', id: 'u', name: 'x', size: 0, destDir: '/srv' }));
    await settle();
    pair.hostEngine.onBinary(new Uint8Array(10).buffer);
    await settle();
    expect(pair.sent('host', 'err')).toEqual([{ t: 'err', id: 'u', error: TEXT.tooLong(10, 0) }]);
    expect(pair.hostNative.calls.map(([c]) => c)).toEqual(['ft_open_write', 'ft_abort_write']);
    expect(pair.hostNative.disk.size).toBe(0);
  });

  test('a sender that stops without "end" is given up after twelve idle ticks; the partial is kept', async () => {
    const file = bytesOf(2 * MiB);
    const pair = channelPair({ hostDisk: new Map([['/srv/a', file]]) });
    let frames = 0;
    pair.drop = (from, frame) => from === 'host' && (typeof frame !== 'string' ? ++frames > 20 : frames > 20);
    pair.viewerEngine.download('/srv/a', 'a', null);
    await settle(2_000);
    expect(pair.finals()).toEqual([]);
    await settle(13 * 5_000);
    expect(pair.finals()).toEqual([expect.objectContaining({ status: 'failed', error: TEXT.stalled })]);
    expect(pair.partials).toEqual([expect.objectContaining({ bytes: 20 * 65536, total: 2 * MiB, remotePath: '/srv/a' })]);
  });

  test('each engine gives native write sessions a name of its own; the wire id is kept', async () => {
    const file = bytesOf(10);
    const one = channelPair({ viewerDisk: new Map([['/t/a', file]]) });
    const two = channelPair({ viewerDisk: new Map([['/t/a', file]]) });
    const both = Promise.all([one.viewerEngine.upload('/t/a', 'a', 10, '/srv', 'same'), two.viewerEngine.upload('/t/a', 'a', 10, '/srv', 'same')]);
    await settle(4_000);
    await both;
    const opened = [one, two].map((p) => p.hostNative.calls.find(([c]) => c === 'ft_open_write')[1].transferId);
    expect(opened[0]).not.toBe(opened[1]);
    expect(opened.every((id) => id.startsWith('same-'))).toBe(true);
    expect(one.sent('host', 'done')[0].id).toBe('same');
  });

  test('engines of two pages (each counting from one) name their native write sessions apart', async () => {
    vi.resetModules();
    const pageOne = await import('../../../shared/fileChannelEngine.js');
    vi.resetModules();
    const pageTwo = await import('../../../shared/fileChannelEngine.js');
    const deps = { send() {}, invoke: async () => null };
    const one = new pageOne.FileChannelEngine(deps);
    const two = new pageTwo.FileChannelEngine(deps);
    expect(one.nativeId('ft_x_1')).not.toBe(two.nativeId('ft_x_1'));
    expect(one.nativeId('ft_x_1').startsWith('ft_x_1-e1')).toBe(true);
  });

  test('a closed channel mid-upload leaves the host a partial; "rask" finds it and the rest follows', async () => {
    const file = bytesOf(6 * MiB, 7);
    const disk = new Map([['/t/f.bin', file]]);
    const first = channelPair({ viewerDisk: disk });
    const up = first.viewerEngine.upload('/t/f.bin', 'f.bin', file.length, '/srv', false);
    await settle(5);
    first.closed = true;
    const disposed = Promise.all([first.viewerEngine.dispose(TEXT.viewerClosed), first.hostEngine.dispose(TEXT.hostClosed)]);
    await settle(100);
    await disposed;
    await up;
    expect(first.interrupted).toEqual([expect.objectContaining({ filename: 'f.bin', size: file.length })]);
    expect(first.incoming).toHaveLength(1);
    const kept = first.incoming[0];
    expect(kept.bytes).toBeGreaterThan(0);
    expect(kept.bytes).toBeLessThan(file.length);

    const second = channelPair({ viewerDisk: disk, hostDisk: first.hostNative.disk });
    const again = second.viewerEngine.upload('/t/f.bin', 'f.bin', file.length, '/srv', first.interrupted[0].id);
    await settle(3_000);
    await again;
    expect(second.sent('viewer', 'begin')[0].offset).toBe(kept.bytes);
    expect(same(second.hostNative.disk.get('/srv/f.bin'), file)).toBe(true);
    expect([...second.hostNative.disk.keys()]).toEqual(['/srv/f.bin']);
  });

  // A disk slower than the channel (a loaded machine): the host acknowledges what it has written,
  // so the sender stays within its bound of what the host has still to write, and a cut costs
  // the write under way, not the backlog, before "rask" can find the partial.
  test('a host with a slow disk holds at most 8 MiB unwritten; a cut frees the partial within one write', async () => {
    const file = bytesOf(24 * MiB, 3);
    const disk = new Map([['/t/f.bin', file]]);
    const first = channelPair({ viewerDisk: disk });
    const writeMs = 500;
    first.hostNative.writeMs = writeMs;
    const onDisk = () => [...first.hostNative.disk].filter(([p]) => p.endsWith('.tlppart')).reduce((n, [, b]) => n + b.length, 0);
    const sent = () => first.frames.filter(([from, m]) => from === 'viewer' && typeof m === 'number').reduce((n, [, m]) => n + m, 0);
    const up = first.viewerEngine.upload('/t/f.bin', 'f.bin', file.length, '/srv', false);
    let ahead = 0;
    for (let t = 0; t < 4_000; t += 5) {
      await settle(5);
      ahead = Math.max(ahead, sent() - onDisk());
    }
    expect(ahead).toBeGreaterThan(4 * MiB);
    expect(ahead).toBeLessThanOrEqual(MAX_UNACKED_BYTES + CHUNK_BYTES);
    for (const ack of first.sent('host', 'rcvd')) expect(ack.bytes % MiB).toBe(0);

    const cutAt = Date.now();
    const before = onDisk();
    let suspendedAt = null;
    first.closed = true;
    const disposed = Promise.all([
      first.viewerEngine.dispose(TEXT.viewerClosed),
      first.hostEngine.dispose(TEXT.hostClosed).then(() => { suspendedAt = Date.now(); }),
    ]);
    await settle(writeMs + 20);
    expect(suspendedAt).not.toBe(null);
    await disposed;
    await up;
    const kept = first.incoming[0];
    expect(kept.bytes).toBeGreaterThanOrEqual(before);
    expect(kept.bytes).toBeLessThanOrEqual(before + MiB);
    expect(suspendedAt - cutAt).toBeLessThanOrEqual(writeMs + 20);

    const second = channelPair({ viewerDisk: disk, hostDisk: first.hostNative.disk });
    const again = second.viewerEngine.upload('/t/f.bin', 'f.bin', file.length, '/srv', first.interrupted[0].id);
    await settle(3_000);
    await again;
    expect(second.sent('host', 'rhas')).toEqual([expect.objectContaining({ offset: kept.bytes })]);
    expect(same(second.hostNative.disk.get('/srv/f.bin'), file)).toBe(true);
    expect([...second.hostNative.disk.keys()]).toEqual(['/srv/f.bin']);
  });

  test('a stalled channel fails the send after 20 s without progress', async () => {
    const file = bytesOf(2 * MiB);
    const pair = channelPair({ viewerDisk: new Map([['/t/a', file]]) });
    pair.held = true;
    const up = pair.viewerEngine.upload('/t/a', 'a', file.length, '/srv', false);
    await settle(20_100);
    await up;
    expect(pair.finals()).toEqual([expect.objectContaining({ status: 'failed', error: TEXT.blocked })]);
  });
});

describe('pause', () => {
  const request = (origin, immediate) => ({ type: 'request', origin, immediate });
  const pausing = (origin, ticks = 0) => ({ stage: 'pausing', origin, ticks });
  const paused = (origin) => ({ stage: 'paused', origin, ticks: 0 });
  test.each([
    [RUNNING, request('local', true), paused('local'), 'pause', 'paused'],
    [RUNNING, request('local', false), pausing('local'), 'pause', 'pending'],
    [RUNNING, request('remote', true), paused('remote'), undefined, 'paused'],
    [paused('local'), request('remote', true), paused('local'), undefined, undefined],
    [RUNNING, { type: 'release', origin: 'local' }, RUNNING, undefined, undefined],
    [paused('remote'), { type: 'release', origin: 'local' }, paused('remote'), undefined, undefined],
    [paused('local'), { type: 'release', origin: 'local' }, RUNNING, 'resume', 'running'],
    [paused('remote'), { type: 'release', origin: 'remote' }, RUNNING, undefined, 'running'],
    [paused('local'), { type: 'tick', bytesMoved: true }, paused('local'), undefined, undefined],
    [pausing('local', 2), { type: 'tick', bytesMoved: false }, paused('local'), undefined, 'paused'],
    [pausing('local', 1), { type: 'tick', bytesMoved: true }, pausing('local', 2), undefined, undefined],
    [pausing('local', 2), { type: 'tick', bytesMoved: true }, RUNNING, undefined, 'unsupported'],
    [paused('remote'), { type: 'reset' }, RUNNING, undefined, undefined],
  ])('%j + %j → %j', (state, event, next, notify, effect) => {
    expect(reducePause(state, event)).toEqual({ state: next, ...(notify && { notify }), ...(effect && { effect }) });
  });

  // An upload of 8 MiB that the viewer pauses after its first bytes.
  async function pausedUpload() {
    const file = bytesOf(8 * MiB);
    const pair = channelPair({ viewerDisk: new Map([['/t/a', file]]), rate: 64 * 1024 });
    const up = pair.viewerEngine.upload('/t/a', 'a', file.length, '/srv', false);
    await settle(30);
    pair.viewerEngine.pauseTransfer();
    return { file, pair, up };
  }

  test('the sender pauses at once; the receiver shows it without a tick; a minute and more fails nothing', async () => {
    const { file, pair, up } = await pausedUpload();
    expect(pair.viewerEngine.pauseState.stage).toBe('paused');
    expect(pair.viewerEngine.canResumeTransfer).toBe(true);
    await settle();
    expect(pair.hostEngine.pauseState).toEqual(paused('remote'));
    expect(pair.hostProgress.at(-1)).toMatchObject({ status: 'active', paused: true });
    // The peer's resume does not release a pause asked here.
    pair.hostEngine.resumeTransfer();
    expect(pair.sent('host', 'resume')).toEqual([]);
    await settle(65_000);
    expect(pair.finals()).toEqual([]);
    pair.viewerEngine.resumeTransfer();
    await settle(10_000);
    await up;
    expect(same(pair.hostNative.disk.get('/srv/a'), file)).toBe(true);
  }, 30_000);

  test('a paused upload that is cancelled ends at once, cancelled, without being resumed', async () => {
    const { pair, up } = await pausedUpload();
    await settle();
    pair.viewerEngine.cancel();
    await settle(1_000);
    await up.catch(() => {});
    expect(pair.finals()).toEqual([expect.objectContaining({ direction: 'upload', status: 'cancelled' })]);
    expect(pair.sent('viewer', 'cancel')).toHaveLength(1);
  }, 30_000);

  test('the receiver pauses: pending, then paused at a tick without bytes; a peer that ignores it is "unsupported"', async () => {
    const file = bytesOf(8 * MiB);
    const pair = channelPair({ viewerDisk: new Map([['/t/a', file]]), rate: 64 * 1024 });
    pair.viewerEngine.upload('/t/a', 'a', file.length, '/srv', false);
    await settle(30);
    pair.hostEngine.pauseTransfer();
    expect(pair.hostProgress.at(-1)).toMatchObject({ pausePending: true });
    // The data stops at once; the first watchdog tick may still see bytes of before the pause.
    await settle(10_000);
    expect(pair.hostEngine.pauseState.stage).toBe('paused');
  }, 30_000);

  test('a receiver whose peer ignores "pause" goes back to running after three ticks with bytes', async () => {
    const pair = channelPair();
    pair.hostEngine.onString(JSON.stringify({ t: 'begin', id: 'u', name: 'x', size: MiB, destDir: '/srv' }));
    pair.viewerEngine.onString = () => {};
    await settle();
    pair.hostEngine.pauseTransfer();
    expect(pair.sent('host', 'pause')).toEqual([{ t: 'pause', id: 'u' }]);
    for (let second = 0; second < 16; second += 1) {
      pair.hostEngine.onBinary(new Uint8Array(1024).buffer);
      await settle(1_000);
    }
    expect(pair.hostEngine.pauseState).toEqual(RUNNING);
    expect(pair.hostProgress.filter((e) => e.pauseUnsupported)).toHaveLength(1);
  }, 30_000);
});

test('a disposed engine refuses new work', async () => {
  const engine = new FileChannelEngine({ send: () => {}, invoke: async () => null, hostSide: false });
  await engine.dispose('gone');
  expect(() => engine.download('/a', 'a', null)).toThrow(TEXT.closed);
  await expect(engine.listRemote('/')).rejects.toThrow(TEXT.closed);
});

// @vitest-environment node
import { describe, expect, test, vi } from 'vitest';
import {
  CLIP_CHUNK_SIZE,
  CLIP_SIZE_CAP,
  ClipboardSync,
  clipIdentity,
  fileListIdentity,
  isClipboardFileSyncEnabled,
  nextClipId,
} from '../../../shared/clipboardSync.js';
import { base64ToBytes, bytesToBase64 } from '../../../shared/base64.js';
import { useQuietFakeTimers } from '../../support/quietFakeTimers.js';

const settle = () => vi.advanceTimersByTimeAsync(0);

function bytesOf(length, seed = 1) {
  const bytes = new Uint8Array(length);
  for (let i = 0; i < length; i++) bytes[i] = (i * 31 + seed) & 0xff;
  return bytes;
}

/**
 * Native commands of one end, in memory: files to read (`path` → bytes or a folder marker), write
 * sessions that land in `written`, the clipboard's image and sequence; every call is recorded.
 * `fail` names commands that reject with "échec <command>".
 */
function fakeNative({ files = {}, fail = [], clipboardPng = 'UE5H', seq = 7 } = {}) {
  const calls = [];
  const sessions = new Map();
  const written = {};
  const answers = {
    get_file_info: ({ path }) => {
      const entry = files[path];
      if (entry === undefined) throw new Error('Chemin introuvable');
      if (entry === 'dir') return { name: path.split('/').pop(), is_directory: true, size: 0 };
      return { name: '', is_directory: false, size: entry.length };
    },
    ft_read_chunk: ({ path, offset, len }) => bytesToBase64(files[path].subarray(offset, offset + len)),
    clip_files_dir: ({ transferId }) => `/tmp/clip/${transferId}`,
    ft_open_write: ({ transferId, filename, destDir }) => {
      sessions.set(transferId, { path: `${destDir}/${filename}`, parts: [] });
      return `${destDir}/${filename}.part`;
    },
    ft_write_chunk: ({ transferId, dataB64 }) => {
      const session = sessions.get(transferId);
      if (!session) throw new Error("Session d'écriture inconnue");
      session.parts.push(...base64ToBytes(dataB64));
      return null;
    },
    ft_close_write: ({ transferId }) => {
      const session = sessions.get(transferId);
      sessions.delete(transferId);
      written[session.path] = Uint8Array.from(session.parts);
      return session.path;
    },
    ft_abort_write: ({ transferId }) => (sessions.delete(transferId), null),
    get_clipboard_image_png: () => clipboardPng,
    clipboard_sequence: () => seq,
    set_clipboard_image_png: () => null,
    set_clipboard_files: () => null,
  };
  const invoke = async (command, args = {}) => {
    calls.push([command, args]);
    if (fail.includes(command)) throw new Error(`échec ${command}`);
    return answers[command](args);
  };
  const called = (command) => calls.filter(([c]) => c === command).map(([, args]) => args);
  return { invoke, calls, called, sessions, written };
}

/** A sender and a receiver over an in-memory "clip" channel; every message is also kept. */
function pair({ senderNative = fakeNative(), receiverNative = fakeNative(), fileSync = true, buffered = () => 0, mayReceive } = {}) {
  const wire = [];
  const logs = [];
  const skipped = [];
  const applied = [];
  const receiver = new ClipboardSync({
    send: () => {},
    invoke: receiverNative.invoke,
    bufferedAmount: () => 0,
    isFileSyncEnabled: () => fileSync,
    onApplied: (a) => applied.push(a),
    log: (text) => logs.push(text),
    hostSide: true,
    mayReceive,
  });
  const sender = new ClipboardSync({
    send: (data) => {
      if (typeof data === 'string') {
        wire.push(JSON.parse(data));
        receiver.onString(data);
      } else {
        wire.push(data.byteLength);
        receiver.onBinary(data);
      }
    },
    invoke: senderNative.invoke,
    bufferedAmount: buffered,
    isFileSyncEnabled: () => fileSync,
    onSkipped: (reason) => skipped.push(reason),
    log: (text) => logs.push(text),
    hostSide: false,
  });
  return { sender, receiver, wire, logs, skipped, applied, senderNative, receiverNative };
}

useQuietFakeTimers({ now: 1_700_000_000_000 });

describe('identities', () => {
  test.each([
    ['', '0:811c9dc5'],
    ['a', '1:e40c292c'],
    ['foobar', '6:bf9cf968'],
    ['é€', '2:fdca1138'],
  ])('clipIdentity(%j) is %s', (text, identity) => {
    expect(clipIdentity(text)).toBe(identity);
  });

  test('a text above 256 units hashes its first and last 128: a change in the middle keeps the identity', () => {
    const text = Array.from({ length: 300 }, (_, i) => String.fromCharCode(0x41 + (i % 26))).join('');
    expect(clipIdentity(text)).toBe('300:bfd358a5');
    const middle = `${text.slice(0, 150)}#${text.slice(151)}`;
    expect(clipIdentity(middle)).toBe('300:bfd358a5');
    expect(clipIdentity(`#${text.slice(1)}`)).not.toBe('300:bfd358a5');
  });

  test('a file set is identified by its paths joined with NUL', () => {
    expect(fileListIdentity(['/a b', '/é'])).toBe('/a b\u0000/é');
  });

  test('transfer identifiers carry the time and a counter in base 36', () => {
    const [first, second] = [nextClipId(), nextClipId()];
    const time = (1_700_000_000_000).toString(36);
    expect(first).toMatch(new RegExp(`^clip_${time}_[0-9a-z]+$`));
    expect(parseInt(second.split('_')[2], 36)).toBe((parseInt(first.split('_')[2], 36) + 1) % 65536);
  });

  test.each([
    ['1', true],
    ['0', false],
    [null, false],
  ])('file sync with the stored switch %j is %s', (value, on) => {
    expect(isClipboardFileSyncEnabled({ getItem: () => value })).toBe(on);
  });

  test('a storage that throws leaves file sync off', () => {
    expect(isClipboardFileSyncEnabled({ getItem: () => { throw new Error('denied'); } })).toBe(false);
  });
});

describe('images', () => {
  // The viewer takes the device's image and files only with the shared clipboard on and a posture
  // that allows it: refused at the start, or when the switch went off while they crossed.
  test.each([
    ['refused from the start', () => false, 0],
    ['switched off while crossing', (() => { let asks = 0; return () => { asks += 1; return asks === 1; }; })(), 0],
    ['allowed', () => true, 1],
  ])('an image and a file set when the receiver %s', async (_name, mayReceive, applied) => {
    const t = pair({ mayReceive });
    t.sender.sendImage(bytesToBase64(bytesOf(10)));
    await settle();
    expect(t.receiverNative.called('set_clipboard_image_png')).toHaveLength(applied);
  });

  test('an image crosses in 64 KiB chunks and is applied with the clipboard\'s identity and sequence', async () => {
    const t = pair();
    const png = bytesOf(2 * CLIP_CHUNK_SIZE + 10);
    t.sender.sendImage(bytesToBase64(png));
    await settle();
    expect(t.wire[0]).toMatchObject({ t: 'img', total: png.length });
    expect(t.wire.slice(1)).toEqual([CLIP_CHUNK_SIZE, CLIP_CHUNK_SIZE, 10, { t: 'end', id: t.wire[0].id }]);
    expect(t.receiverNative.called('set_clipboard_image_png')).toEqual([{ dataB64: bytesToBase64(png) }]);
    expect(t.applied).toEqual([{ kind: 'image', identity: clipIdentity('UE5H'), seq: 7 }]);
    expect(t.receiver.isApplying()).toBe(false);
  });

  test('an image of exactly the cap is sent; one byte more is skipped', async () => {
    // The base64 texts of 50 MiB and of 50 MiB + 1 zero bytes, built without encoding them.
    const zeros = (n) => 'A'.repeat(Math.floor(n / 3) * 4) + ['', 'AA==', 'AAA='][n % 3];
    const sent = [];
    const skipped = [];
    const sender = new ClipboardSync({ send: (d) => sent.push(typeof d === 'string' ? JSON.parse(d) : d.byteLength), invoke: null, bufferedAmount: () => 0, onSkipped: (r) => skipped.push(r) });
    sender.sendImage(zeros(CLIP_SIZE_CAP + 1));
    await settle();
    expect(skipped).toEqual(['image trop volumineuse']);
    expect(sent).toEqual([]);
    sender.sendImage(zeros(CLIP_SIZE_CAP));
    await settle();
    expect(sent[0]).toMatchObject({ t: 'img', total: CLIP_SIZE_CAP });
    expect(sent.slice(1, -1)).toEqual(Array(CLIP_SIZE_CAP / CLIP_CHUNK_SIZE).fill(CLIP_CHUNK_SIZE));
    expect(sent.at(-1)).toEqual({ t: 'end', id: sent[0].id });
  }, 120_000);

  test('an image whose chunks fall short is applied at its announced length, zero-filled', async () => {
    const t = pair();
    t.receiver.onString(JSON.stringify({ t: 'img', id: 'x', total: 5 }));
    t.receiver.onBinary(Uint8Array.from([1, 2]).buffer);
    t.receiver.onString(JSON.stringify({ t: 'end', id: 'x' }));
    expect(t.receiver.isApplying()).toBe(true);
    await settle();
    expect(t.receiverNative.called('set_clipboard_image_png')).toEqual([{ dataB64: bytesToBase64(Uint8Array.from([1, 2, 0, 0, 0])) }]);
    expect(t.receiver.isApplying()).toBe(false);
  });

  test('an announced total above the cap is refused and the reception in progress goes on', async () => {
    const t = pair();
    t.receiver.onString(JSON.stringify({ t: 'img', id: 'x', total: 2 }));
    t.receiver.onBinary(Uint8Array.from([9]).buffer);
    t.receiver.onString(JSON.stringify({ t: 'img', id: 'y', total: CLIP_SIZE_CAP + 1 }));
    t.receiver.onBinary(Uint8Array.from([8]).buffer);
    t.receiver.onString(JSON.stringify({ t: 'end', id: 'x' }));
    await settle();
    expect(t.logs).toEqual(['[ClipboardSync] réception image refusée (plafond)']);
    expect(t.receiverNative.called('set_clipboard_image_png')).toEqual([{ dataB64: bytesToBase64(Uint8Array.from([9, 8])) }]);
  });

  test('bytes beyond the announced total abort the reception', async () => {
    const t = pair();
    t.receiver.onString(JSON.stringify({ t: 'img', id: 'x', total: 2 }));
    t.receiver.onBinary(Uint8Array.from([1, 2, 3]).buffer);
    t.receiver.onString(JSON.stringify({ t: 'end', id: 'x' }));
    await settle();
    expect(t.logs).toEqual(['[ClipboardSync] réception: dépassement du total déclaré / plafond, abandon']);
    expect(t.receiverNative.called('set_clipboard_image_png')).toEqual([]);
  });

  test.each([
    ['not JSON', 'img'],
    ['an unknown kind', JSON.stringify({ t: 'png', id: 'x' })],
    ['a total that is not a count', JSON.stringify({ t: 'img', id: 'x', total: 'many' })],
  ])('%s is ignored', async (_, text) => {
    const t = pair();
    t.receiver.onString(text);
    t.receiver.onBinary(Uint8Array.from([1]).buffer);
    t.receiver.onString(JSON.stringify({ t: 'end', id: 'x' }));
    await settle();
    expect(t.receiverNative.calls).toEqual([]);
  });

  test('a failing identity look-up and sequence still signal the applied image', async () => {
    const t = pair({ receiverNative: fakeNative({ fail: ['get_clipboard_image_png', 'clipboard_sequence'] }) });
    t.sender.sendImage(bytesToBase64(bytesOf(3)));
    await settle();
    expect(t.applied).toEqual([{ kind: 'image', identity: '', seq: 0 }]);
  });

  test('a newer request replaces the waiting one; the running transfer finishes first', async () => {
    let buffered = 600_000;
    const t = pair({ buffered: () => buffered });
    t.sender.sendImage(bytesToBase64(bytesOf(1, 1)));
    t.sender.sendImage(bytesToBase64(bytesOf(2, 2)));
    t.sender.sendImage(bytesToBase64(bytesOf(3, 3)));
    await settle();
    expect(t.wire).toEqual([{ t: 'img', id: expect.any(String), total: 1 }]);
    await vi.advanceTimersByTimeAsync(100);
    expect(t.wire).toHaveLength(1);
    buffered = 0;
    await vi.advanceTimersByTimeAsync(25);
    expect(t.wire.filter((m) => m.t === 'img').map((m) => m.total)).toEqual([1, 3]);
  });
});

describe('file sets', () => {
  const files = { '/home/u/a.txt': bytesOf(CLIP_CHUNK_SIZE + 3), '/home/u/b.bin': bytesOf(0), '/home/u/dir': 'dir' };

  test('a file set crosses file by file and is put on the clipboard as the saved paths', async () => {
    const t = pair({ senderNative: fakeNative({ files }) });
    t.sender.sendFiles(['/home/u/a.txt', '/home/u/dir', '/home/u/missing', '/home/u/b.bin']);
    await settle();
    const id = t.wire[0].id;
    expect(t.wire).toEqual([
      { t: 'files', id, total: CLIP_CHUNK_SIZE + 3, names: ['a.txt', 'b.bin'] },
      { t: 'fb', id, i: 0 }, CLIP_CHUNK_SIZE, 3, { t: 'fe', id, i: 0 },
      { t: 'fb', id, i: 1 }, { t: 'fe', id, i: 1 },
      { t: 'end', id },
    ]);
    expect(t.logs).toEqual(['[ClipboardSync] info fichier ignoré (/home/u/missing): Chemin introuvable']);
    expect(t.senderNative.called('ft_read_chunk')[0]).toEqual({ hostSide: false, path: '/home/u/a.txt', offset: 0, len: CLIP_CHUNK_SIZE });
    const saved = [`/tmp/clip/${id}/a.txt`, `/tmp/clip/${id}/b.bin`];
    const written = Object.fromEntries(Object.entries(t.receiverNative.written).map(([p, b]) => [p, bytesToBase64(b)]));
    expect(written).toEqual({ [saved[0]]: bytesToBase64(files['/home/u/a.txt']), [saved[1]]: '' });
    expect(t.receiverNative.called('ft_open_write')[0]).toEqual({ transferId: `${id}_0`, filename: 'a.txt', destDir: `/tmp/clip/${id}`, hostSide: true });
    expect(t.receiverNative.called('set_clipboard_files')).toEqual([{ paths: saved }]);
    expect(t.applied).toEqual([{ kind: 'files', identity: fileListIdentity(saved), seq: 7 }]);
  });

  const many = (n) => Object.fromEntries(Array.from({ length: n }, (_, i) => [`/f${i}`, bytesOf(1)]));
  test.each([
    ['20 files are sent', many(20), Object.keys(many(20)), null],
    ['21 files are skipped', many(21), Object.keys(many(21)), 'trop de fichiers (max 20)'],
    ['folders only are skipped', { '/d': 'dir' }, ['/d'], 'aucun fichier synchronisable (dossiers ignorés)'],
    ['more than the cap in total is skipped', { '/a': new Uint8Array(CLIP_SIZE_CAP), '/b': bytesOf(1) }, ['/a', '/b'], 'fichiers trop volumineux'],
  ])('%s', async (_, setFiles, paths, reason) => {
    const t = pair({ senderNative: fakeNative({ files: setFiles }) });
    t.sender.sendFiles(paths);
    await settle();
    expect(t.skipped).toEqual(reason ? [reason] : []);
    expect(t.wire.length > 0).toBe(reason === null);
  });

  test('with file sync off nothing is sent nor received', async () => {
    const t = pair({ senderNative: fakeNative({ files }), fileSync: false });
    t.sender.sendFiles(['/home/u/a.txt']);
    await settle();
    expect(t.skipped).toEqual(['synchro des fichiers désactivée']);
    t.receiver.onString(JSON.stringify({ t: 'files', id: 'x', total: 1, names: ['a'] }));
    expect(t.logs).toEqual(['[ClipboardSync] réception fichiers refusée (opt-in désactivé)']);
    expect(t.receiverNative.calls).toEqual([]);
  });

  test.each([
    ['no names', { total: 1, names: [] }],
    ['21 names', { total: 1, names: Array(21).fill('n') }],
    ['a total above the cap', { total: CLIP_SIZE_CAP + 1, names: ['a'] }],
    ['names that are not a list', { total: 1, names: 'a' }],
  ])('a file set with %s is refused', (_, fields) => {
    const t = pair();
    t.receiver.onString(JSON.stringify({ t: 'files', id: 'x', ...fields }));
    expect(t.logs).toEqual(['[ClipboardSync] réception fichiers refusée (plafond/vide)']);
    expect(t.receiverNative.calls).toEqual([]);
  });

  test.each(['x', 'another id'])('a "cancel" with id %j drops the reception and aborts its open file', async (cancelId) => {
    const t = pair();
    t.receiver.onString(JSON.stringify({ t: 'files', id: 'x', total: 4, names: ['a'] }));
    t.receiver.onString(JSON.stringify({ t: 'fb', id: 'x', i: 0 }));
    t.receiver.onBinary(Uint8Array.from([1, 2]).buffer);
    await settle();
    t.receiver.onString(JSON.stringify({ t: 'cancel', id: cancelId }));
    t.receiver.onBinary(Uint8Array.from([3, 4]).buffer);
    t.receiver.onString(JSON.stringify({ t: 'fe', id: 'x', i: 0 }));
    t.receiver.onString(JSON.stringify({ t: 'end', id: 'x' }));
    await settle();
    expect(t.receiverNative.called('ft_abort_write')).toEqual([{ transferId: 'x_0' }]);
    expect(t.receiverNative.called('ft_write_chunk')).toHaveLength(1);
    expect(t.receiverNative.called('ft_close_write')).toEqual([]);
    expect(t.receiverNative.called('set_clipboard_files')).toEqual([]);
  });

  test('a failed read while streaming sends "cancel"; the receiver aborts its open file', async () => {
    const senderNative = fakeNative({ files });
    const t = pair({ senderNative });
    const invoke = senderNative.invoke;
    t.sender.deps.invoke = (command, args) =>
      command === 'ft_read_chunk' && args.offset > 0 ? Promise.reject(new Error('Lecture impossible')) : invoke(command, args);
    t.sender.sendFiles(['/home/u/a.txt']);
    await settle();
    expect(t.wire.at(-1)).toEqual({ t: 'cancel', id: t.wire[0].id });
    expect(t.logs).toEqual(['[ClipboardSync] envoi: Lecture impossible']);
    expect(t.receiverNative.called('ft_abort_write')).toEqual([{ transferId: `${t.wire[0].id}_0` }]);
    expect(t.receiverNative.sessions.size).toBe(0);
  });

  test.each(['clip_files_dir', 'ft_open_write', 'ft_write_chunk', 'ft_close_write'])(
    'a failed %s skips the later steps and puts nothing on the clipboard',
    async (command) => {
      const t = pair({ senderNative: fakeNative({ files }), receiverNative: fakeNative({ fail: [command] }) });
      t.sender.sendFiles(['/home/u/a.txt', '/home/u/b.bin']);
      await settle();
      expect(t.logs).toEqual([`[ClipboardSync] application presse-papier: échec ${command}`]);
      const steps = t.receiverNative.calls.map(([c]) => c).filter((c) => c.startsWith('ft_'));
      expect(steps.at(-1)).toBe(command === 'clip_files_dir' ? undefined : command);
      expect(t.receiverNative.called('set_clipboard_files')).toEqual([]);
      expect(t.applied).toEqual([]);
    },
  );
});

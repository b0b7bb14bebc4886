import { afterEach, describe, expect, test, vi } from 'vitest';
import { READ_BYTES } from '../../../shared/fileChannelEngine.js';
import { RESUME_TEXT } from '../../../shared/fileResume.js';
import { INSTALLER_TEXT, STAGING_DIR } from '../../../viewer/installerUpload.js';
import { ViewerFileTransfers } from '../../../viewer/viewerFileTransfers.js';
import { bytesOf, fakeNative } from '../shared/fileChannelFakes.js';
import { filePipe as pipe } from './fileChannelPipe.js';
import { useQuietFakeTimers } from '../../support/quietFakeTimers.js';

useQuietFakeTimers({ now: 1_700_000_000_000 });

// Runs the clock in 5 ms steps until `test` holds, at most one simulated minute.
const until = async (what, test) => {
  for (let i = 0; i < 12_000 && !test(); i += 1) await vi.advanceTimersByTimeAsync(5);
  if (!test()) throw new Error(`never: ${what}`);
};

const same = (x, y) => x !== undefined && Buffer.compare(Buffer.from(x), Buffer.from(y)) === 0;

let made = [];
function transfers(viewerNative, peer = { id: 'host-A' }, postBytes = undefined) {
  const events = [];
  const t = new ViewerFileTransfers({ invoke: viewerNative.invoke, postBytes, log: () => {}, peerId: () => peer.id });
  t.subscribe(() => events.push(...[...t.transfers.values()].slice(-1)));
  made.push(t);
  return { t, events, peer };
}
afterEach(() => {
  for (const t of made) t.detach();
  made = [];
});

describe('viewer file transfers', () => {
  test('a listing asked while the channel connects leaves when it opens', async () => {
    const host = fakeNative(new Map());
    const { t } = transfers(fakeNative());
    const channel = pipe(host);
    t.adopt(channel);
    const listing = t.listRemote(':desktop:');
    expect(channel.sent).toEqual([]);
    channel.open();
    expect(channel.sent.map((m) => m.t)).toEqual(['ls']);
    let got = null;
    listing.then((l) => { got = l; });
    await until('listing', () => got !== null);
    expect(got).toMatchObject({ path: '/home/u/Desktop' });
  });

  test('queued uploads run one after another and arrive whole', async () => {
    const a = bytesOf(300_000, 3);
    const b = bytesOf(200_000, 7);
    const viewer = fakeNative(new Map([['/l/a.bin', a], ['/l/b.bin', b]]));
    const host = fakeNative(new Map());
    const { t } = transfers(viewer);
    const channel = pipe(host);
    t.adopt(channel);
    channel.open();
    t.enqueueUploads([{ path: '/l/a.bin', name: 'a.bin', size: a.length }, { path: '/l/b.bin', name: 'b.bin', size: b.length }], '/srv/in');
    expect(t.queue.map((q) => q.filename)).toEqual(['b.bin']);
    expect(t.running).toBe(true);
    await until('both completed', () => [...t.transfers.values()].filter((e) => e.status === 'completed').length === 2);
    expect(same(host.disk.get('/srv/in/a.bin'), a)).toBe(true);
    expect(same(host.disk.get('/srv/in/b.bin'), b)).toBe(true);
    await until('idle', () => !t.running);
  });

  test('a file already moving or queued is not queued again by a second click; once arrived it may be sent again', async () => {
    const a = bytesOf(1_500_000, 3);
    const b = bytesOf(100_000, 7);
    const viewer = fakeNative(new Map([['/l/a.bin', a], ['/l/b.bin', b]]));
    const host = fakeNative(new Map([['/srv/c.bin', b]]));
    const { t } = transfers(viewer);
    const channel = pipe(host, 256 * 1024);
    t.adopt(channel);
    channel.open();
    const a1 = { path: '/l/a.bin', name: 'a.bin', size: a.length };
    const b1 = { path: '/l/b.bin', name: 'b.bin', size: b.length };
    const c1 = { path: '/srv/c.bin', name: 'c.bin', size: b.length };
    t.enqueueUploads([a1], '/srv/in');
    await until('a moving', () => [...t.transfers.values()].some((e) => e.status === 'active'));
    // Each call names the files it passed over, for the panel to say why nothing happened.
    expect(t.enqueueUploads([a1], '/srv/in')).toEqual(['a.bin']);
    expect(t.enqueueUploads([a1, b1], '/srv/in')).toEqual(['a.bin']);
    expect(t.enqueueUploads([b1], '/srv/in')).toEqual(['b.bin']);
    expect(t.enqueueDownloads([c1], '/home/t')).toEqual([]);
    expect(t.enqueueDownloads([c1], '/home/t')).toEqual(['c.bin']);
    // The same file to another folder is another transfer.
    expect(t.enqueueUploads([b1], '/srv/other')).toEqual([]);
    expect(t.queue.map((q) => [q.direction, q.filename, q.destDir])).toEqual([
      ['upload', 'b.bin', '/srv/in'], ['download', 'c.bin', '/home/t'], ['upload', 'b.bin', '/srv/other'],
    ]);
    await until('all four completed', () => [...t.transfers.values()].filter((e) => e.status === 'completed').length === 4);
    t.enqueueUploads([a1], '/srv/in');
    expect(t.running).toBe(true);
    await until('sent again', () => [...t.transfers.values()].filter((e) => e.status === 'completed').length === 5);
  });

  test("a download's batches go to the program's write intake when the page has one, and arrive whole", async () => {
    const data = bytesOf(2_500_000, 9);
    const host = fakeNative(new Map([['/srv/big.bin', data]]));
    const viewer = fakeNative(new Map(), { folder: '/home/t/Downloads' });
    viewer.intakes = new Map();
    const { t } = transfers(viewer, undefined, viewer.post);
    const channel = pipe(host);
    t.adopt(channel);
    channel.open();
    t.enqueueDownloads([{ path: '/srv/big.bin', name: 'big.bin', size: data.length }], '/home/t/Downloads');
    await until('completed', () => [...t.transfers.values()].some((e) => e.status === 'completed'));
    expect(same(viewer.disk.get('/home/t/Downloads/big.bin'), data)).toBe(true);
    expect(viewer.posted.reduce((sum, [, , length]) => sum + length, 0)).toBe(data.length);
  });

  test('a download cut by the connection resumes on the next channel to the same host, from its partial', async () => {
    const data = bytesOf(600_000, 5);
    const host = fakeNative(new Map([['/srv/big.bin', data]]));
    const viewer = fakeNative(new Map(), { folder: '/home/t/Downloads' });
    const { t } = transfers(viewer);
    const first = pipe(host, 256 * 1024);
    t.adopt(first);
    first.open();
    t.enqueueDownloads([{ path: '/srv/big.bin', name: 'big.bin', size: data.length }], '/home/t/Downloads');
    await until('the first part in', () => [...t.transfers.values()].some((e) => e.bytesTransferred >= 256 * 1024));
    first.cut();
    await until('partial kept', () => t.resumeState !== null);
    expect(t.resumeState).toMatchObject({ attempts: 0, peerId: 'host-A' });
    const kept = t.resumeState.record.bytes;
    expect([...t.transfers.values()].at(-1)).toMatchObject({ status: 'failed', resumePending: true });

    const second = pipe(host);
    t.adopt(second);
    second.open();
    expect(second.sent[0]).toMatchObject({ t: 'get', path: '/srv/big.bin', offset: kept });
    await until('completed', () => [...t.transfers.values()].some((e) => e.status === 'completed'));
    expect(same(viewer.disk.get('/home/t/Downloads/big.bin'), data)).toBe(true);
    expect(t.resumeState).toBe(null);
  });

  test.each([
    ['another host', (peer) => { peer.id = 'host-B'; }, 1],
    ['the fourth opening without progress', () => {}, 4],
  ])('a waiting download is given up at %s: partial discarded, failure shown', async (_, change, openings) => {
    const viewer = fakeNative(new Map([['/home/t/Downloads/big.bin.p.tlppart', bytesOf(10)]]));
    const { t, peer } = transfers(viewer);
    t.keeper.rememberPartial({
      id: 'ft_x', filename: 'big.bin', path: '/home/t/Downloads/big.bin.p.tlppart', bytes: 10, total: 100, remotePath: '/srv/big.bin', destDir: '/home/t/Downloads',
    });
    change(peer);
    const host = fakeNative(new Map()); // the file is gone there: each retry fails at once
    for (let i = 0; i < openings; i += 1) {
      const channel = pipe(host);
      t.adopt(channel);
      channel.open();
      if (i < openings - 1) {
        expect(channel.sent[0]).toMatchObject({ t: 'get', offset: 10 });
        channel.cut();
      }
    }
    await until('discarded', () => !viewer.disk.has('/home/t/Downloads/big.bin.p.tlppart'));
    expect(t.resumeState).toBe(null);
    expect(t.transfers.get('ft_x')).toMatchObject({ status: 'failed', error: RESUME_TEXT.downloadGivenUp });
  });

  test('resetResume forgets a waiting upload and the queue', () => {
    const { t } = transfers(fakeNative());
    t.keeper.rememberSend({ id: 'ft_u', localPath: '/l/a', filename: 'a', size: 10, destDir: '/srv' });
    t.enqueueUploads([{ path: '/l/b', name: 'b', size: 5 }], '/srv');
    expect(t.sendResumeState).not.toBe(null);
    t.resetResume();
    expect(t.sendResumeState).toBe(null);
    expect(t.queue).toEqual([]);
    expect(t.running).toBe(false);
  });

  describe('an installer sent to the staging folder', () => {
    // Longer than one read, so that the second read can be held.
    const installer = bytesOf(READ_BYTES + 300_000, 9);
    const file = { path: '/home/t/app.deb', name: 'app.deb', size: installer.length };
    const staged = `${STAGING_DIR}/app.deb`;

    // The viewer's reads past the first wait for `release()`, so a test can act mid-upload.
    function heldReads(native) {
      let release;
      const gate = new Promise((r) => { release = r; });
      const invoke = native.invoke;
      native.invoke = async (command, args) => {
        if (command === 'ft_read_chunk' && args.offset > 0) await gate;
        return invoke(command, args);
      };
      return release;
    }

    function start({ hold = false, opened = true } = {}) {
      const viewer = fakeNative(new Map([[file.path, installer]]));
      const release = hold ? heldReads(viewer) : null;
      const host = fakeNative(new Map());
      const ctx = transfers(viewer);
      const channel = pipe(host);
      ctx.t.adopt(channel);
      if (opened) channel.open();
      const fractions = [];
      const settled = { path: null, error: null };
      ctx.t.uploadInstaller(file, (f) => fractions.push(f)).then((path) => { settled.path = path; }, (e) => { settled.error = e.message; });
      if (!opened) channel.open();
      return { ...ctx, viewer, host, channel, release, fractions, settled };
    }

    test.each([
      ['on an open channel', true],
      ['asked while the channel still opens', false],
    ])('arrives whole and resolves with its path on the host, the progress ending at 1 (%s)', async (_, opened) => {
      const { host, fractions, settled, channel } = start({ opened });
      expect(channel.sent[0]).toMatchObject({ t: 'begin', name: 'app.deb', size: installer.length, destDir: STAGING_DIR });
      await until('settled', () => settled.path !== null || settled.error !== null);
      expect(settled).toEqual({ path: staged, error: null });
      expect(same(host.disk.get(staged), installer)).toBe(true);
      expect(fractions.at(-1)).toBe(1);
      expect(fractions.every((f, i) => f >= 0 && f <= 1 && (i === 0 || f >= fractions[i - 1]))).toBe(true);
    });

    test.each([
      ['while a transfer runs', (t) => t.enqueueUploads([{ path: '/l/other', name: 'other', size: 5 }], '/srv'), INSTALLER_TEXT.busy],
      ['without a file channel', (t) => t.detach(), INSTALLER_TEXT.noChannel],
    ])('is refused %s', async (_, setUp, text) => {
      const { t } = transfers(fakeNative(new Map([['/l/other', bytesOf(5)]])));
      const channel = pipe(fakeNative(new Map()));
      t.adopt(channel);
      channel.open();
      setUp(t);
      await expect(t.uploadInstaller(file, () => {})).rejects.toThrow(text);
    });

    test.each([
      ['cancelled', ({ t }) => t.cancel(), INSTALLER_TEXT.cancelled],
      ['cut short on this machine', ({ viewer }) => { viewer.readLimit = READ_BYTES; }, 'Lecture du fichier interrompue — envoi abandonné pour ne pas livrer un fichier incomplet.'],
      ['cut with the connection, then the viewer disconnects', ({ channel, t }) => { channel.cut(); t.resetResume(); }, 'Connexion interrompue — canal fichiers fermé'],
    ])('fails when %s', async (_, act, text) => {
      const ctx = start({ hold: true });
      await until('first chunk sent', () => ctx.fractions.length > 0);
      act(ctx);
      ctx.release();
      await until('settled', () => ctx.settled.error !== null || ctx.settled.path !== null);
      expect(ctx.settled).toEqual({ path: null, error: text });
      expect(ctx.t.installer).toBe(null);
    });

    test('cut with the connection, waits for the resume on the next channel and resolves then', async () => {
      const ctx = start({ hold: true });
      await until('first chunk sent', () => ctx.fractions.length > 0);
      ctx.channel.cut();
      ctx.release();
      await until('resume kept', () => ctx.t.sendResumeState !== null);
      expect(ctx.settled).toEqual({ path: null, error: null });
      const second = pipe(ctx.host);
      ctx.t.adopt(second);
      second.open();
      await until('settled', () => ctx.settled.path !== null || ctx.settled.error !== null);
      expect(ctx.settled).toEqual({ path: staged, error: null });
      expect(same(ctx.host.disk.get(staged), installer)).toBe(true);
    });
  });
});

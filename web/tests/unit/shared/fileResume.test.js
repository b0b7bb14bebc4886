import { describe, expect, test, vi } from 'vitest';
import { RESUME_TEXT, ResumeKeeper, reduceDownloadResume, reduceUploadResume } from '../../../shared/fileResume.js';

const rec = (bytes, extra = {}) => ({ id: 'd1', filename: 'f', path: '/p/f.part', bytes, total: 100, remotePath: '/srv/f', ...extra });
const entry = (record, attempts = 0, peerId = 'h1', activeId = null) => ({ record, attempts, peerId, activeId });

describe('download resume transitions', () => {
  const r30 = rec(30);
  test.each([
    ['not resumable', null, { type: 'partial', record: rec(0), peerId: 'h1' }, { state: null }],
    ['no remote path', null, { type: 'partial', record: rec(5, { remotePath: '' }), peerId: 'h1' }, { state: null }],
    ['new', null, { type: 'partial', record: r30, peerId: 'h1' }, { state: entry(r30) }],
    ['same path, more bytes', entry(rec(10), 2), { type: 'partial', record: r30, peerId: 'h1' }, { state: entry(r30, 0) }],
    ['same path, no gain', entry(r30, 2), { type: 'partial', record: r30, peerId: 'h1' }, { state: entry(r30, 2) }],
    ['other path', entry(r30), { type: 'partial', record: rec(40, { path: '/q' }), peerId: 'h1' }, { state: entry(rec(40, { path: '/q' })), discard: r30 }],
    ['ready, none', null, { type: 'ready', peerId: 'h1' }, { state: null }],
    ['ready, other host', entry(r30), { type: 'ready', peerId: 'h2' }, { state: null, discard: r30 }],
    ['ready, host unknown', entry(r30), { type: 'ready', peerId: null }, { state: null, discard: r30 }],
    ['ready, three attempts', entry(r30, 3), { type: 'ready', peerId: 'h1' }, { state: null, discard: r30 }],
    ['ready', entry(r30, 1, 'h1', 'x'), { type: 'ready', peerId: 'h1' }, { state: entry(r30, 2), resume: r30 }],
    ['launched', entry(r30), { type: 'launched', id: 'd1' }, { state: entry(r30, 0, 'h1', 'd1') }],
    ['completed, other', entry(r30, 0, 'h1', 'd1'), { type: 'completed', id: 'zz' }, { state: entry(r30, 0, 'h1', 'd1') }],
    ['completed', entry(r30, 0, 'h1', 'd1'), { type: 'completed', id: 'd1' }, { state: null }],
    ['give up', entry(r30, 0, 'h1', 'd1'), { type: 'giveUp', id: 'd1' }, { state: null, discard: r30 }],
    ['reset', entry(r30), { type: 'reset' }, { state: null, discard: r30 }],
    ['reset, none', null, { type: 'reset' }, { state: null }],
  ])('%s', (_, state, event, want) => {
    expect(reduceDownloadResume(state, event)).toEqual(want);
  });
});

describe('upload resume transitions', () => {
  const intent = { id: 'u1', localPath: '/t/a', filename: 'a', size: 10, destDir: '/srv' };
  const up = (attempts = 0, peerId = 'h1', activeId = null) => ({ intent, attempts, peerId, activeId });
  test.each([
    ['size 0', null, { type: 'interrupted', intent: { ...intent, size: 0 }, peerId: 'h1' }, { state: null, givenUp: { ...intent, size: 0 } }],
    ['new', null, { type: 'interrupted', intent, peerId: 'h1' }, { state: up() }],
    ['same file keeps attempts', up(2, 'h1', 'u1'), { type: 'interrupted', intent, peerId: 'h1' }, { state: up(2) }],
    ['other file starts at 0', up(2), { type: 'interrupted', intent: { ...intent, localPath: '/t/b' }, peerId: 'h1' }, { state: { ...up(0), intent: { ...intent, localPath: '/t/b' } } }],
    ['three attempts', up(3), { type: 'interrupted', intent, peerId: 'h1' }, { state: null, givenUp: intent }],
    ['ready while launched', up(1, 'h1', 'u1'), { type: 'ready', peerId: 'h1' }, { state: up(1, 'h1', 'u1') }],
    ['ready, other host', up(), { type: 'ready', peerId: 'h2' }, { state: null, givenUp: intent }],
    ['ready, three attempts', up(3), { type: 'ready', peerId: 'h1' }, { state: null, givenUp: intent }],
    ['ready', up(1), { type: 'ready', peerId: 'h1' }, { state: up(2), resume: intent }],
    ['progress', up(2, 'h1', 'u1'), { type: 'progress', id: 'u1' }, { state: up(0, 'h1', 'u1') }],
    ['completed, other active', up(0, 'h1', 'u9'), { type: 'completed', id: 'u1' }, { state: up(0, 'h1', 'u9') }],
    ['give up, other intent', up(), { type: 'giveUp', id: 'zz' }, { state: up() }],
    ['give up', up(), { type: 'giveUp', id: 'u1' }, { state: null, givenUp: intent }],
    ['completed', up(0, 'h1', 'u1'), { type: 'completed', id: 'u1' }, { state: null }],
    ['reset', up(), { type: 'reset' }, { state: null }],
  ])('%s', (_, state, event, want) => {
    expect(reduceUploadResume(state, event)).toEqual(want);
  });
});

function fakeEngine() {
  return {
    busy: false,
    calls: [],
    download(...args) {
      this.calls.push(['download', ...args]);
      return args[3]?.id ?? 'new';
    },
    upload(...args) {
      this.calls.push(['upload', ...args]);
      return Promise.resolve(args[4]);
    },
    discardPartial(path) {
      this.calls.push(['discard', path]);
      return Promise.resolve(null);
    },
  };
}

function keeper({ host = 'h1' } = {}) {
  const k = { engine: fakeEngine(), host, events: [] };
  k.keeper = new ResumeKeeper({
    engine: () => k.engine,
    invoke: vi.fn(),
    peerId: () => k.host,
    onProgress: (e) => k.events.push(e),
  });
  return k;
}

describe('resume keeper', () => {
  test('a download cut at 30 of 100 resumes; three cuts without gain, and the fourth opening gives up', async () => {
    const k = keeper();
    const r = rec(30);
    k.keeper.rememberPartial(r);
    expect(k.events.at(-1)).toMatchObject({ status: 'failed', resumePending: true, bytesTransferred: 30 });
    for (let i = 0; i < 3; i += 1) {
      k.keeper.tryResumeTransfer();
      expect(k.engine.calls.at(-1)).toEqual(['download', '/srv/f', 'f', undefined, r]);
      k.keeper.rememberPartial(rec(30));
    }
    k.keeper.tryResumeTransfer();
    await Promise.resolve();
    expect(k.engine.calls.at(-1)).toEqual(['discard', '/p/f.part']);
    expect(k.events.at(-1)).toMatchObject({ status: 'failed', error: RESUME_TEXT.downloadGivenUp });
  });

  test('a partial that grows before each cut keeps retrying', () => {
    const k = keeper();
    for (let bytes = 10; bytes < 90; bytes += 10) {
      k.keeper.rememberPartial(rec(bytes));
      k.keeper.tryResumeTransfer();
    }
    expect(k.engine.calls.filter(([c]) => c === 'download')).toHaveLength(8);
  });

  test('another host drops the entry and discards its partial at the next opening', async () => {
    const k = keeper();
    k.keeper.rememberPartial(rec(30));
    k.host = 'h2';
    k.keeper.tryResumeTransfer();
    await Promise.resolve();
    expect(k.engine.calls).toEqual([['discard', '/p/f.part']]);
  });

  test('an upload cut by the channel is retried; a size 0 upload is given up at once', () => {
    const k = keeper();
    const intent = { id: 'u1', localPath: '/t/a', filename: 'a', size: 10, destDir: '/srv' };
    k.keeper.rememberSend(intent);
    expect(k.events).toEqual([expect.objectContaining({ id: 'u1', status: 'failed', resumePending: true })]);
    // The engine's own failure event of that upload is marked too, once.
    expect(k.keeper.noteProgress({ id: 'u1', direction: 'upload', status: 'failed', error: 'x' }).resumePending).toBe(true);
    expect(k.keeper.noteProgress({ id: 'u1', direction: 'upload', status: 'failed', error: 'x' }).resumePending).toBeUndefined();
    k.keeper.tryResumeTransfer();
    expect(k.engine.calls).toEqual([['upload', '/t/a', 'a', 10, '/srv', 'u1']]);
    k.keeper.noteProgress({ id: 'u1', direction: 'upload', status: 'completed' });
    expect(k.keeper.sendResumeState).toBeNull();

    k.keeper.rememberSend({ ...intent, id: 'u2', size: 0 });
    expect(k.events.at(-1)).toMatchObject({ id: 'u2', status: 'failed', error: RESUME_TEXT.uploadGivenUp });
  });

  test('cancelResume cancels the waiting upload first, then the waiting download', () => {
    const k = keeper();
    k.keeper.rememberPartial(rec(30));
    k.keeper.rememberSend({ id: 'u1', localPath: '/t/a', filename: 'a', size: 10, destDir: '/srv' });
    expect(k.keeper.cancelResume()).toBe(true);
    expect(k.events.at(-1)).toMatchObject({ id: 'u1', status: 'cancelled' });
    expect(k.keeper.cancelResume()).toBe(true);
    expect(k.events.at(-1)).toMatchObject({ id: 'd1', status: 'cancelled', bytesTransferred: 30 });
    expect(k.keeper.cancelResume()).toBe(false);
  });

  test('a busy engine retries nothing; a changed file gives the download up', async () => {
    const k = keeper();
    k.engine.busy = true;
    k.keeper.rememberPartial(rec(30));
    k.keeper.tryResumeTransfer();
    expect(k.engine.calls).toEqual([]);
    k.keeper.applyDownload({ type: 'launched', id: 'd1' });
    k.keeper.noteProgress({ id: 'd1', direction: 'download', status: 'failed', error: RESUME_TEXT.changed });
    await Promise.resolve();
    expect(k.keeper.resumeState).toBeNull();
    expect(k.engine.calls).toEqual([['discard', '/p/f.part']]);
  });
});

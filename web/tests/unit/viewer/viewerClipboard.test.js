import { describe, expect, test, vi } from 'vitest';
import { ViewerClipboard } from '../../../viewer/viewerClipboard.js';

// A fake native side: `clip_probe` answers the current probe; the readers answer the content.
function setup({ files = false } = {}) {
  const native = { probe: { kind: 'text', text: '', seq: 1 }, png: 'iVBORw0KGgo=', paths: ['/home/t/a.txt'], calls: [] };
  const invoke = vi.fn(async (cmd, args) => {
    native.calls.push([cmd, args]);
    if (cmd === 'clip_probe') return native.probe;
    if (cmd === 'get_clipboard_image_png') return native.png;
    if (cmd === 'get_clipboard_file_list') return native.paths;
    return null;
  });
  const posture = { blocked: false };
  const texts = [];
  const sync = { isApplying: () => false, sendImage: vi.fn(), sendFiles: vi.fn() };
  const intervals = [];
  const clip = new ViewerClipboard({
    invoke,
    sendText: (text) => texts.push(text) > 0,
    sync: () => sync,
    isFileSyncEnabled: () => files,
    blocked: () => posture.blocked,
    setInterval: (fn, ms) => intervals.push({ fn, ms }),
    clearInterval: vi.fn(),
    log: vi.fn(),
  });
  return { clip, native, texts, sync, posture, intervals };
}

describe('clipboard poll', () => {
  test('switch off: nothing is probed or sent; the poll runs only while on and connected', async () => {
    const { clip, native, texts, intervals } = setup();
    clip.setConnected(true);
    expect(intervals).toHaveLength(0);
    native.probe = { kind: 'text', text: 'secret', seq: 2 };
    await clip.poll();
    expect(native.calls).toEqual([]);
    expect(texts).toEqual([]);
    clip.setShared(true);
    expect(intervals).toEqual([expect.objectContaining({ ms: 1000 })]);
  });

  test('switch on: a text goes once, a new text again', async () => {
    const { clip, native, texts } = setup();
    clip.setConnected(true);
    clip.setShared(true);
    native.probe = { kind: 'text', text: 'hello', seq: 2 };
    await clip.poll();
    await clip.poll();
    native.probe = { kind: 'text', text: 'world', seq: 3 };
    await clip.poll();
    expect(texts).toEqual(['hello', 'world']);
  });

  test('an image is read only on a new sequence number and sent only when its content changed', async () => {
    const { clip, native, sync } = setup();
    clip.setConnected(true);
    clip.setShared(true);
    native.probe = { kind: 'image', seq: 5 };
    await clip.poll();
    await clip.poll();
    native.probe = { kind: 'image', seq: 6 };
    await clip.poll();
    expect(native.calls.filter(([c]) => c === 'get_clipboard_image_png')).toHaveLength(2);
    expect(sync.sendImage).toHaveBeenCalledTimes(1);
  });

  test.each([
    ['file sync off', false, 0],
    ['file sync on', true, 1],
  ])('files with %s', async (_name, files, sent) => {
    const { clip, native, sync } = setup({ files });
    clip.setConnected(true);
    clip.setShared(true);
    native.probe = { kind: 'files', seq: 9 };
    await clip.poll();
    expect(sync.sendFiles).toHaveBeenCalledTimes(sent);
    expect(native.calls.some(([c]) => c === 'get_clipboard_file_list')).toBe(files);
  });

  test('view-only or restricted: nothing is probed, and device text is not written', async () => {
    const { clip, native, texts, posture } = setup();
    clip.setConnected(true);
    clip.setShared(true);
    posture.blocked = true;
    native.probe = { kind: 'text', text: 'hello', seq: 2 };
    await clip.poll();
    await clip.receiveText('from device');
    expect(native.calls).toEqual([]);
    expect(texts).toEqual([]);
  });

  test('device text is written here and not sent back', async () => {
    const { clip, native, texts } = setup();
    clip.setConnected(true);
    clip.setShared(true);
    await clip.receiveText('from device');
    native.probe = { kind: 'text', text: 'from device', seq: 2 };
    await clip.poll();
    expect(native.calls[0]).toEqual(['set_clipboard_text', { text: 'from device' }]);
    expect(texts).toEqual([]);
  });

  test('an image applied from the device is not sent back', async () => {
    const { clip, native, sync } = setup();
    clip.setConnected(true);
    clip.setShared(true);
    clip.applied({ kind: 'image', identity: 'x', seq: 7 });
    native.probe = { kind: 'image', seq: 7 };
    await clip.poll();
    expect(sync.sendImage).not.toHaveBeenCalled();
  });

  test('leaving the connected state stops the poll', () => {
    const { clip, intervals } = setup();
    clip.setShared(true);
    clip.setConnected(true);
    clip.setConnected(false);
    expect(intervals).toHaveLength(1);
    expect(clip.timer).toBeNull();
  });
});

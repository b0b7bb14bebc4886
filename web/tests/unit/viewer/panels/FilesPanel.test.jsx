import { act, cleanup, fireEvent, render, screen, within } from '@testing-library/react';
import { afterEach, beforeAll, expect, test, vi } from 'vitest';
import i18n from '../../../../locales/i18n.js';
import '../../../../locales/tables.js';
import { FilesPanel } from '../../../../viewer/panels/FilesPanel.jsx';
import { ViewerFileTransfers } from '../../../../viewer/viewerFileTransfers.js';
import { bytesOf, fakeNative } from '../../shared/fileChannelFakes.js';
import { useQuietFakeTimers } from '../../../support/quietFakeTimers.js';
import { filePipe } from '../fileChannelPipe.js';

useQuietFakeTimers({ now: 1_700_000_000_000 });
// Whole transfers in simulated time: the clock is fake, but the bytes are real work.
vi.setConfig({ testTimeout: 60_000 });
beforeAll(() => i18n.changeLanguage('en'));

const MiB = 1024 * 1024;
let made = [];
afterEach(() => {
  cleanup();
  for (const files of made) files.detach();
  made = [];
});

// The files panel of a client whose "file" channel reaches a host engine with its own disk; both
// sides' homes are "/home/u" (fileChannelFakes.js).
function mount({ local = [], remote = [], localHome } = {}) {
  const viewer = fakeNative(new Map(local), { folder: '/home/t/Downloads', home: localHome });
  const host = fakeNative(new Map(remote));
  const files = new ViewerFileTransfers({ invoke: viewer.invoke, log: () => {}, peerId: () => 'host-A' });
  made.push(files);
  const channel = filePipe(host);
  files.adopt(channel);
  channel.open();
  render(<FilesPanel client={{ files }} invoke={viewer.invoke} />);
  return { viewer, host, files, channel };
}

const step = () => act(() => vi.advanceTimersByTimeAsync(5));
// Runs the clock in 5 ms steps until `holds`, at most one simulated minute.
async function until(what, holds) {
  for (let i = 0; i < 12_000 && !holds(); i += 1) await step();
  if (!holds()) throw new Error(`never: ${what}`);
}
const pane = (side) => document.querySelector(`.files-pane[data-side="${side}"]`);
const row = (name) => [...document.querySelectorAll('.files-transfer')].find((r) => r.textContent.startsWith(name));
const rowStatus = (name) => row(name)?.querySelector('.files-transfer-status').textContent;
const frames = (channel, t) => channel.sent.filter((m) => m?.t === t);
const click = (element) => act(async () => fireEvent.click(element));

async function pick(side, names) {
  await until(`${side} listing`, () => names.every((n) => within(pane(side)).queryByRole('checkbox', { name: n })));
  for (const name of names) await click(within(pane(side)).getByRole('checkbox', { name }));
  await click(pane(side).querySelector('[data-action="transfer"]'));
}

test('files sent together run one at a time, the others queued; one taken off the queue is not sent', async () => {
  const [a, b, c] = [bytesOf(300_000, 1), bytesOf(200_000, 2), bytesOf(100_000, 3)];
  const { host, viewer } = mount({ local: [['/home/u/a.bin', a], ['/home/u/b.bin', b], ['/home/u/c.bin', c]] });
  await until('the remote home', () => pane('remote').querySelector('.files-path').dataset.path === '/home/u');
  expect(viewer.calls.filter(([command]) => command === 'list_directory')).toEqual([['list_directory', { path: '/home/u', localSide: true }]]);

  await pick('local', ['a.bin', 'b.bin', 'c.bin']);
  expect(rowStatus('b.bin')).toBe('Queued');
  expect(rowStatus('c.bin')).toBe('Queued');
  await click(within(row('c.bin')).getByRole('button', { name: 'Remove from the list' }));
  expect(row('c.bin')).toBeUndefined();

  await until('both sent', () => rowStatus('a.bin') === 'Completed' && rowStatus('b.bin') === 'Completed');
  expect([...host.disk.keys()].sort()).toEqual(['/home/u/a.bin', '/home/u/b.bin']);
});

test('pausing an upload stops it at once and tells the host; resuming finishes it', async () => {
  const data = bytesOf(2 * MiB, 4);
  const { host, channel } = mount({ local: [['/home/u/big.bin', data]] });
  await until('the remote home', () => pane('remote').querySelector('.files-path').dataset.path === '/home/u');
  await pick('local', ['big.bin']);
  await until('bytes moving', () => channel.host.recv?.received > 0);
  await click(document.querySelector('[data-action="pause"]'));
  expect(rowStatus('big.bin')).toBe('Paused');
  expect(frames(channel, 'pause')).toHaveLength(1);
  await step();
  const held = channel.host.recv.received;
  await act(() => vi.advanceTimersByTimeAsync(10 * 60 * 1000));
  expect(channel.host.recv.received).toBe(held);
  expect(rowStatus('big.bin')).toBe('Paused');

  await click(document.querySelector('[data-action="resume"]'));
  expect(frames(channel, 'resume')).toHaveLength(1);
  await until('sent', () => rowStatus('big.bin') === 'Completed');
  expect(Buffer.compare(Buffer.from(host.disk.get('/home/u/big.bin')), Buffer.from(data))).toBe(0);
});

test('a download paused here waits for the bytes to stop; one paused by the host cannot be resumed here', async () => {
  const { viewer, channel } = mount({ remote: [['/home/u/one.bin', bytesOf(2 * MiB, 5)], ['/home/u/two.bin', bytesOf(2 * MiB, 6)]] });
  await until('the local home', () => pane('local').querySelector('.files-path').dataset.path === '/home/u');
  await pick('remote', ['one.bin']);
  await until('bytes moving', () => row('one.bin') && row('one.bin').querySelector('progress').value > 0);
  await click(document.querySelector('[data-action="pause"]'));
  expect(rowStatus('one.bin')).toBe('Pausing…');
  expect(document.querySelector('[data-action="resume"]').disabled).toBe(false);
  // The receiver's watchdog sees, at a tick without bytes, that the sender stopped.
  await until('paused', () => rowStatus('one.bin') === 'Paused');
  await click(document.querySelector('[data-action="resume"]'));
  await until('received', () => rowStatus('one.bin') === 'Completed');
  expect(viewer.disk.get('/home/u/one.bin')).toHaveLength(2 * MiB);

  await click(within(pane('remote')).getByRole('checkbox', { name: 'one.bin' }));
  await pick('remote', ['two.bin']);
  await until('bytes moving', () => row('two.bin')?.querySelector('progress').value > 0);
  act(() => channel.host.pauseTransfer());
  await step();
  expect(rowStatus('two.bin')).toBe('Paused');
  expect(screen.getByText('Paused by the other side')).toBeTruthy();
  expect(document.querySelector('[data-action="resume"]').disabled).toBe(true);
  act(() => channel.host.resumeTransfer());
  await until('received', () => rowStatus('two.bin') === 'Completed');
});

test('a download cut by the connection shows its retry, and finishes on the next channel to the same host', async () => {
  const data = bytesOf(2 * MiB, 7);
  const { viewer, host, files } = mount({ remote: [['/home/u/cut.bin', data]] });
  await until('the local home', () => pane('local').querySelector('.files-path').dataset.path === '/home/u');
  files.detach();
  const first = filePipe(host, 512 * 1024);
  files.adopt(first);
  first.open();
  await until('the remote home', () => pane('remote')?.querySelector('.files-path')?.dataset.path === '/home/u');
  await pick('remote', ['cut.bin']);
  await until('the first part in', () => files.engine.recv?.received >= 512 * 1024);
  act(() => first.cut());
  await until('the retry kept', () => rowStatus('cut.bin') === 'Resuming…');
  expect(row('cut.bin').textContent).toContain('The transfer will resume where it stopped.');
  expect(pane('remote').textContent).toContain('Connecting to the remote computer…');

  const second = filePipe(host);
  act(() => files.adopt(second));
  act(() => second.open());
  await until('received', () => rowStatus('cut.bin') === 'Completed');
  expect(frames(second, 'get')[0]).toMatchObject({ path: '/home/u/cut.bin', offset: 512 * 1024 });
  expect(Buffer.compare(Buffer.from(viewer.disk.get('/home/u/cut.bin')), Buffer.from(data))).toBe(0);
});

test('a folder whose name is not UTF-8 is shown with U+FFFD and its files are sent from their exact path', async () => {
  // "/home/caf\xe9": the byte 0xE9 escaped as U+EFE9.
  const home = '/home/caf\uEFE9';
  const { host } = mount({ local: [[`${home}/a.bin`, bytesOf(1000, 7)]], localHome: home });
  await until('the local listing', () => pane('local').querySelector('.files-path').dataset.path === home);
  expect(pane('local').querySelector('.files-path').textContent).toBe('/home/caf\uFFFD');
  await pick('local', ['a.bin']);
  await until('sent', () => rowStatus('a.bin') === 'Completed');
  expect(Buffer.compare(Buffer.from(host.disk.get('/home/u/a.bin')), Buffer.from(bytesOf(1000, 7)))).toBe(0);
});

test('a second Send of a file still moving says why it sends nothing; a new tick clears that', async () => {
  const { host } = mount({ local: [['/home/u/big.bin', bytesOf(2 * MiB, 8)], ['/home/u/small.bin', bytesOf(1000, 9)]] });
  await until('the remote home', () => pane('remote').querySelector('.files-path').dataset.path === '/home/u');
  const note = () => pane('local').querySelector('.files-action-note')?.textContent ?? null;
  await pick('local', ['big.bin']);
  expect(note()).toBeNull();
  await click(pane('local').querySelector('[data-action="transfer"]'));
  expect(note()).toBe('Already queued or being transferred: big.bin');
  // With a file not yet asked for, that one is queued and the other named.
  await click(within(pane('local')).getByRole('checkbox', { name: 'small.bin' }));
  expect(note()).toBeNull();
  await click(pane('local').querySelector('[data-action="transfer"]'));
  expect(note()).toBe('Already queued or being transferred: big.bin');
  expect(rowStatus('small.bin')).toBe('Queued');
  await until('both sent', () => rowStatus('big.bin') === 'Completed' && rowStatus('small.bin') === 'Completed');
  expect(host.disk.get('/home/u/small.bin')).toHaveLength(1000);
});

test('an empty folder says so, without the header of an empty table', async () => {
  mount({ local: [['/home/u/a.bin', bytesOf(10, 1)]] });
  await until('the remote home', () => pane('remote').querySelector('.files-path').dataset.path === '/home/u');
  expect(pane('remote').querySelector('.files-empty').textContent).toBe('This folder is empty.');
  expect(pane('remote').querySelector('table')).toBeNull();
  expect(pane('local').querySelector('.files-empty')).toBeNull();
  expect(pane('local').querySelectorAll('table thead')).toHaveLength(1);
});

import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { Profiler } from 'react';
import { afterEach, beforeAll, beforeEach, expect, test, vi } from 'vitest';
import i18n from '../../../locales/i18n.js';
import { apiUrl } from '../../../lib/config.js';
import { GuestScreen } from '../../../host/GuestScreen.jsx';
import { fakeIo } from './fakeSocket.js';
import { fakeVisibility } from '../fakeVisibility.js';

const io = vi.hoisted(() => ({ current: null }));
vi.mock('socket.io-client', () => ({ io: (...args) => io.current(...args) }));

const kNow = Date.UTC(2026, 11, 13, 8, 0, 0);
const kSession = {
  clientId: '123456789',
  code: 'AB39KF',
  hostToken: 'host-token',
  expiresAt: new Date(kNow + 3661 * 1000).toISOString(),
  expiresIn: 3661,
};

let invoke;
let fetchMock;

function reply(status, body = {}, headers = {}) {
  return { status, ok: status >= 200 && status < 300, headers: new Headers(headers), json: async () => body };
}

async function mount(createReply = reply(201, kSession)) {
  fetchMock.mockResolvedValueOnce(createReply);
  render(<GuestScreen />);
  await act(() => vi.advanceTimersByTimeAsync(0));
}

beforeAll(async () => {
  await i18n.changeLanguage('fr');
});

beforeEach(() => {
  vi.useFakeTimers({ now: kNow });
  io.current = fakeIo();
  invoke = vi.fn().mockResolvedValue(null);
  window.__TLP_IPC__ = { invoke, Channel: class {} };
  fetchMock = vi.fn().mockResolvedValue(reply(404));
  vi.stubGlobal('fetch', fetchMock);
  // The page starts its channel workers ahead; jsdom has none, so these never say they run.
  vi.stubGlobal('Worker', class {
    postMessage() {}
    terminate() {}
  });
  vi.spyOn(console, 'log').mockImplementation(() => {});
  vi.spyOn(console, 'warn').mockImplementation(() => {});
});

afterEach(() => {
  cleanup();
  delete window.__TLP_IPC__;
  vi.useRealTimers();
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
});

const calls = (command) => invoke.mock.calls.filter(([c]) => c === command).map(([, a]) => a);

test('shows the formatted ID and code, publishes the revocation record and registers', async () => {
  await mount();
  expect(screen.getByTestId('guest-id').textContent).toBe('123 456 789');
  expect(screen.getByTestId('guest-code').textContent).toBe('AB3-9KF');
  expect(screen.getByText('Expire dans 1 h 1 min')).toBeTruthy();
  expect(calls('set_guest_revoke_info')).toEqual([{ apiUrl, hostToken: 'host-token' }]);
  const socket = io.current.sockets[0];
  expect(socket.options.auth).toEqual({ token: 'host-token' });
  expect(screen.getByText('Chargement…')).toBeTruthy();
  await act(async () => socket.serverConnect());
  expect(screen.getByText('En attente du technicien…')).toBeTruthy();
  expect(socket.sent('client:register')[0][1].clientId).toBe('123456789');
});

test('the countdown runs down to the expiry card and the engine stays connected', async () => {
  await mount();
  const socket = io.current.sockets[0];
  socket.autoPong = true;
  await act(async () => socket.serverConnect());
  await act(() => vi.advanceTimersByTimeAsync(61 * 1000));
  expect(screen.getByText('Expire dans 1 h 0 min')).toBeTruthy();
  // The clock jumps over the last hour (as after a suspend) instead of firing an hour of the
  // spinner's steps: the countdown reads the clock, so one tick after the jump shows the expiry.
  vi.setSystemTime(Date.now() + 3600 * 1000);
  await act(() => vi.advanceTimersByTimeAsync(2 * 1000));
  expect(screen.getByText('La session de dépannage a expiré.')).toBeTruthy();
  expect(screen.queryByText('Terminer Velmora Lite')).toBe(null);
  expect(socket.disconnectCalls).toBe(0);
  expect(fetchMock.mock.calls.filter(([, init]) => init?.method === 'DELETE')).toEqual([]);
});

test('the countdown renders the screen once a minute, not once a second', async () => {
  let commits = 0;
  fetchMock.mockResolvedValueOnce(reply(201, kSession));
  render(
    <Profiler id="guest" onRender={() => { commits += 1; }}>
      <GuestScreen />
    </Profiler>,
  );
  await act(() => vi.advanceTimersByTimeAsync(0));
  const socket = io.current.sockets[0];
  socket.autoPong = true;
  await act(async () => socket.serverConnect());
  // 3659 s left after 2 s: "1 h 0 min" for the next 59 s, then "0 h 59 min".
  await act(() => vi.advanceTimersByTimeAsync(2 * 1000));
  const settled = commits;
  // Second by second, as each act renders once at its end.
  for (let i = 0; i < 58; i += 1) await act(() => vi.advanceTimersByTimeAsync(1000));
  expect(screen.getByText('Expire dans 1 h 0 min')).toBeTruthy();
  expect(commits).toBe(settled);
  await act(() => vi.advanceTimersByTimeAsync(2 * 1000));
  expect(screen.getByText('Expire dans 0 h 59 min')).toBeTruthy();
  expect(commits).toBe(settled + 1);
});

test('while the page is hidden the spinner and the countdown stand still; shown again the countdown is right at once', async () => {
  const { setHidden, restore } = fakeVisibility();
  try {
    await mount();
    const socket = io.current.sockets[0];
    socket.autoPong = true;
    await act(async () => socket.serverConnect());
    const spinner = document.querySelector('.guest-spinner');
    await act(() => vi.advanceTimersByTimeAsync(250));
    expect(spinner.style.transform).toBe('rotate(90deg)');

    act(() => setHidden(true));
    await act(() => vi.advanceTimersByTimeAsync(60 * 1000));
    expect(spinner.style.transform).toBe('rotate(90deg)');
    expect(screen.getByText('Expire dans 1 h 1 min')).toBeTruthy();

    act(() => setHidden(false));
    expect(screen.getByText('Expire dans 1 h 0 min')).toBeTruthy();
    await act(() => vi.advanceTimersByTimeAsync(250));
    expect(spinner.style.transform).toBe('rotate(180deg)');
  } finally {
    restore();
  }
});

test.each([
  ['429 with Retry-After', reply(429, {}, { 'Retry-After': '60' }), 'Trop de tentatives. Réessayez dans environ une minute.'],
  ['429 with Retry-After 0', reply(429, {}, { 'Retry-After': '0' }), 'Trop de tentatives. Réessayez dans environ une minute.'],
  ['server error', reply(500), 'Impossible de créer la session de dépannage. Vérifiez votre connexion Internet.'],
])('creation failure: %s', async (_, failure, text) => {
  await mount(failure);
  expect(screen.getByRole('alert').textContent).toContain(text);
  fetchMock.mockResolvedValueOnce(reply(201, kSession));
  fireEvent.click(screen.getByText('Réessayer'));
  await act(() => vi.advanceTimersByTimeAsync(0));
  expect(screen.getByTestId('guest-id').textContent).toBe('123 456 789');
});

test('the stop button revokes, shuts the engine down and clears the record', async () => {
  await mount();
  const socket = io.current.sockets[0];
  await act(async () => socket.serverConnect());
  fireEvent.click(screen.getByText('Terminer Velmora Lite'));
  await act(() => vi.advanceTimersByTimeAsync(0));
  const revoke = fetchMock.mock.calls.find(([, init]) => init?.method === 'DELETE');
  expect(revoke[0]).toBe(`${apiUrl}/guest/sessions/self`);
  expect(revoke[1].headers).toEqual({ Authorization: 'Bearer host-token' });
  expect(screen.getByText('Dépannage terminé')).toBeTruthy();
  expect(calls('set_guest_revoke_info').at(-1)).toEqual({ apiUrl: null, hostToken: null });
  expect(socket.disconnectCalls).toBe(1);
  expect(calls('jit_disarm')).toHaveLength(1);
});

import { act, cleanup, fireEvent, render } from '@testing-library/react';
import { afterEach, beforeEach, expect, test, vi } from 'vitest';
import '../../../locales/i18n.js';
import i18n from '../../../locales/i18n.js';
import '../../../locales/tables.js';
import { ViewerScreen } from '../../../viewer/ViewerScreen.jsx';
import { ViewerSessionClient } from '../../../viewer/ViewerSessionClient.js';
import { ViewerPeer } from './viewerPeer.js';
import { fakeIo } from '../host/fakeSocket.js';

let io;
let peers;
let calls;

beforeEach(async () => {
  vi.useFakeTimers();
  vi.spyOn(console, 'warn').mockImplementation(() => {});
  io = fakeIo();
  peers = [];
  calls = [];
  await i18n.changeLanguage('en');
});
afterEach(() => {
  cleanup();
  vi.useRealTimers();
  vi.restoreAllMocks();
});

const tick = (ms = 0) => act(() => vi.advanceTimersByTimeAsync(ms));

// A viewer connected to a device whose "hid" channel is open.
async function connectedViewer(props = {}) {
  const deps = {
    io,
    createPeer: (config) => {
      const p = new ViewerPeer(config);
      peers.push(p);
      return p;
    },
    invoke: async (cmd, args) => {
      calls.push([cmd, args]);
      return cmd === 'get_machine_id' ? 'm1' : null;
    },
    fetchIceServers: async () => [],
  };
  const view = render(<ViewerScreen remoteClientId="111" remoteLabel="Poste" deps={deps} {...props} />);
  await tick();
  io.sockets.at(-1).serverConnect();
  await tick();
  const peer = peers.at(-1);
  const hid = peer.channel('hid');
  hid.open();
  peer.connectionState = 'connected';
  await act(async () => peer.onconnectionstatechange());
  await tick();
  const receive = (message) => act(async () => hid.receive(message));
  const inputs = () => hid.messages().filter((m) => m.type === 'hid');
  return { view, peer, hid, receive, inputs };
}

// A viewer whose signaling is up and whose device has not answered yet.
async function connectingViewer() {
  const deps = { io, createPeer: (config) => new ViewerPeer(config), invoke: async () => null, fetchIceServers: async () => [] };
  const view = render(<ViewerScreen remoteClientId="111" remoteLabel="Poste" deps={deps} />);
  await tick();
  io.sockets.at(-1).serverConnect();
  await tick();
  return view;
}

const text = (view, selector) => view.container.querySelector(selector)?.textContent ?? null;

test('posture and black-screen messages change the toolbar', async () => {
  const { view, receive } = await connectedViewer();
  const tools = view.container.querySelector('.viewer-tools');
  expect(tools.dataset.viewOnly).toBe('off');
  await receive({ type: 'posture_state', viewOnly: true, permLevel: 'no_files_clipboard' });
  expect(tools.dataset.viewOnly).toBe('on');
  expect(tools.dataset.permLevel).toBe('no_files_clipboard');
  expect(text(view, '.viewer-view-only')).toBe('Take back control');
  expect(text(view, '.viewer-perm-level')).toBe('Leave restricted mode');
  expect(view.container.textContent).toContain('Restricted mode: some actions are blocked on the remote computer.');
  await receive({ type: 'posture_state', viewOnly: false, permLevel: 'full' });

  await receive({ type: 'black_screen', on: true });
  expect(tools.dataset.blackScreen).toBe('on');
  expect(text(view, '.viewer-black-screen')).toBe('Turn black screen off');
  for (const [error, words] of [
    ['unsupported', 'Black screen is not supported on this computer.'],
    ['denied', 'Black screen was refused on this computer.'],
    ['failed', 'Black screen not available'],
  ]) {
    await receive({ type: 'black_screen', on: false, error });
    expect(tools.dataset.blackScreen).toBe('off');
    expect(text(view, '.viewer-black-screen-error')).toBe(words);
  }
  await receive({ type: 'black_screen', on: false });
  expect(view.container.querySelector('.viewer-black-screen-error')).toBeNull();
});

test('the black-screen button asks the device, which answers', async () => {
  const { view, hid } = await connectedViewer();
  await act(async () => view.container.querySelector('.viewer-black-screen').click());
  expect(hid.messages().filter((m) => m.type === 'black_screen')).toEqual([{ type: 'black_screen', on: true }]);
});

test('keys go to the device; view-only, a text field or a keyboard dialog stop them', async () => {
  const { view, receive, inputs } = await connectedViewer();
  const press = (init) => act(async () => {
    window.dispatchEvent(new KeyboardEvent('keydown', { bubbles: true, ...init }));
    window.dispatchEvent(new KeyboardEvent('keyup', { bubbles: true, ...init }));
  });
  await press({ key: 'a', keyCode: 65 });
  expect(inputs()).toEqual([
    { kind: 'key_down', keyCode: 65, key: 'a', type: 'hid' },
    { kind: 'key_up', keyCode: 65, type: 'hid' },
  ]);
  await receive({ type: 'posture_state', viewOnly: true, permLevel: 'full' });
  expect(view.container.querySelector('.viewer-surface').dataset.input).toBe('off');
  await press({ key: 'b', keyCode: 66 });
  await receive({ type: 'posture_state', viewOnly: false, permLevel: 'full' });
  const field = document.createElement('input');
  document.body.append(field);
  field.focus();
  await press({ key: 'c', keyCode: 67 });
  field.remove();
  expect(inputs()).toHaveLength(2);
});

test('Ctrl+Alt+Shift+A runs the sound self-test and sends the device nothing, view-only or not', async () => {
  const { receive, inputs } = await connectedViewer();
  await receive({ type: 'posture_state', viewOnly: true, permLevel: 'full' });
  const shortcut = { key: 'A', code: 'KeyA', keyCode: 65, ctrlKey: true, altKey: true, shiftKey: true, bubbles: true };
  await act(async () => {
    window.dispatchEvent(new KeyboardEvent('keydown', shortcut));
    window.dispatchEvent(new KeyboardEvent('keyup', shortcut));
  });
  await tick();
  expect(calls.filter(([cmd]) => cmd === 'get_opus_encoder_config')).toHaveLength(1);
  expect(calls.filter(([cmd]) => cmd === 'encode_audio_frame')).toHaveLength(100);
  expect(inputs()).toEqual([]);
});

test.each([
  ['an answer while connected is shown', false, '12-34-56'],
  ['an answer after a later state change is dropped', true, 'Code not available'],
])('security code: %s', async (_name, failFirst, shown) => {
  const answers = [];
  vi.spyOn(ViewerSessionClient.prototype, 'getSafetyCode').mockImplementation(() => new Promise((resolve) => answers.push(resolve)));
  const { view, peer } = await connectedViewer();
  await act(async () => view.container.querySelector('.viewer-security').click());
  if (failFirst) {
    peer.connectionState = 'failed';
    await act(async () => peer.onconnectionstatechange());
  }
  await act(async () => answers[0]('12-34-56'));
  expect(view.container.querySelector('.viewer-security-code code').textContent).toBe(shown);
});

test('device text is written to the clipboard; the poll waits for the switch', async () => {
  const { view, receive } = await connectedViewer();
  await receive({ type: 'clipboard', text: 'from device' });
  await tick(3000);
  expect(calls.filter(([c]) => c === 'set_clipboard_text')).toEqual([['set_clipboard_text', { text: 'from device' }]]);
  expect(calls.some(([c]) => c === 'clip_probe')).toBe(false);
  await act(async () => view.container.querySelector('.viewer-shared-clipboard').click());
  await tick(1000);
  expect(calls.some(([c]) => c === 'clip_probe')).toBe(true);
});

// An image from the device over the "clip" channel reaches the technician's clipboard only with
// the shared-clipboard switch on and a posture that allows the clipboard.
test('a clipboard image from the device is applied only when shared and allowed', async () => {
  const cases = [
    { name: 'switch off', shared: false, posture: null, applied: false },
    { name: 'shared, no clipboard in the posture', shared: true, posture: { viewOnly: false, permLevel: 'no_files_clipboard' }, applied: false },
    { name: 'shared, view only', shared: true, posture: { viewOnly: true, permLevel: 'full' }, applied: false },
    { name: 'shared and allowed', shared: true, posture: null, applied: true },
  ];
  for (const c of cases) {
    calls = [];
    const { view, peer, receive } = await connectedViewer();
    if (c.posture) await receive({ type: 'posture_state', ...c.posture });
    if (c.shared) await act(async () => view.container.querySelector('.viewer-shared-clipboard').click());
    const clip = peer.channel('clip');
    clip.open();
    await act(async () => {
      clip.receive({ t: 'img', id: 'c1', total: 3 });
      clip.receive(new Uint8Array([1, 2, 3]).buffer);
      clip.receive({ t: 'end', id: 'c1' });
    });
    await tick();
    expect(calls.some(([cmd]) => cmd === 'set_clipboard_image_png'), c.name).toBe(c.applied);
    cleanup();
  }
});

test('full screen goes through the native command and is left when the viewer goes', async () => {
  const { view } = await connectedViewer();
  await act(async () => view.container.querySelector('.viewer-fullscreen').click());
  expect(view.container.textContent).toContain('Hold Esc to exit full screen');
  await tick(3000);
  expect(view.container.textContent).not.toContain('Hold Esc to exit full screen');
  view.unmount();
  expect(calls.filter(([c]) => c === 'set_window_fullscreen')).toEqual([
    ['set_window_fullscreen', { fullscreen: true }],
    ['set_window_fullscreen', { fullscreen: false }],
  ]);
});

test('a refusal of the service is its own outcome over the picture, with the failed state in words; retry starts afresh', async () => {
  const { view } = await connectedViewer();
  const socket = io.sockets.at(-1);
  await act(async () => socket.fire('connection:error', { error: 'limit', code: 'session_limit_reached' }));
  const outcome = view.container.querySelector('.viewer-outcome');
  expect(outcome.dataset.outcome).toBe('error');
  expect(outcome.querySelector('h2').textContent).toBe('Session limit reached');
  expect(outcome.textContent).not.toContain('declined');
  expect(text(view, '.viewer-status-text')).toBe('Connection to Poste failed');
  expect(view.container.querySelector('.viewer-surface')).not.toBeNull();
  const panelButtons = () => [...view.container.querySelectorAll('[data-panel]')];
  expect(panelButtons().length).toBeGreaterThan(5);
  expect(panelButtons().filter((b) => !b.disabled)).toEqual([]);
  const sockets = io.sockets.length;
  await act(async () => view.container.querySelector('.viewer-retry').click());
  await tick();
  expect(io.sockets.length).toBe(sockets + 1);
  expect(view.container.querySelector('.viewer-outcome')).toBeNull();
  expect(text(view, '.viewer-status-text')).toBe('Connecting to Poste…');
  expect(panelButtons().filter((b) => !b.disabled)).toEqual([]);
});

test('the tools wait for the connection', async () => {
  const panelButtons = (view) => [...view.container.querySelectorAll('[data-panel]')];
  const connecting = await connectingViewer();
  expect(text(connecting, '.viewer-status-text')).toBe('Connecting to Poste…');
  expect(panelButtons(connecting).length).toBeGreaterThan(5);
  expect(panelButtons(connecting).filter((b) => !b.disabled)).toEqual([]);
  cleanup();
  const { view } = await connectedViewer();
  expect(text(view, '.viewer-status-text')).toBe('Connected to Poste');
  expect(panelButtons(view).filter((b) => b.disabled)).toEqual([]);
});

test.each([
  ['ended the session', { type: 'session_ended_by_host' }],
  ['stopped sharing the screen', { type: 'host:sharing-stopped' }],
])('after the person %s: no Retry, only Close, and the tools are disabled', async (_, message) => {
  const disconnects = [];
  const { view, peer, receive } = await connectedViewer({ onDisconnect: () => disconnects.push(true) });
  await act(async () => view.container.querySelector('[data-panel="files"]').click());
  await receive(message);
  peer.connectionState = 'disconnected';
  await act(async () => peer.onconnectionstatechange?.());
  await tick(10000);
  const outcome = view.container.querySelector('.viewer-outcome');
  expect(outcome.dataset.outcome).toBe('host');
  expect(outcome.querySelector('.viewer-retry')).toBeNull();
  expect([...view.container.querySelectorAll('[data-panel]')].filter((b) => !b.disabled)).toEqual([]);
  for (const selector of ['.viewer-screenshot', '.viewer-record', '.viewer-view-only', '.viewer-black-screen', '.viewer-mic']) {
    expect(view.container.querySelector(selector)?.disabled, selector).toBe(true);
  }
  await act(async () => outcome.querySelector('.viewer-outcome-close').click());
  expect(disconnects).toEqual([true]);
});

test('a refused support code is asked for again, and the retry carries the new one', async () => {
  const deps = {
    io,
    createPeer: (config) => new ViewerPeer(config),
    invoke: async () => null,
    fetchIceServers: async () => [],
  };
  const view = render(<ViewerScreen remoteClientId="111" remoteLabel="Poste" unattendedToken="AAAAAA" tokenKind="guest" deps={deps} />);
  await tick();
  io.sockets.at(-1).serverConnect();
  await tick();
  expect(io.sockets.at(-1).sent('connection:request').at(-1)[1].guestToken).toBe('AAAAAA');
  await act(async () => io.sockets.at(-1).fire('connection:error', { error: 'denied', code: 'guest_denied' }));
  const retryButton = () => view.container.querySelector('.viewer-retry');
  const input = view.container.querySelector('.viewer-retry-code input');
  expect(input).not.toBeNull();
  expect(retryButton().disabled).toBe(true);
  await act(async () => fireEvent.change(input, { target: { value: ' BBBBBB ' } }));
  expect(retryButton().disabled).toBe(false);
  await act(async () => retryButton().click());
  await tick();
  io.sockets.at(-1).serverConnect();
  await tick();
  expect(io.sockets.at(-1).sent('connection:request').at(-1)[1].guestToken).toBe('BBBBBB');
  expect(view.container.querySelector('.viewer-outcome')).toBeNull();
});

test('the approval pending and the person deciding are told while the request waits', async () => {
  const deps = {
    io, createPeer: (config) => new ViewerPeer(config), invoke: async (cmd) => (cmd === 'get_machine_id' ? 'm1' : null), fetchIceServers: async () => [],
  };
  const view = render(<ViewerScreen remoteClientId="111" remoteLabel="Poste" deps={deps} />);
  await tick();
  io.sockets.at(-1).serverConnect();
  await tick();
  expect(view.container.querySelector('.viewer-waiting')).toBeNull();
  await tick(1500);
  expect(view.container.querySelector('.viewer-waiting').dataset.notice).toBe('deciding');
  expect(text(view, '.viewer-status-text')).toBe('Waiting for approval');
  await act(async () => io.sockets.at(-1).fire('connection:sent', { status: 'pending_approval', requestId: 'r1' }));
  expect(view.container.querySelector('.viewer-waiting').dataset.notice).toBe('approval-pending');
  expect(text(view, '.viewer-status-text')).toBe('Approval pending');
  await act(async () => io.sockets.at(-1).fire('capture:reauth', { clientId: '111', pending: true, reason: 'portal' }));
  expect(view.container.querySelector('.viewer-reauth').textContent).toContain('Screen sharing needs approval again');
});

test('a guest session never says that the person must accept, however slow the answer', async () => {
  const deps = {
    io, createPeer: (config) => new ViewerPeer(config), invoke: async (cmd) => (cmd === 'get_machine_id' ? 'm1' : null), fetchIceServers: async () => [],
  };
  const view = render(<ViewerScreen remoteClientId="111" remoteLabel="Poste" unattendedToken="AB39KF" tokenKind="guest" deps={deps} />);
  await tick();
  io.sockets.at(-1).serverConnect();
  for (const wait of [1000, 500, 5000, 20000]) {
    await tick(wait);
    expect(view.container.querySelector('.viewer-waiting')).toBeNull();
    expect(text(view, '.viewer-status-text')).toBe('Connecting to Poste…');
    expect(view.container.textContent).not.toContain(i18n.t('session.awaitingConsentBody'));
  }
});

test('a dialog of the viewer takes the keyboard: Tab stays in it, Escape answers it, the device gets no key', async () => {
  const { view, inputs } = await connectedViewer();
  await act(async () => view.container.querySelector('.viewer-security').click());
  const dialog = document.querySelector('[aria-modal="true"]');
  expect(dialog.contains(document.activeElement)).toBe(true);
  await act(async () => {
    window.dispatchEvent(new KeyboardEvent('keydown', { key: 'a', keyCode: 65, bubbles: true }));
    document.body.dispatchEvent(new KeyboardEvent('keydown', { key: 'b', keyCode: 66, bubbles: true }));
  });
  document.activeElement.dispatchEvent(new KeyboardEvent('keydown', { key: 'Tab', bubbles: true }));
  expect(dialog.contains(document.activeElement)).toBe(true);
  await act(async () => document.activeElement.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true })));
  expect(document.querySelector('[aria-modal="true"]')).toBeNull();
  expect(inputs()).toEqual([]);
});

test('a device that never comes online ends with why, in the page language', async () => {
  const deps = {
    io,
    createPeer: (config) => new ViewerPeer(config),
    invoke: async (cmd) => (cmd === 'get_machine_id' ? 'm1' : null),
    fetchIceServers: async () => [],
  };
  const view = render(<ViewerScreen remoteClientId="987654321" remoteLabel="987654321" deps={deps} />);
  await tick();
  io.sockets.at(-1).serverConnect();
  await tick();
  const socket = io.sockets.at(-1);
  await act(async () => socket.fire('connection:error', { error: 'Client not found or offline' }));
  await tick(1000);
  expect(text(view, '.viewer-status-text')).toBe('Waiting for 987654321 to come online…');
  // The service answers each new request the same, until the client gives up.
  let answered = 1;
  for (let waited = 0; waited <= 125000; waited += 5000) {
    await tick(5000);
    const requests = socket.sent('connection:request').length;
    if (requests > answered) await act(async () => socket.fire('connection:error', { error: 'Client not found or offline' }));
    answered = requests;
  }
  // Never connected to, it says the device was not found (not "disconnected"), and offers no
  // Retry: the ID is to be checked.
  const outcome = view.container.querySelector('.viewer-outcome');
  expect(outcome.querySelector('h2').textContent).toBe('Device not found.');
  expect(text(view, '.viewer-status-text')).toBe('Device not found.');
  const why = outcome.querySelector('[data-reason="unreachable"]');
  expect(why.textContent).toBe(i18n.t('session.unreachableBody', { name: '987654321' }));
  expect(why.textContent).toContain('987654321');
  expect(outcome.querySelector('.viewer-retry')).toBeNull();
  expect(outcome.querySelector('.viewer-outcome-close')).not.toBeNull();
  await act(async () => i18n.changeLanguage('fr'));
  expect(outcome.querySelector('h2').textContent).toBe('Appareil introuvable.');
  expect(why.textContent).toMatch(/^987654321 n’est pas en ligne/);
});

test("the service's other errors end with their code and a Retry, which starts afresh without the reason", async () => {
  const view = await connectingViewer();
  await act(async () => io.sockets.at(-1).fire('connection:error', { error: 'Target busy', code: 'busy' }));
  const outcome = view.container.querySelector('.viewer-outcome');
  expect(outcome.querySelector('h2').textContent).toBe('Connection to Poste failed');
  expect(outcome.querySelector('[data-reason="service"]').textContent).toContain('busy');
  await act(async () => outcome.querySelector('.viewer-retry').click());
  await tick();
  expect(view.container.querySelector('[data-reason]')).toBeNull();
});

import { act, cleanup, render } from '@testing-library/react';
import { afterEach, beforeEach, expect, test, vi } from 'vitest';
import '../../../locales/i18n.js';
import i18n from '../../../locales/i18n.js';
import '../../../locales/tables.js';
import { registerConnection } from '../../../viewer/liveConnections.js';
import { pageSlotLabel, SessionSlotPage } from '../../../viewer/SessionSlotPage.jsx';

// A native side with one slot: the test sets its claim, visibility and pending close clicks.
function fakeNative() {
  const native = { claim: null, visible: false, clicks: 0, calls: [] };
  native.invoke = vi.fn(async (cmd, args) => {
    native.calls.push([cmd, args]);
    switch (cmd) {
      case 'session_window_claim': return native.claim;
      case 'session_window_is_visible': return native.visible;
      case 'session_window_take_close_request': {
        const taken = native.clicks > 0;
        native.clicks = 0;
        return taken;
      }
      case 'session_window_set_close_guard': {
        const pending = !args.guarded && native.clicks > 0;
        if (!args.guarded) native.clicks = 0;
        return pending;
      }
      default: return null;
    }
  });
  native.sent = (cmd) => native.calls.filter(([c]) => c === cmd).map(([, a]) => a);
  return native;
}

let viewers;
function Viewer(props) {
  viewers.push(props);
  return <div data-testid="viewer">{props.remoteLabel}</div>;
}

beforeEach(() => {
  vi.useFakeTimers();
  viewers = [];
});
afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

const guard = { accessToken: async () => 'tok' };
const claim = (generation, targetId = '111') => ({ generation, targetId, unattendedToken: null, tokenKind: 'guest', toolsOnly: false, waitForOnline: false });

async function mount(native, lookupNames = async () => ({ 111: 'Poste de Léa' })) {
  const page = render(
    <SessionSlotPage guard={guard} invoke={native.invoke} slot="session-1" loadViewer={async () => Viewer} lookupNames={lookupNames} />,
  );
  await act(() => vi.advanceTimersByTimeAsync(0));
  return page;
}

const tick = (ms) => act(() => vi.advanceTimersByTimeAsync(ms));

test('the label comes from the window, else ?slot=, else empty', () => {
  expect(pageSlotLabel('session-2', '?slot=session-3')).toBe('session-2');
  expect(pageSlotLabel('', '?slot=session-3')).toBe('session-3');
  expect(pageSlotLabel(undefined, '')).toBe('');
});

test('a shown claim mounts the viewer, titled with the device name, following the language', async () => {
  const native = fakeNative();
  native.claim = claim(1);
  native.visible = true;
  const page = await mount(native);
  await tick(800);
  expect(page.getByTestId('viewer').textContent).toBe('Poste de Léa');
  expect(viewers.at(-1)).toMatchObject({ remoteClientId: '111', tokenKind: 'guest', windowVisible: true });
  expect(native.sent('session_window_set_title').at(-1)).toEqual({ slot: 'session-1', title: 'Velmora — Session Poste de Léa' });
  await act(() => i18n.changeLanguage('en'));
  await tick(0);
  expect(native.sent('session_window_set_title').length).toBeGreaterThan(2);
  await act(() => i18n.changeLanguage('fr'));
});

test('with the guard on, one close click raises the counter once, by the poll or when the guard goes off', async () => {
  const native = fakeNative();
  native.claim = claim(2);
  native.visible = true;
  await mount(native);
  await tick(800);
  act(() => viewers.at(-1).onCloseGuardChange(true));
  await tick(0);
  native.clicks = 1;
  await tick(250);
  expect(viewers.at(-1).closeRequestNonce).toBe(1);
  await tick(1000);
  expect(viewers.at(-1).closeRequestNonce).toBe(1);
  native.clicks = 1;
  act(() => viewers.at(-1).onCloseGuardChange(false));
  await tick(0);
  expect(viewers.at(-1).closeRequestNonce).toBe(2);
  await tick(1000);
  expect(viewers.at(-1).closeRequestNonce).toBe(2);
});

test('onDisconnect releases the slot and never remounts that generation; the second free poll hangs up', async () => {
  const native = fakeNative();
  native.claim = claim(3);
  native.visible = true;
  const page = await mount(native);
  await tick(800);
  act(() => viewers.at(-1).onDisconnect());
  await tick(0);
  expect(native.sent('session_window_release')).toEqual([{ slot: 'session-1' }]);
  await tick(1600);
  expect(page.queryByTestId('viewer')).toBeNull();

  registerConnection({ disconnect: vi.fn() });
  native.claim = null;
  await tick(800);
  expect(native.sent('log_frontend')).toEqual([]);
  await tick(800);
  expect(native.sent('log_frontend')).toEqual([
    { message: '[5.170] session-1 : slot libre mais 1 client(s) WebRTC encore vivant(s) → raccrochés' },
  ]);
  native.claim = claim(4);
  await tick(800);
  expect(page.getByTestId('viewer')).toBeTruthy();
});

test('confirmAutoRelaunch holds only for a visible window with the same generation', async () => {
  const native = fakeNative();
  native.claim = claim(5);
  native.visible = true;
  await mount(native);
  await tick(800);
  const confirm = viewers.at(-1).confirmAutoRelaunch;
  await expect(confirm()).resolves.toBe(true);
  native.visible = false;
  await expect(confirm()).resolves.toBe(false);
  native.visible = true;
  native.claim = claim(6);
  await expect(confirm()).resolves.toBe(false);
});

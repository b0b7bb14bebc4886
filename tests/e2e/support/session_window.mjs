// Instance B's session windows: the page of one slot, and a session opened in "session-1" with
// a guest's ID and code by a signed-in technician.
import assert from 'node:assert/strict';
import { invoke, until } from './program.mjs';

/** The page of the session window `label` of program `b`. */
export const sessionPage = (b, label) => until(`the page of ${label}`, async () => {
  for (const p of b.browser.contexts().flatMap((c) => c.pages())) {
    if (!p.url().endsWith('/session.html')) continue;
    if ((await p.evaluate(() => window.__TLP_IPC__?.label)) === label) return p;
  }
  return undefined;
});

/** Signs B's technician in, opens "session-1" on the guest and waits until its viewer is connected. */
export async function openConnectedViewer(b, standin, { clientId, code }) {
  const main = await b.page('index.html');
  await main.evaluate((token) => localStorage.setItem('tlp_account_session', JSON.stringify({ accessToken: token })), standin.technicianToken);
  const opened = await invoke(main, 'session_window_open', {
    targetId: clientId, unattendedToken: code, tokenKind: 'guest', toolsOnly: false, waitForOnline: false,
  });
  assert.deepEqual(opened, { ok: 'session-1' });
  const viewer = await sessionPage(b, 'session-1');
  await viewer.waitForSelector('.viewer-status[data-status="connected"]', { timeout: 30000 });
  return viewer;
}

// The main page while the guest screen waits for a technician: nothing on it may keep the browser
// producing frames at the display's rate (under software compositing every frame costs CPU for
// as long as the person waits). Counted in a trace of the browser's compositor.

import { expect, test } from 'vitest';
import { routeApi, usePagesInChromium } from './harness.js';

const pages = usePagesInChromium();

// The API hands out a guest session; the signaling server (socket.io over its WebSocket
// transport) accepts the host, so that the screen reaches "waiting for the technician".
async function serveGuestAndSignaling(tab) {
  await routeApi(tab, {});
  await tab.routeWebSocket(/\/socket\.io\//, (ws) => {
    // Engine.IO "open", then a socket.IO "connect" answer to the host's own.
    ws.send(`0${JSON.stringify({ sid: 'e1', upgrades: [], pingInterval: 25000, pingTimeout: 20000, maxPayload: 1000000 })}`);
    ws.onMessage((message) => {
      const connect = /^40(\/[^,]*),/.exec(String(message));
      if (connect) ws.send(`40${connect[1]},{"sid":"s1"}`);
    });
  });
}

// Frames begun by the renderer's compositor and frames drawn, per second, over `ms`.
async function frameRates(browser, tab, ms) {
  await browser.startTracing(tab, { categories: ['cc', 'disabled-by-default-devtools.timeline.frame'] });
  await tab.waitForTimeout(ms);
  const { traceEvents } = JSON.parse((await browser.stopTracing()).toString());
  const count = (name) => traceEvents.filter((e) => e.name === name).length;
  return { begun: (count('Scheduler::BeginImplFrame') * 1000) / ms, drawn: (count('DrawFrame') * 1000) / ms };
}

test('while the guest screen waits, frames come a few times a second, not at the display rate', async () => {
  const { tab, context } = await pages.open('index.html', {
    replies: { safety_pull: '[]', chat_drain_pending: [], chat_drain_outbox: [], safety_drain_dismissed: [] },
    before: serveGuestAndSignaling,
  });
  await expect.poll(() => tab.textContent('.guest-status'), { timeout: 15000 }).toContain('En attente du technicien');
  await expect.poll(() => tab.locator('.guest-spinner').count()).toBe(1);
  const rates = await frameRates(pages.browser, tab, 3000);
  // The waiting spinner still turns: some frames are drawn, so the trace does see them.
  expect(rates.drawn).toBeGreaterThan(0);
  // A display-rate animation begins about 60 frames a second, even a stepped CSS one.
  expect(rates.begun).toBeLessThan(20);
  expect(rates.drawn).toBeLessThan(10);
  await context.close();
});

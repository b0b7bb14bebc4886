// B's session window connected to the scripted fake host page, laid out as a technician sees it:
// at 1280 × 800, 1920 × 1080 and 1024 × 640, with each tool open and with none, the host's picture
// stays whole in the window and takes most of it, and the document never scrolls (a screenshot of
// each state is kept in build/test-output/viewer-layout-e2e/). Then an outcome of the host marks
// the slot ended, and the slot opened again for that device starts a fresh session.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { invoke, scaled, until } from '../support/program.mjs';
import { openConnectedViewer, sessionPage } from '../support/session_window.mjs';
import { startScriptedHost } from '../support/scripted_host.mjs';
import { startProgramOnDisplay, startXvfb } from '../support/xvfb.mjs';

const kShots = join(dirname(fileURLToPath(import.meta.url)), '../../../build/test-output/viewer-layout-e2e');
const kPanels = ['files', 'procs', 'terminal', 'inventory', 'scripts', 'assistant', 'install', 'reboot', 'chat', 'annotations', 'liveStats', 'summary'];
const kSizes = [[1280, 800], [1920, 1080], [1024, 640]];

// The least share of the window's width the picture's surface keeps with tool `id` open: all of it
// without a drawer, most of it beside one. The terminal's drawer is wider, for a shell's 80 columns
// from 1280 pixels on (about 650 pixels at 12-pixel type), so the picture keeps less beside it.
const surfaceShare = (id) => {
  if (id === null || id === 'liveStats') return 0.99;
  return id === 'terminal' ? 0.35 : 0.6;
};

let scripted, standin, xb, b, host, viewer, session;

before(async () => {
  scripted = await startScriptedHost();
  ({ standin, host, session } = scripted);
  xb = await startXvfb();
  b = await startProgramOnDisplay(xb, 'tlp-e2e-b');
  viewer = await openConnectedViewer(b, standin, session);
});

after(async () => {
  await b?.stop();
  await xb?.stop();
  await scripted?.stop();
});

// The picture's box (the video's content with its aspect kept), the surface it is fitted into and
// how far the document can scroll.
function measure() {
  const surface = document.querySelector('.viewer-surface').getBoundingClientRect();
  const video = document.querySelector('.viewer-video');
  const scale = Math.min(surface.width / video.videoWidth, surface.height / video.videoHeight);
  const w = video.videoWidth * scale;
  const h = video.videoHeight * scale;
  return {
    surface: { width: surface.width, height: surface.height },
    picture: { left: surface.left + (surface.width - w) / 2, top: surface.top + (surface.height - h) / 2, width: w, height: h },
    scroll: {
      x: document.scrollingElement.scrollWidth - document.scrollingElement.clientWidth,
      y: document.scrollingElement.scrollHeight - document.scrollingElement.clientHeight,
    },
  };
}

test("with each tool open or none, the host's picture stays whole and large and the window never scrolls", async () => {
  mkdirSync(kShots, { recursive: true });
  await until("the host's video playing", () => viewer.evaluate(() => document.querySelector('.viewer-video')?.videoWidth > 0), 30000);
  for (const [width, height] of kSizes) {
    await viewer.setViewportSize({ width, height });
    for (const id of [null, ...kPanels]) {
      if (id !== null) await viewer.click(`[data-panel="${id}"]`);
      await viewer.waitForTimeout(200);
      const m = await viewer.evaluate(measure);
      const name = `${width}x${height}-${id ?? 'none'}`;
      await viewer.screenshot({ path: join(kShots, `${name}.png`) });
      const where = `${name}: ${JSON.stringify(m)}`;
      assert.deepEqual(m.scroll, { x: 0, y: 0 }, where);
      assert.ok(m.picture.left >= 0 && m.picture.top >= 0, where);
      assert.ok(m.picture.left + m.picture.width <= width + 0.5 && m.picture.top + m.picture.height <= height + 0.5, where);
      assert.ok(m.surface.height / height > 0.9, where);
      assert.ok(m.surface.width / width > surfaceShare(id), where);
      assert.ok(Math.max(m.picture.width / m.surface.width, m.picture.height / m.surface.height) > 0.999, where);
      if (id !== null) {
        // A tool that shows a dialog (the restart's) is left as a dialog is, by Escape.
        if (await viewer.$('[aria-modal="true"]')) await viewer.keyboard.press('Escape');
        if (await viewer.$(`[data-panel="${id}"][aria-pressed="true"]`)) await viewer.click(`[data-panel="${id}"]`);
      }
    }
  }
  await viewer.setViewportSize({ width: 1280, height: 800 });
});

test('an outcome of the host shows over the picture and marks the slot ended; opened again, the slot starts afresh', async () => {
  const main = await b.page('index.html');
  const { ok: first } = await invoke(main, 'session_window_claim', { slot: 'session-1' });
  await host.evaluate((m) => window.fakeHost.sendHid(m), { type: 'session_ended_by_host' });
  await viewer.waitForSelector('.viewer-outcome[data-outcome="host"][data-value="session_ended_by_host"]', { timeout: scaled(15000) });
  await viewer.screenshot({ path: join(kShots, '1280x800-outcome.png') });
  // Ended, the slot is no longer the session in progress for that device: opening it again
  // claims it afresh, with a new generation and a new viewer.
  const open = () => invoke(main, 'session_window_open', {
    targetId: session.clientId, unattendedToken: session.code, tokenKind: 'guest', toolsOnly: false, waitForOnline: false,
  });
  await until('the slot marked ended', async () => {
    assert.deepEqual(await open(), { ok: 'session-1' });
    const { ok: claim } = await invoke(main, 'session_window_claim', { slot: 'session-1' });
    return claim.generation > first.generation ? claim : undefined;
  }, 10000);
  const page = await sessionPage(b, 'session-1');
  await page.waitForSelector('.viewer-outcome', { state: 'detached', timeout: scaled(15000) });
  await page.waitForSelector('.viewer-status[data-status="connecting"], .viewer-status[data-status="connected"]', { timeout: scaled(15000) });
});

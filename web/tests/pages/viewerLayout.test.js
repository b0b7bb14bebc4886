// The session window's viewer in Chromium at the window sizes a technician uses, connected to a
// device in memory (its tools wait for the connection): with each tool open (and none), the
// picture stays whole in the window and takes most of it, the document never scrolls, and the
// tool's own box scrolls instead. A screenshot of each state is kept in
// build/test-output/viewer-layout/ for review.

import { mkdirSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { expect, test } from 'vitest';
import { usePagesInChromium } from './harness.js';

const pages = usePagesInChromium();
const kShots = join(dirname(fileURLToPath(import.meta.url)), '../../../build/test-output/viewer-layout');

// The toolbar's tools, in its order (the list of viewer/panels/index.js).
const kPanels = ['files', 'procs', 'terminal', 'inventory', 'scripts', 'assistant', 'install', 'reboot', 'chat', 'annotations', 'liveStats', 'summary'];
const kSizes = [[1280, 800], [1920, 1080], [1024, 640]];
// The least share of the window's width the picture's surface keeps with tool `id` open: all of it
// without a drawer, most of it beside one. The terminal's drawer is wider, for a shell's 80 columns
// from 1280 pixels on (about 650 pixels at 12-pixel type), so the picture keeps less beside it.
const surfaceShare = (id) => {
  if (id === null || id === 'liveStats') return 0.99;
  return id === 'terminal' ? 0.35 : 0.6;
};

// A 16:9 picture drawn on the screen's canvas, as the device's frames are.
function drawPicture() {
  const canvas = document.querySelector('.viewer-canvas');
  canvas.width = 1920;
  canvas.height = 1080;
  const g = canvas.getContext('2d');
  const sky = g.createLinearGradient(0, 0, 0, 1080);
  sky.addColorStop(0, '#1d4ed8');
  sky.addColorStop(1, '#0f766e');
  g.fillStyle = sky;
  g.fillRect(0, 0, 1920, 1080);
  g.fillStyle = '#e2e8f0';
  g.fillRect(0, 1032, 1920, 48);
  for (let i = 0; i < 6; i += 1) {
    g.fillStyle = 'rgba(255,255,255,0.85)';
    g.fillRect(60, 60 + i * 130, 96, 96);
  }
  g.fillStyle = '#f8fafc';
  g.fillRect(520, 200, 900, 560);
  g.fillStyle = '#334155';
  g.fillRect(520, 200, 900, 40);
}

// Where the picture shows (the canvas's content box with its aspect kept), the surface, the window
// and how far the document can scroll.
function measure() {
  const surface = document.querySelector('.viewer-surface').getBoundingClientRect();
  const canvas = document.querySelector('.viewer-canvas');
  const scale = Math.min(surface.width / canvas.width, surface.height / canvas.height);
  const w = canvas.width * scale;
  const h = canvas.height * scale;
  const picture = { left: surface.left + (surface.width - w) / 2, top: surface.top + (surface.height - h) / 2, width: w, height: h };
  const drawer = document.querySelector('.viewer-drawer-body');
  return {
    surface: { left: surface.left, top: surface.top, width: surface.width, height: surface.height },
    picture,
    window: { width: window.innerWidth, height: window.innerHeight },
    scroll: {
      x: document.scrollingElement.scrollWidth - document.scrollingElement.clientWidth,
      y: document.scrollingElement.scrollHeight - document.scrollingElement.clientHeight,
    },
    drawerScrolls: drawer ? getComputedStyle(drawer).overflowY : null,
  };
}

test('with each tool open or none, the picture stays whole and large and the window never scrolls', async () => {
  mkdirSync(kShots, { recursive: true });
  const { tab, problems } = await pages.open('fixtures/viewer-fit.html?lng=en');
  await tab.setViewportSize({ width: 1280, height: 800 });
  await tab.waitForFunction(() => window.fit?.ready === true, null, { timeout: 20000 });
  await tab.evaluate(drawPicture);
  const states = [null, ...kPanels];
  for (const [width, height] of kSizes) {
    await tab.setViewportSize({ width, height });
    for (const id of states) {
      if (id !== null) await tab.click(`[data-panel="${id}"]`);
      await tab.waitForTimeout(150);
      const m = await tab.evaluate(measure);
      const name = `${width}x${height}-${id ?? 'none'}`;
      await tab.screenshot({ path: join(kShots, `${name}.png`) });
      const where = `${name}: ${JSON.stringify(m)}`;
      expect(m.scroll, where).toEqual({ x: 0, y: 0 });
      expect(m.picture.left, where).toBeGreaterThanOrEqual(0);
      expect(m.picture.top, where).toBeGreaterThanOrEqual(0);
      expect(m.picture.left + m.picture.width, where).toBeLessThanOrEqual(width + 0.5);
      expect(m.picture.top + m.picture.height, where).toBeLessThanOrEqual(height + 0.5);
      // The surface the picture is fitted into keeps most of the window: the toolbar's row and,
      // with a tool open, the drawer beside it.
      expect(m.surface.height / height, where).toBeGreaterThan(0.9);
      expect(m.surface.width / width, where).toBeGreaterThan(surfaceShare(id));
      // The picture fills the surface in one direction: whole, as large as its aspect allows.
      expect(Math.max(m.picture.width / m.surface.width, m.picture.height / m.surface.height), where).toBeGreaterThan(0.999);
      // Beside the terminal's wider drawer the picture is as large as the surface left allows (above).
      if (id !== 'terminal') expect(m.picture.width * m.picture.height / (width * height), where).toBeGreaterThan(id === null ? 0.8 : 0.4);
      if (id !== null && id !== 'liveStats') expect(m.drawerScrolls, where).toBe('auto');
      if (id !== null) {
        // A tool that shows a dialog (the restart's) is left as a dialog is, by Escape.
        if (await tab.$('[aria-modal="true"]')) await tab.keyboard.press('Escape');
        if (await tab.$(`[data-panel="${id}"][aria-pressed="true"]`)) await tab.click(`[data-panel="${id}"]`);
      }
    }
  }
  // Full screen: the picture alone.
  await tab.setViewportSize({ width: 1280, height: 800 });
  await tab.click('.viewer-fullscreen');
  await tab.waitForTimeout(150);
  const full = await tab.evaluate(measure);
  await tab.screenshot({ path: join(kShots, '1280x800-fullscreen.png') });
  expect(full.surface).toEqual({ left: 0, top: 0, width: 1280, height: 800 });
  expect(problems).toEqual([]);
}, 120000);

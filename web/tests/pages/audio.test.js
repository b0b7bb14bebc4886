// The device's sound in Chromium: Opus packets made in the page with WebCodecs' encoder play through
// the connection client's "audio" channel, the browser's decoder and a 48 kHz audio output.

import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { build } from 'vite';
import { afterAll, beforeAll, expect, test } from 'vitest';
import { launchChromium, servePages } from './pagesServer.js';

const env = {};

beforeAll(async () => {
  env.dir = mkdtempSync(join(tmpdir(), 'tlp-audio-page-'));
  await build({
    configFile: false,
    logLevel: 'warn',
    build: {
      outDir: env.dir,
      emptyOutDir: false,
      minify: false,
      lib: {
        entry: new URL('./audio/audioPage.js', import.meta.url).pathname,
        name: 'audioPage',
        formats: ['iife'],
        fileName: () => 'audio-page.js',
      },
    },
  });
  writeFileSync(join(env.dir, 'audio.html'), '<!doctype html><html><head><meta charset="utf-8"></head><body><script src="audio-page.js"></script></body></html>');
  env.server = await servePages(env.dir);
  env.browser = await launchChromium(['--autoplay-policy=no-user-gesture-required']);
});

afterAll(async () => {
  await env.browser?.close();
  env.server?.close();
  if (env.dir) rmSync(env.dir, { recursive: true, force: true });
});

test('Opus packets from the audio channel are decoded and queued back to back at 48 kHz', async () => {
  const tab = await env.browser.newPage();
  const problems = [];
  tab.on('pageerror', (e) => problems.push(String(e)));
  await tab.goto(`${env.server.origin}/audio.html`);
  const r = await tab.evaluate(() => window.playThroughClient());
  expect(problems).toEqual([]);
  expect(r.packets).toBeGreaterThanOrEqual(50);
  expect(r.sampleRate).toBe(48000);
  expect(r.state).toBe('running');
  // One second of sound was queued; a little of it may have played already.
  expect(r.queuedSeconds).toBeGreaterThan(0.5);
  expect(r.queuedSeconds).toBeLessThan(1.1);
  const first = r.logs.find((l) => l.startsWith('[audio] '));
  expect(first).toMatch(/^\[audio\] 1er paquet Opus reçu \(\d+ o\) — décodeur=prêt$/);
  expect(r.logs.at(-1)).toBe(`[audio] ${r.packets} paquets reçus, ${r.packets} décodés, ${r.packets} joués, 0 erreurs`);
});

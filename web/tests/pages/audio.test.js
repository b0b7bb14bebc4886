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

test('Opus packets from the audio channel play at 48 kHz; after a burst the sound is never queued more than 200 ms ahead and goes on', async () => {
  const tab = await env.browser.newPage();
  const problems = [];
  tab.on('pageerror', (e) => problems.push(String(e)));
  await tab.goto(`${env.server.origin}/audio.html`);
  const r = await tab.evaluate(() => window.playThroughClient());
  expect(problems).toEqual([]);
  expect(r.packets).toBeGreaterThanOrEqual(100);
  expect(r.sampleRate).toBe(48000);
  expect(r.state).toBe('running');
  expect(r.total.errors).toBe(0);
  expect(r.total.decoded).toBe(r.packets);
  // Losing sound that came late is accepted; hearing the device behind its picture is not: at no
  // time is more than 200 ms queued, plus the buffer that reaches the bound.
  expect(r.afterBurst.played).toBeGreaterThan(0);
  expect(r.maxLead).toBeLessThanOrEqual(0.2 + 0.021);
  // The sound goes on at its pace after the burst.
  expect(r.pacedPlayed).toBeGreaterThanOrEqual(25);
  const first = r.logs.find((l) => l.startsWith('[audio] '));
  expect(first).toMatch(/^\[audio\] 1er paquet Opus reçu \(\d+ o\) — décodeur=prêt$/);
  // The statistics lines (one every 10 s and one at the close) add up to what happened.
  const sums = [0, 0, 0, 0];
  for (const line of r.logs) {
    const m = /^\[audio\] (\d+) paquets reçus, (\d+) décodés, (\d+) joués, (\d+) erreurs$/.exec(line);
    if (m) m.slice(1).forEach((n, i) => { sums[i] += Number(n); });
  }
  expect(sums).toEqual([r.packets, r.packets, r.total.played, 0]);
});

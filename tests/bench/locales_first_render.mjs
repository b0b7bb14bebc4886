#!/usr/bin/env node
// Cost of the language tables for the main page: builds the pages once with the working tree's
// web/locales/ and once per --before git reference with that reference's web/locales/ in its place
// (everything else as in the working tree), reports the size of each build's locales chunk, then
// opens the main page (index.html) in Debian's Chromium many times, each load in a fresh browser
// context (empty cache), the builds taking turns, and reports per build the median, fastest and
// slowest time from navigation start to the page's first render: React's first commit into the
// root element, and the first contentful paint.
//
//   node tests/bench/locales_first_render.mjs [--before REF]... [--loads 20] [--language de]
//
// Needs `npm ci` in web. Pages and their API address stay on 127.0.0.1. Figures, not pass or fail.
import { execFileSync, spawnSync } from 'node:child_process';
import { cpSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, symlinkSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { parseArgs } from 'node:util';
import { brotliCompressSync, constants as zlibConstants, gzipSync } from 'node:zlib';
import { installFakeBridge, launchChromium, servePages } from '../../web/tests/pages/pagesServer.js';

const root = resolve(dirname(new URL(import.meta.url).pathname), '../..');
const web = join(root, 'web');
const { values } = parseArgs({
  options: {
    before: { type: 'string', multiple: true, default: ['main'] },
    loads: { type: 'string', default: '20' },
    language: { type: 'string', default: 'de' },
  },
});
const loads = Number(values.loads);
const work = mkdtempSync(join(tmpdir(), 'tlp-locales-bench-'));

// A copy of web/ (its node_modules linked, not copied) under <work>/<name>/web, so that the build's
// chunk rules, which match paths containing "/web/", apply; `ref` replaces its locales/ folder.
function prepareSources(name, ref) {
  const dest = join(work, name, 'web');
  mkdirSync(dest, { recursive: true });
  cpSync(web, dest, {
    recursive: true,
    filter: (source) => !/\/web\/(node_modules|dist)(\/|$)/.test(source),
  });
  symlinkSync(join(web, 'node_modules'), join(dest, 'node_modules'));
  if (ref) {
    rmSync(join(dest, 'locales'), { recursive: true, force: true });
    const archive = execFileSync('git', ['archive', ref, 'web/locales'], { cwd: root, maxBuffer: 1 << 30 });
    execFileSync('tar', ['-x', '-C', join(work, name)], { input: archive });
  }
  return dest;
}

function build(name, ref) {
  const sources = prepareSources(name, ref);
  const outDir = join(work, name, 'dist');
  const result = spawnSync(process.execPath, [join(web, 'node_modules/vite/bin/vite.js'), 'build', '--logLevel', 'warn'], {
    cwd: sources,
    env: {
      ...process.env,
      TLP_PAGES_OUT_DIR: outDir,
      // Nothing listens there: the page's requests fail at once and stay on loopback.
      VITE_TLP_API_URL: 'http://127.0.0.1:9',
      VITE_TLP_SIGNALING_URL: 'http://127.0.0.1:9',
      VITE_TLP_STUN_URLS: 'stun:127.0.0.1:9',
    },
    stdio: ['ignore', 'inherit', 'inherit'],
  });
  if (result.status !== 0) throw new Error(`the build of ${name} failed`);
  const chunk = readdirSync(join(outDir, 'assets')).find((file) => /^locales-.*\.js$/.test(file));
  const bytes = readFileSync(join(outDir, 'assets', chunk));
  return {
    name,
    outDir,
    chunk: {
      file: chunk,
      raw: bytes.length,
      gzip: gzipSync(bytes, { level: 9 }).length,
      brotli: brotliCompressSync(bytes, {
        params: { [zlibConstants.BROTLI_PARAM_QUALITY]: 11, [zlibConstants.BROTLI_PARAM_LGWIN]: 22 },
      }).length,
    },
  };
}

// In the page before its scripts: the time of the first child of the root element.
function watchFirstCommit() {
  new MutationObserver((_, observer) => {
    const rootElement = document.getElementById('root');
    if (rootElement && rootElement.childElementCount > 0) {
      window.__firstCommit = performance.now();
      observer.disconnect();
    }
  }).observe(document, { childList: true, subtree: true });
}

async function loadOnce(browser, origin) {
  const context = await browser.newContext();
  try {
    const tab = await context.newPage();
    await tab.addInitScript(installFakeBridge, { replies: {}, languages: [values.language] });
    await tab.addInitScript(watchFirstCommit);
    await tab.goto(`${origin}/index.html`, { waitUntil: 'load' });
    await tab.waitForFunction(() => window.__firstCommit !== undefined);
    return await tab.evaluate(
      () =>
        new Promise((resolvePaint) => {
          const read = (entries) => entries.find((entry) => entry.name === 'first-contentful-paint');
          const done = (paint) => resolvePaint({ commit: window.__firstCommit, paint: paint.startTime });
          const seen = read(performance.getEntriesByType('paint'));
          if (seen) return done(seen);
          new PerformanceObserver((list) => {
            const paint = read(list.getEntries());
            if (paint) done(paint);
          }).observe({ type: 'paint', buffered: true });
        }),
    );
  } finally {
    await context.close();
  }
}

const median = (list) => {
  const sorted = [...list].sort((a, b) => a - b);
  const middle = sorted.length >> 1;
  return sorted.length % 2 ? sorted[middle] : (sorted[middle - 1] + sorted[middle]) / 2;
};
const ms = (value) => `${value.toFixed(1)} ms`;
const kib = (value) => `${(value / 1024).toFixed(0)} KiB`;

try {
  const builds = [build('working tree', null), ...values.before.map((ref) => build(ref, ref))];
  for (const b of builds) b.server = await servePages(b.outDir);
  const browser = await launchChromium();
  try {
    // One load each first, not counted: starts the browser's own processes and disk caches.
    for (const b of builds) await loadOnce(browser, b.server.origin);
    for (const b of builds) b.samples = [];
    for (let i = 0; i < loads; i += 1) {
      const order = i % 2 ? [...builds].reverse() : builds;
      for (const b of order) b.samples.push(await loadOnce(browser, b.server.origin));
    }
  } finally {
    await browser.close();
    for (const b of builds) b.server.close();
  }

  console.log(`Main page, browser language ${values.language}, ${loads} cold loads per build`);
  for (const b of builds) {
    const commits = b.samples.map((s) => s.commit);
    const paints = b.samples.map((s) => s.paint);
    console.log(
      `${b.name.padEnd(14)} locales chunk ${kib(b.chunk.raw)} (gzip ${kib(b.chunk.gzip)}, brotli ${kib(b.chunk.brotli)}); ` +
        `first commit median ${ms(median(commits))} [${ms(Math.min(...commits))} .. ${ms(Math.max(...commits))}], ` +
        `first contentful paint median ${ms(median(paints))} [${ms(Math.min(...paints))} .. ${ms(Math.max(...paints))}]`,
    );
  }
  const [after, ...befores] = builds;
  for (const before of befores) {
    const ratio = (pick) => median(after.samples.map(pick)) / median(before.samples.map(pick));
    console.log(
      `working tree / ${before.name}: chunk ${(after.chunk.raw / before.chunk.raw).toFixed(2)}x, ` +
        `first commit ${ratio((s) => s.commit).toFixed(2)}x, first contentful paint ${ratio((s) => s.paint).toFixed(2)}x`,
    );
  }
} finally {
  rmSync(work, { recursive: true, force: true });
}

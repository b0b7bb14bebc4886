// Builds the pages once for the page tests, pointed at loopback addresses, into a folder of their
// own so that the program's dist/ stays as the build left it; the test fixtures' pages (the viewer
// with a device in memory) go to its fixtures/ folder.

import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { build } from 'vite';
import { jsxSettings } from '../../vite.config.js';

export const kTestApiUrl = 'http://localhost:47010';

export default async function setup({ provide }) {
  const outDir = mkdtempSync(join(tmpdir(), 'tlp-pages-'));
  process.env.VITE_TLP_API_URL = kTestApiUrl;
  process.env.VITE_TLP_SIGNALING_URL = 'http://localhost:47011';
  process.env.VITE_TLP_STUN_URLS = 'stun:127.0.0.1:47012';
  process.env.TLP_PAGES_OUT_DIR = outDir;
  await build({ configFile: new URL('../../vite.config.js', import.meta.url).pathname, logLevel: 'warn' });
  const fixtures = new URL('./fixtures/', import.meta.url).pathname;
  await build({
    configFile: false,
    root: fixtures,
    base: '/fixtures/',
    logLevel: 'warn',
    esbuild: jsxSettings,
    build: {
      outDir: join(outDir, 'fixtures'),
      emptyOutDir: true,
      chunkSizeWarningLimit: 8192,
      rollupOptions: { input: { viewerFit: join(fixtures, 'viewer-fit.html') } },
    },
  });
  provide('pagesDir', outDir);
  provide('apiUrl', kTestApiUrl);
  return () => rmSync(outDir, { recursive: true, force: true });
}

// Builds the four page documents of the program into dist/, which the program embeds. Chunks are
// grouped so that every page loads the shared vendor chunk (libraries, bridge, translation
// start-up) and the language tables before its own entry script, and only what it uses besides.

import { fileURLToPath } from 'node:url';
import { defineConfig } from 'vite';

const here = fileURLToPath(new URL('.', import.meta.url));
const inWeb = (path) => `${here}${path}`;

// The libraries every page needs go to the vendor chunk; the signaling client's go with the shared
// session code; any other library stays with the chunk that imports it.
const kVendorLibraries =
  /\/node_modules\/(react|react-dom|scheduler|i18next|react-i18next|i18next-browser-languagedetector|use-sync-external-store|html-parse-stringify|void-elements)\//;
const kSignalingLibraries = /\/node_modules\/(socket\.io-client|socket\.io-parser|engine\.io-client|engine\.io-parser|@socket\.io\/[^/]+|xmlhttprequest-ssl|debug|ms)\//;

const chunkOf = [
  [kVendorLibraries, 'index'],
  [kSignalingLibraries, 'releases'],
  [/\/web\/lib\//, 'index'],
  [/\/web\/locales\/(languages|i18n)\.js$/, 'index'],
  [/\/web\/shell\/(styles\.css|usePolling\.js)$/, 'index'],
  [/\/web\/locales\/(tables\.js|[^/]+\.json)$/, 'locales'],
  [/\/web\/shell\/icons\.jsx$/, 'icons'],
  [/\/web\/shell\/(followStoredLanguage\.js|PageErrorBoundary\.jsx|secondaryPage\.jsx)$/, 'followStoredLanguage'],
  [/\/web\/shell\/(heartbeat|breadcrumbs)\.js$/, 'releases'],
  [/\/web\/shell\/update\//, 'releases'],
];

function manualChunks(id) {
  if (id.includes('vite/modulepreload-polyfill') || id.includes('vite/preload-helper')) return 'index';
  for (const [pattern, chunk] of chunkOf) if (pattern.test(id)) return chunk;
  return undefined;
}

export const jsxSettings = { jsx: 'automatic' };

export default defineConfig({
  root: inWeb('shell'),
  publicDir: inWeb('public'),
  base: '/',
  envDir: here,
  esbuild: jsxSettings,
  build: {
    outDir: process.env.TLP_PAGES_OUT_DIR || inWeb('dist'),
    emptyOutDir: true,
    chunkSizeWarningLimit: 8192,
    rollupOptions: {
      input: {
        main: inWeb('shell/index.html'),
        chat: inWeb('shell/chat.html'),
        safety: inWeb('shell/safety.html'),
        session: inWeb('shell/session.html'),
      },
      output: { manualChunks },
    },
  },
});

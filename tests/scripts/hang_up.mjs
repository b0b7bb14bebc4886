// What a technician does to end the session: clicks the hang-up button of the session window
// "session-1" of the technician's instance, reached over the DevTools port its browser serves.
//
//   node tests/scripts/hang_up.mjs PORT
import { createRequire } from 'node:module';

const require = createRequire(new URL('../e2e/package.json', import.meta.url));
const { chromium } = require('playwright-core');

const browser = await chromium.connectOverCDP(`http://127.0.0.1:${process.argv[2]}`);
try {
  // The window's unload questions stay the program's, as for scripts/technician's connection.
  for (const context of browser.contexts()) context.on('dialog', () => {});
  let viewer;
  for (const page of browser.contexts().flatMap((c) => c.pages())) {
    if (page.url().endsWith('/session.html') && (await page.evaluate(() => window.__TLP_IPC__?.label)) === 'session-1') viewer = page;
  }
  if (!viewer) throw new Error('no page of session-1');
  await viewer.click('.viewer-disconnect', { timeout: 30000 });
} finally {
  await browser.close();
}

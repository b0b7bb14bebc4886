// The technician's instance of scripts/technician: starts the program with a DevTools port of its
// own, signs in and opens "session-1" through the main page, then waits until the program ends.
import { spawn } from 'node:child_process';
import { createServer } from 'node:net';
import { join } from 'node:path';
import { createRequire } from 'node:module';

const [id, code, program, home, token] = process.argv.slice(2);
const require = createRequire(new URL('../tests/e2e/package.json', import.meta.url));
const { chromium } = require('playwright-core');

const port = await new Promise((resolve) => {
  const s = createServer().listen(0, '127.0.0.1', () => s.close(() => resolve(s.address().port)));
});
const child = spawn(program, [], {
  stdio: 'inherit',
  env: {
    ...process.env,
    HOME: home,
    XDG_RUNTIME_DIR: join(home, 'run'),
    XDG_DATA_HOME: join(home, 'data'),
    XDG_CACHE_HOME: join(home, 'cache'),
    TLP_MACHINE_DATA_DIR: join(home, 'machine'),
    TLP_EVENT_PREFIX: `tlp-technician-${process.pid}-`,
    TLP_TEST_DEVTOOLS_PORT: String(port),
    // Both programs run on this machine: their connection uses loopback addresses.
    TLP_TEST_BROWSER_SWITCHES: '--allow-loopback-in-peer-connection',
  },
});
process.on('SIGINT', () => child.kill('SIGTERM'));
child.on('exit', (status) => process.exit(status ?? 1));

const deadline = Date.now() + 60000;
let browser;
while (!browser) {
  browser = await chromium.connectOverCDP(`http://127.0.0.1:${port}`).catch(() => null);
  if (!browser && Date.now() > deadline) throw new Error('the technician instance did not start');
  if (!browser) await new Promise((r) => setTimeout(r, 250));
}
let main;
while (!main) {
  main = browser.contexts().flatMap((c) => c.pages()).find((p) => p.url() === 'http://app.localhost/index.html');
  if (!main) await new Promise((r) => setTimeout(r, 250));
}
await main.waitForFunction(() => typeof window.__TLP_IPC__?.invoke === 'function');
await main.evaluate((accessToken) => localStorage.setItem('tlp_account_session', JSON.stringify({ accessToken })), token);
// The session windows are built after the main window: until then the call is refused.
for (;;) {
  const opened = await main.evaluate(({ targetId, unattendedToken }) => window.__TLP_IPC__.invoke('session_window_open', {
    targetId, unattendedToken, tokenKind: 'guest', toolsOnly: false, waitForOnline: false,
  }).then((slot) => ({ slot }), (error) => ({ error: String(error) })), { targetId: id, unattendedToken: code });
  if (opened.slot) {
    console.log(`technician: ${opened.slot} opened on ${id} (pid ${child.pid}); Ctrl+C ends this instance`);
    break;
  }
  if (Date.now() > deadline) throw new Error(`session_window_open: ${JSON.stringify(opened)}`);
  await new Promise((r) => setTimeout(r, 500));
}
// Disconnects only: the instance goes on without DevTools watching its pages.
await browser.close().catch(() => {});

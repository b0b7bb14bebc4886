// Benchmark of the files panel of a session window against a real host, beside a bare
// FileChannelEngine page (the technician client) against the same host, in one run:
//
//   1. instance B opens a session window on instance A (each on an X server of its own) and sends
//      one file to A's home through the files panel, then fetches it back into another folder;
//   2. the technician client sends and fetches a file of the same size on its own file channel
//      to and from the same host.
//
// Prints MiB/s for each and the panel's share of the bare engine's throughput (aim: 80 % or more).
//
//   cd tests/e2e && unshare -n bash -c 'ip link set lo up; node ../bench/files_panel_bench.mjs'
//   (BENCH_MIB: another size than 200, for a quick look on a loaded machine)
import { randomBytes } from 'node:crypto';
import { mkdirSync, writeFileSync, statSync, existsSync } from 'node:fs';
import { join } from 'node:path';
import { invoke, until } from '../e2e/support/program.mjs';
import { startStandin } from '../e2e/support/standin.mjs';
import { startProgramOnDisplay, startXvfb } from '../e2e/support/xvfb.mjs';
import { launchChromium, kLoopbackWebRtcArgs } from '../e2e/support/chromium.mjs';
import { Technician } from '../e2e/technician/technician.mjs';

const MiB = 1024 * 1024;
const kSize = Number(process.env.BENCH_MIB ?? 200) * MiB;
const kLimitMs = 30 * 60 * 1000;
const round1 = (v) => Math.round(v * 10) / 10;
const rate = (ms) => kSize / MiB / (ms / 1000);

const standin = await startStandin(['--host', '127.0.0.1', '--port', '47800', '--stun-port', '47801']);
const [xa, xb] = await Promise.all([startXvfb(), startXvfb()]);
let a, b, technicianBrowser, technician;
try {
  a = await startProgramOnDisplay(xa, 'tlp-bench-a');
  const guest = (await standin.waitForLog((e) => e.kind === 'http' && e.path === '/guest/sessions' && e.status === 201, 60000)).reply;
  await standin.waitForLog((e) => e.kind === 'signal' && e.dir === 'out' && e.event === 'client:registered' && e.to === guest.clientId, 30000);
  b = await startProgramOnDisplay(xb, 'tlp-bench-b');
  writeFileSync(join(b.home, 'panel.bin'), randomBytes(kSize));
  mkdirSync(join(b.home, 'back'));

  const main = await b.page('index.html');
  await main.evaluate((token) => localStorage.setItem('tlp_account_session', JSON.stringify({ accessToken: token })), standin.technicianToken);
  await until('session-1 opened', async () => (await invoke(main, 'session_window_open', {
    targetId: guest.clientId, unattendedToken: guest.code, tokenKind: 'guest', toolsOnly: false, waitForOnline: false,
  })).ok === 'session-1', 30000);
  const page = await until('the page of session-1', async () => {
    for (const p of b.browser.contexts().flatMap((c) => c.pages())) {
      if (p.url().endsWith('/session.html') && (await p.evaluate(() => window.__TLP_IPC__?.label)) === 'session-1') return p;
    }
    return undefined;
  });
  await until('connected', async () => (await page.getAttribute('.viewer-status', 'data-status')) === 'connected', 60000);
  const pane = (side) => page.locator(`.files-pane[data-side="${side}"]`);
  const completed = (direction) => page.locator(`.files-transfer[data-direction="${direction}"][data-status="completed"]`).count();
  await page.click('button[data-panel="files"]');
  await until("A's home listed", async () => (await pane('remote').locator('.files-path').getAttribute('data-path')) === a.home, 60000);
  await until("B's home listed", async () => (await pane('local').locator('.files-path').getAttribute('data-path')) === b.home, 60000);

  await pane('local').getByRole('checkbox', { name: 'panel.bin' }).check();
  let t = Date.now();
  await pane('local').locator('[data-action="transfer"]').click();
  await until('the panel upload', async () => (await completed('upload')) === 1, kLimitMs);
  const panelUp = rate(Date.now() - t);
  if (statSync(join(a.home, 'panel.bin')).size !== kSize) throw new Error('panel upload: wrong size');

  await pane('local').locator('button.files-folder', { hasText: 'back' }).click();
  await until('local pane in back', async () => (await pane('local').locator('.files-path').getAttribute('data-path')) === join(b.home, 'back'));
  await pane('remote').locator('[data-action="refresh"]').click();
  await pane('remote').getByRole('checkbox', { name: 'panel.bin' }).check();
  t = Date.now();
  await pane('remote').locator('[data-action="transfer"]').click();
  await until('the panel download', async () => (await completed('download')) === 1, kLimitMs);
  const panelDown = rate(Date.now() - t);
  if (!existsSync(join(b.home, 'back', 'panel.bin')) || statSync(join(b.home, 'back', 'panel.bin')).size !== kSize) throw new Error('panel download: wrong size');
  await invoke(main, 'session_window_release', { slot: 'session-1' }).catch(() => {});

  technicianBrowser = await launchChromium(kLoopbackWebRtcArgs);
  technician = await Technician.open(technicianBrowser, standin);
  await technician.connect({ id: guest.clientId, code: guest.code });
  await technician.waitForConnected(60000);
  await technician.waitForChannelOpen('file');
  t = Date.now();
  const up = await technician.fileUpload({ name: 'bare.bin', size: kSize, seed: 2 });
  const bareUp = rate(Date.now() - t);
  if (up.outcome?.t !== 'done') throw new Error(`bare upload: ${JSON.stringify(up.outcome)}`);
  t = Date.now();
  const down = await technician.fileGet({ path: join(a.home, 'panel.bin') });
  const bareDown = rate(Date.now() - t);
  if (down.size !== kSize) throw new Error(`bare download: ${JSON.stringify(down)}`);

  console.log(JSON.stringify({
    MiB: kSize / MiB,
    filesPanel: { upload: round1(panelUp), download: round1(panelDown) },
    bareEngine: { upload: round1(bareUp), download: round1(bareDown) },
    share: { upload: `${Math.round((panelUp / bareUp) * 100)}%`, download: `${Math.round((panelDown / bareDown) * 100)}%` },
  }));
} finally {
  await technician?.close().catch(() => {});
  await technicianBrowser?.close().catch(() => {});
  await b?.stop();
  await a?.stop();
  await xa.stop();
  await xb.stop();
  await standin.stop();
}

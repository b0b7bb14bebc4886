// Benchmark of a technician's session in a session window, on two instances of the real program
// (each on an X server of its own with openbox) and the stand-in: the time from
// `session_window_open` on instance B to its session page reading "connected" with instance A,
// beside the technician test client connecting to the same A, 10 rounds of each in one run;
// medians and the ratio of the two.
//
//   cd tests/e2e && xvfb-run -a node ../bench/session_window_bench.mjs
import { execFileSync } from 'node:child_process';
import { until, invoke } from '../e2e/support/program.mjs';
import { startStandin } from '../e2e/support/standin.mjs';
import { searchWindows } from '../e2e/support/xwindows.mjs';
import { startProgramOnDisplay, startXvfb } from '../e2e/support/xvfb.mjs';
import { kLoopbackWebRtcArgs, launchChromium } from '../e2e/support/chromium.mjs';
import { Technician } from '../e2e/technician/technician.mjs';

const kRounds = 10;
const median = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  const mid = Math.floor(sorted.length / 2);
  return sorted.length % 2 === 1 ? sorted[mid] : (sorted[mid - 1] + sorted[mid]) / 2;
};
const round1 = (v) => Math.round(v * 10) / 10;

const standin = await startStandin(['--host', '127.0.0.1', '--port', '47800', '--stun-port', '47801']);
const [xa, xb] = await Promise.all([startXvfb(), startXvfb()]);
let a, b, browser;
try {
  a = await startProgramOnDisplay(xa, 'tlp-bench-a');
  const guest = (await standin.waitForLog(
    (e) => e.kind === 'http' && e.method === 'POST' && e.path === '/guest/sessions' && e.status === 201, 30000)).reply;
  await standin.waitForLog((e) => e.kind === 'signal' && e.dir === 'out' && e.event === 'client:registered' && e.to === guest.clientId, 20000);
  b = await startProgramOnDisplay(xb, 'tlp-bench-b');
  await standin.admin('machines', { names: { [guest.clientId]: 'Poste de mesure' } });
  const bMain = await b.page('index.html');
  await bMain.evaluate((token) => localStorage.setItem('tlp_account_session', JSON.stringify({ accessToken: token })), standin.technicianToken);
  const aMain = await a.page('index.html');
  const sessionPage = await until('the page of session-1', async () => {
    for (const p of b.browser.contexts().flatMap((c) => c.pages())) {
      if (p.url().endsWith('/session.html') && (await p.evaluate(() => window.__TLP_IPC__?.label)) === 'session-1') return p;
    }
    return undefined;
  });
  const statusOf = () => sessionPage.evaluate(() => document.querySelector('.viewer-status')?.dataset.status ?? null);
  // A is free again: its main window is back and a moment has passed for the host to settle.
  const aFree = async () => {
    await until("A's main window back", async () => (await invoke(aMain, 'main_window_is_visible')).ok === true, 15000);
    await new Promise((r) => setTimeout(r, 1000));
  };

  const windowTimes = [];
  for (let round = 0; round < kRounds; round += 1) {
    await until('session-1 idle', async () => (await statusOf()) === null, 10000);
    const start = performance.now();
    const opened = await invoke(bMain, 'session_window_open', {
      targetId: guest.clientId, unattendedToken: guest.code, tokenKind: 'guest', toolsOnly: false, waitForOnline: false,
    });
    if (opened.ok !== 'session-1') throw new Error(`session_window_open: ${JSON.stringify(opened)}`);
    await sessionPage.waitForFunction(() => document.querySelector('.viewer-status')?.dataset.status === 'connected', null,
      { polling: 5, timeout: 30000 });
    windowTimes.push(performance.now() - start);
    const env = { ...process.env, DISPLAY: xb.display };
    const [id] = searchWindows(['--name', '^Velmora — Session Poste de mesure$'], env);
    execFileSync('wmctrl', ['-i', '-c', id], { env });
    await aFree();
  }

  browser = await launchChromium(kLoopbackWebRtcArgs);
  const clientTimes = [];
  for (let round = 0; round < kRounds; round += 1) {
    const technician = await Technician.open(browser, standin);
    const start = performance.now();
    await technician.connect({ id: guest.clientId, code: guest.code });
    await technician.page.waitForFunction(() => window.technician.state.connectionState === 'connected', null,
      { polling: 5, timeout: 30000 });
    clientTimes.push(performance.now() - start);
    await technician.close();
    await aFree();
  }

  const windowMedian = median(windowTimes);
  const clientMedian = median(clientTimes);
  console.log(JSON.stringify({
    sessionWindowOpenToConnectedMs: { median: round1(windowMedian), rounds: windowTimes.map(round1) },
    technicianClientConnectMs: { median: round1(clientMedian), rounds: clientTimes.map(round1) },
    ratio: Math.round((windowMedian / clientMedian) * 100) / 100,
  }));
} finally {
  await browser?.close().catch(() => {});
  await b?.stop();
  await a?.stop();
  await xa.stop();
  await xb.stop();
  await standin.stop();
}

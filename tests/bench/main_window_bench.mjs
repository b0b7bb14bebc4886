// Benchmark of the person's main window over a run of technicians, on an X server of its own under
// openbox, with busy loops beside it (one per core by default):
//   1. minimised: how many of the connections saw the main window leave the screen within 10 s of
//      the technician's connection, and how long after it (p50, max; a negative time: before the
//      technician's page saw itself connected);
//   2. back: after the desktop changed (xdotool set_desktop, another desktop each time) the
//      technician leaves; how long the program took to raise the main window, and how many times
//      the window stood back whole, on the current desktop and inside the screen, within 1 s of
//      the raise, and in what time (p50, max).
// The window's comings and goings are timed by the window watch as the X server's notices come.
//
//   cd tests/e2e && node ../bench/main_window_bench.mjs [--connections 20] [--busy 8]
//
// TLP_BUILD_DIR chooses the build (the dev test build by default). Figures, not pass or fail.
import { spawn } from 'node:child_process';
import { availableParallelism, loadavg } from 'node:os';
import { parseArgs } from 'node:util';
import { hostLog, until } from '../e2e/support/program.mjs';
import { launchChromium, kLoopbackWebRtcArgs } from '../e2e/support/chromium.mjs';
import { Technician } from '../e2e/technician/technician.mjs';
import { xTool } from '../e2e/support/xwindows.mjs';
import { currentDesktop, guestOf, onOwnScreen, raisedAt, watchMainWindow } from '../e2e/support/main_window.mjs';

const { values } = parseArgs({
  options: {
    connections: { type: 'string', default: '20' },
    busy: { type: 'string', default: String(availableParallelism()) },
  },
});
const kConnections = Number(values.connections);

const percentile = (xs, p) => {
  if (xs.length === 0) return NaN;
  const sorted = [...xs].sort((a, b) => a - b);
  return sorted[Math.min(sorted.length - 1, Math.floor((p / 100) * sorted.length))];
};

const spinners = Array.from({ length: Number(values.busy) }, () =>
  spawn(process.execPath, ['-e', 'for (;;) {}'], { stdio: 'ignore' }));
const loads = [];
const minimised = [];
const raises = [];
const back = [];
const missed = [];
try {
  await onOwnScreen(async ({ standin, program, env, id }) => {
    const guest = await guestOf(standin);
    const watch = await watchMainWindow(env, id);
    const browser = await launchChromium(kLoopbackWebRtcArgs);
    try {
      for (let i = 1; i <= kConnections; i += 1) {
        const technician = await Technician.open(browser, standin);
        try {
          const asked = Date.now();
          await technician.connect({ id: guest.clientId, code: guest.code, clientId: `v-bench-${i}` });
          await technician.waitForConnected(60000);
          const connected = Date.now();
          loads.push(loadavg()[0]);
          // Left the screen after the technician asked to connect: minimised (the desktop is the
          // one it is on).
          const gone = await watch.goneAfter(asked, 'minimised', 10000).catch(() => null);
          if (gone === null) {
            missed.push(`connection ${i}: not minimised within 10 s`);
          } else {
            minimised.push(gone.at - connected);
          }
          // Minimised at last (for a fair return), else its return is not measured.
          await until('minimised', () => xTool('xprop', ['-id', id, 'WM_STATE'], env).includes('Iconic'), 30000)
            .catch(() => missed.push(`connection ${i}: not minimised within 40 s`));
          const desktop = i % 4;
          xTool('xdotool', ['set_desktop', String(desktop)], env);
          await until(`desktop ${desktop}`, () => currentDesktop(env) === desktop, 5000);
          const logged = hostLog(program.home).length;
          const left = Date.now();
          await technician.close();
          const raised = await until('the raise logged', () => raisedAt(program.home, logged), 60000);
          const returned = await watch.backAfter(left, `back on desktop ${desktop}`, 60000).catch(() => null);
          raises.push(raised - left);
          if (returned === null) {
            missed.push(`connection ${i}: not back on desktop ${desktop} within 60 s of the leave`);
          } else {
            back.push(returned.at - raised);
          }
        } finally {
          await technician.close().catch(() => {});
        }
        console.log(`connection ${i}: minimised ${minimised.at(-1) ?? '-'} ms after the connection, raised ${raises.at(-1)} ms after the leave, back ${back.at(-1) ?? '-'} ms after the raise`);
      }
    } finally {
      await browser.close().catch(() => {});
      await watch.stop();
    }
  });
} finally {
  spinners.forEach((s) => s.kill('SIGKILL'));
}

const within = (xs, ms) => xs.filter((x) => x <= ms).length;
console.log(`load average (1 min) at the connections: ${Math.min(...loads).toFixed(1)}-${Math.max(...loads).toFixed(1)}`);
console.log(`minimised within 10 s: ${minimised.length}/${kConnections}; after the connection p50 ${percentile(minimised, 50)} ms, max ${Math.max(...minimised)} ms`);
console.log(`raised after the leave: p50 ${percentile(raises, 50)} ms, max ${Math.max(...raises)} ms`);
console.log(`back within 1 s of the raise: ${within(back, 1000)}/${kConnections}; p50 ${percentile(back, 50)} ms, max ${Math.max(...back)} ms`);
for (const m of missed) console.log(m);

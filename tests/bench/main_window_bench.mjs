// Benchmark of the person's main window over a run of technicians, on an X server of its own under
// openbox, with busy loops beside it (one per core by default):
//   1. minimised: how many of the connections saw the main window minimised within 10 s of the
//      technician's connection, and in what time (p50, max);
//   2. back: after the desktop changed (xdotool set_desktop, another desktop each time) the
//      technician leaves; how many times the window stood back, shown on the current desktop and
//      inside the screen, within 1 s of the program's raise, and in what time (p50, max).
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
import { currentDesktop, guestOf, onOwnScreen, raisedAt, timeBack, timeUntil } from '../e2e/support/main_window.mjs';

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
const back = [];
const missed = [];
try {
  await onOwnScreen(async ({ standin, program, env, id }) => {
    const guest = await guestOf(standin);
    const browser = await launchChromium(kLoopbackWebRtcArgs);
    try {
      for (let i = 1; i <= kConnections; i += 1) {
        const technician = await Technician.open(browser, standin);
        try {
          await technician.connect({ id: guest.clientId, code: guest.code, clientId: `v-bench-${i}` });
          await technician.waitForConnected(60000);
          const connected = Date.now();
          loads.push(loadavg()[0]);
          const ms = await timeUntil(id, env, connected, 'minimised', (s) => s.state === 'Iconic', 10000)
            .catch(() => null);
          if (ms === null) {
            missed.push(`connection ${i}: not minimised within 10 s`);
          } else {
            minimised.push(ms);
          }
          // Minimised at last (for a fair return), else its return is not measured.
          await until('minimised', () => xTool('xprop', ['-id', id, 'WM_STATE'], env).includes('Iconic'), 30000)
            .catch(() => missed.push(`connection ${i}: not minimised within 40 s`));
          const desktop = i % 4;
          xTool('xdotool', ['set_desktop', String(desktop)], env);
          await until(`desktop ${desktop}`, () => currentDesktop(env) === desktop, 5000);
          const logged = hostLog(program.home).length;
          // Watched from before the leave: closing the technician's page may outlast the return.
          const backAt = timeBack(id, env, 0, `back on desktop ${desktop}`, 60000).catch(() => Infinity);
          await technician.close();
          const raised = await until('the raise logged', () => raisedAt(program.home, logged), 60000);
          const ms = (await backAt) - raised;
          if (ms > 10000) missed.push(`connection ${i}: not back on desktop ${desktop} within 10 s of the raise`);
          back.push(ms);
        } finally {
          await technician.close().catch(() => {});
        }
        console.log(`connection ${i}: minimised ${minimised.at(-1) ?? '-'} ms, back ${back.at(-1)} ms`);
      }
    } finally {
      await browser.close().catch(() => {});
    }
  });
} finally {
  spinners.forEach((s) => s.kill('SIGKILL'));
}

const within = (xs, ms) => xs.filter((x) => x <= ms).length;
console.log(`load average (1 min) at the connections: ${Math.min(...loads).toFixed(1)}-${Math.max(...loads).toFixed(1)}`);
console.log(`minimised within 10 s: ${minimised.length}/${kConnections}; p50 ${percentile(minimised, 50)} ms, max ${Math.max(...minimised)} ms`);
console.log(`back within 1 s of the raise: ${within(back, 1000)}/${back.length}; p50 ${percentile(back, 50)} ms, max ${Math.max(...back)} ms`);
for (const m of missed) console.log(m);

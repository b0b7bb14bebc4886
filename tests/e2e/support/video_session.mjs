// A technician watching the real program's screen: the stand-in on the ports the test build's
// pages are built for, the program (with `extraEnv` and, when given, a browser-arguments policy
// file in its machine folder), the pattern window of tests/support at 240x160+40+40, and a
// technician connected through the stand-in with every channel open; others may join. With
// `ownVisibility`, the program's pages keep their windows' visibility, as when no test watches
// them (the page of a minimised window hidden; program.mjs).
import { execFileSync, spawn } from 'node:child_process';
import { mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { createInterface } from 'node:readline';
import { kBuildDir, startProgram, until } from './program.mjs';
import { startStandin } from './standin.mjs';
import { launchChromium, kLoopbackWebRtcArgs } from './chromium.mjs';
import { Technician } from '../technician/technician.mjs';

const kStandinArgs = ['--host', '127.0.0.1', '--port', '47800', '--stun-port', '47801'];
const kPatternWindow = join(kBuildDir, 'tests/support/pattern_window');
const kRootPixels = join(kBuildDir, 'tests/support/root_pixels');

// The centres of the pattern's quadrants on the screen (top-left, top-right, bottom-left,
// bottom-right), and the colours of pattern n there: quadrant q shows colour (q + n) mod 4.
export const kQuadrants = [[100, 80], [220, 80], [100, 160], [220, 160]];
const kPalette = [[255, 0, 0], [0, 255, 0], [0, 0, 255], [255, 255, 255]];
export const patternColours = (n) => kQuadrants.map((_, q) => kPalette[(q + n) % 4]);

export const near = (a, b, tolerance = 48) => a.every((v, i) => Math.abs(v - b[i]) <= tolerance);

// The pattern window at 240x160+40+40 on the display of `env`, once shown, and its commands
// ("next", "move X Y"): `patternCommand` resolves with { pattern, at } once the change is drawn.
export async function startPatternWindow(env) {
  const pattern = spawn(kPatternWindow, ['240x160+40+40'], { env, stdio: ['pipe', 'pipe', 'inherit'] });
  const patternLines = createInterface({ input: pattern.stdout })[Symbol.asyncIterator]();
  await patternLines.next();
  const patternCommand = async (line) => {
    pattern.stdin.write(`${line}\n`);
    const [, n, at] = (await patternLines.next()).value.split(' ');
    return { pattern: Number(n), at: Number(at) };
  };
  return { pattern, patternCommand };
}

export async function startVideoSession({ extraEnv = {}, policy = null, browserSwitches = [], ownVisibility = false } = {}) {
  const standin = await startStandin(kStandinArgs);
  const switches = [...kLoopbackWebRtcArgs, ...browserSwitches].join(' ');
  // Watched with the Network domain off: path B's frames cross the host page's connection, and a
  // watched page copies each of them to DevTools.
  const program = await startProgram({
    quietNetwork: true,
    ownVisibility,
    extraEnv: { TLP_TEST_BROWSER_SWITCHES: switches, ...extraEnv },
    launch: (env) => {
      if (policy) {
        mkdirSync(env.TLP_MACHINE_DATA_DIR, { recursive: true });
        writeFileSync(join(env.TLP_MACHINE_DATA_DIR, 'browser-arguments-policy.json'), JSON.stringify(policy));
      }
      return spawn(join(kBuildDir, 'src/tessaline-fieldassist'), [], { env, stdio: ['ignore', 'ignore', 'inherit'] });
    },
  });
  await program.browser.contexts()[0].grantPermissions(['camera', 'microphone'], { origin: 'http://app.localhost' });
  const issued = await standin.waitForLog(
    (e) => e.kind === 'http' && e.method === 'POST' && e.path === '/guest/sessions' && e.status === 201, 30000);
  const guest = issued.reply;
  const main = await program.page('index.html');
  await standin.waitForLog((e) => e.kind === 'signal' && e.dir === 'out' && e.event === 'client:registered', 20000);

  const { pattern, patternCommand } = await startPatternWindow(program.env);

  const technicianBrowser = await launchChromium(kLoopbackWebRtcArgs);
  const technician = await Technician.open(technicianBrowser, standin);
  await technician.connect({ id: guest.clientId, code: guest.code });
  await technician.waitForConnected(30000);
  await technician.waitForChannelOpen('hid');
  await technician.waitForChannelOpen('video');

  const hostLog = () => readFileSync(join(program.home, 'data', 'TessalinePro', 'host.log'), 'utf8');

  // Another technician joining the session as `clientId`, once its "hid", "video" and "annot"
  // channels are open.
  const joined = [];
  async function joinTechnician(clientId) {
    const other = await Technician.open(technicianBrowser, standin);
    joined.push(other);
    await other.connect({ id: guest.clientId, code: guest.code, clientId });
    await other.waitForConnected(30000);
    for (const label of ['hid', 'video', 'annot']) await other.waitForChannelOpen(label);
    return other;
  }

  async function stop() {
    pattern.kill();
    for (const other of joined) await other.close().catch(() => {});
    await technician.close().catch(() => {});
    await technicianBrowser.close().catch(() => {});
    await program.stop();
    await standin.stop();
  }

  return { standin, program, main, guest, technician, patternCommand, joinTechnician, hostLog, stop };
}

// What the person at the screen sees (the root window, overlays included) at `points` ([x, y]
// each) on the display of `env`: one [r, g, b] per point.
export function rootPixels(env, points) {
  const out = execFileSync(kRootPixels, points.flat().map(String), { env, encoding: 'utf8' });
  return out.trim().split('\n').map((line) => line.split(' ').map(Number));
}

// The media track's colours at the pattern's quadrants once they match pattern `n`, the screen
// being `screenWidth` wide (the track may be scaled) and the pattern `dx` to the right.
export async function trackShowsPattern(technician, n, { screenWidth = 1920, dx = 0, ms = 20000 } = {}) {
  let last = null;
  try {
    return await until(`pattern ${n} on the decoded track`, async () => {
      const probe = await technician.trackPixels([[0, 0]]);
      if (!probe) return false;
      const k = probe.width / screenWidth;
      const points = kQuadrants.map(([x, y]) => [Math.round((x + dx) * k), Math.round(y * k)]);
      last = await technician.trackPixels(points);
      return last && last.colours.every((c, i) => near(c, patternColours(n)[i])) ? last : false;
    }, ms);
  } catch (error) {
    throw new Error(`${error.message}; last picture: ${JSON.stringify(last)}`);
  }
}

// Two instances of the program for a technician's session, each on an X server of its own with
// openbox, in its own home and machine folder, with its own event prefix: A publishes a guest
// session through the stand-in, B is the technician's side. A's device is named "Poste de Léa".
// Then B's session windows: the page of one slot, and a session opened in "session-1" with the
// guest's ID and code by a signed-in technician.
import assert from 'node:assert/strict';
import { hostLog, invoke, scaled, until } from './program.mjs';
import { startStandin } from './standin.mjs';
import { startProgramOnDisplay, startXvfb } from './xvfb.mjs';

export async function startSessionPair(standinArgs) {
  const pair = {};
  pair.stop = async () => {
    await pair.b?.stop();
    await pair.a?.stop();
    await pair.xa?.stop();
    await pair.xb?.stop();
    await pair.standin?.stop();
  };
  try {
    await startInto(pair, standinArgs);
  } catch (e) {
    // What started is stopped, or its processes would keep the test file from ending.
    await pair.stop();
    throw e;
  }
  return pair;
}

async function startInto(pair, standinArgs) {
  pair.standin = await startStandin(standinArgs);
  [pair.xa, pair.xb] = await Promise.all([startXvfb(), startXvfb()]);
  pair.a = await startProgramOnDisplay(pair.xa, 'tlp-e2e-a');
  const issued = await pair.standin.waitForLog(
    (e) => e.kind === 'http' && e.method === 'POST' && e.path === '/guest/sessions' && e.status === 201, 30000);
  pair.guest = issued.reply;
  // On a loaded machine A registers seconds after its guest session is issued.
  await pair.standin.waitForLog((e) => e.kind === 'signal' && e.dir === 'out' && e.event === 'client:registered' && e.to === pair.guest.clientId, 30000);
  pair.b = await startProgramOnDisplay(pair.xb, 'tlp-e2e-b');
  await pair.standin.admin('machines', { names: { [pair.guest.clientId]: 'Poste de Léa' } });
}


/** The page of the session window `label` of program `b`, waiting at most `ms` for it. */
export const sessionPage = (b, label, ms = 20000) => until(`the page of ${label}`, async () => {
  for (const p of b.browser.contexts().flatMap((c) => c.pages())) {
    if (!p.url().endsWith('/session.html')) continue;
    if ((await p.evaluate(() => window.__TLP_IPC__?.label)) === label) return p;
  }
  return undefined;
}, ms);

/**
 * Signs B's technician in, opens "session-1" on the guest (its tools only, without the picture,
 * with `toolsOnly`) and waits until its viewer is connected.
 */
export async function openConnectedViewer(b, standin, { clientId, code }, { toolsOnly = false } = {}) {
  const main = await b.page('index.html');
  // B makes its session windows after its main window, tens of seconds later on a loaded machine:
  // a slot is opened once its window is there.
  await sessionPage(b, 'session-1', 60000);
  await main.evaluate((token) => localStorage.setItem('tlp_account_session', JSON.stringify({ accessToken: token })), standin.technicianToken);
  const opened = await invoke(main, 'session_window_open', {
    targetId: clientId, unattendedToken: code, tokenKind: 'guest', toolsOnly, waitForOnline: false,
  });
  assert.deepEqual(opened, { ok: 'session-1' });
  const viewer = await sessionPage(b, 'session-1');
  await viewer.waitForSelector('.viewer-status[data-status="connected"]', { timeout: scaled(30000) });
  return viewer;
}

// In the page: resolves with the wall-clock time of the first decoded video frame, and the phases
// the status showed until then, each once in order.
const watchFirstPicture = (page) => page.evaluate(() => new Promise((resolve) => {
  const phases = [];
  const timer = setInterval(() => {
    const phase = document.querySelector('.viewer-status')?.dataset.phase;
    if (phase && phases.at(-1)?.phase !== phase) phases.push({ phase, at: Date.now() });
    const video = document.querySelector('.viewer-video');
    if (video && !video.hidden && video.getVideoPlaybackQuality().totalVideoFrames > 0) {
      clearInterval(timer);
      resolve({ at: Date.now(), phases });
    }
  }, 20);
}));

/**
 * The first connection of B's signed-in technician to A, opened in "session-1": how long after
 * the request reached the stand-in B decoded A's first frame, how many requests it took, the
 * phases B's status showed on the way, and (for a failure's message) what both sides logged.
 */
export async function firstConnection({ standin, a, b, guest }) {
  const main = await b.page('index.html');
  await sessionPage(b, 'session-1', 60000);
  await main.evaluate((token) => localStorage.setItem('tlp_account_session', JSON.stringify({ accessToken: token })), standin.technicianToken);
  const opened = await invoke(main, 'session_window_open', {
    targetId: guest.clientId, unattendedToken: guest.code, tokenKind: 'guest', toolsOnly: false, waitForOnline: false,
  });
  assert.deepEqual(opened, { ok: 'session-1' });
  const page = await sessionPage(b, 'session-1');
  const aMain = await a.page('index.html');
  const consoles = [];
  const note = (side) => (m) => consoles.push(`${new Date().toISOString()} ${side} ${m.text().slice(0, 300)}`);
  page.on('console', note('B'));
  aMain.on('console', note('A'));
  const watching = watchFirstPicture(page);
  const isRequest = (e) => e.kind === 'signal' && e.dir === 'in' && e.event === 'connection:request';
  const request = await standin.waitForLog(isRequest, 20000);
  const shown = await Promise.race([watching, until('a decoded picture', () => false, 30000)]);
  const elapsed = shown.at - Date.parse(request.at);
  const log = await standin.log();
  const since = (at) => `${at - Date.parse(request.at)} ms`;
  const context = () => `after ${elapsed} ms; phases ${shown.phases.map((p) => `${p.phase} at ${since(p.at)}`).join(' → ')}; `
    + `dropped at the stand-in: ${JSON.stringify(log.filter((e) => e.dir === 'dropped'))}\n`
    + `pages:\n${consoles.join('\n')}\nA logged:\n${hostLog(a.home).slice(-2000)}\nB logged:\n${hostLog(b.home).slice(-2000)}\n`
    + `request at ${request.at}`;
  return {
    elapsed, requests: log.filter(isRequest).length, phases: shown.phases.map((p) => p.phase), context,
    steps: firstPictureSteps(a.home),
  };
}

/**
 * The steps of the person's program toward the last technician's first picture, as it logged
 * them: [step, ms since that technician's request reached the program].
 */
export function firstPictureSteps(home) {
  const steps = [...hostLog(home).matchAll(/\[first-picture\] \S+ (.+?) \+(\d+) ms/g)]
    .map((m) => [m[1], Number(m[2])]);
  const last = steps.findLastIndex(([step]) => step === 'request');
  return last < 0 ? [] : steps.slice(last);
}

// How the person's main window stands on an X server under an EWMH window manager, for the tests
// and the benchmark of its return: its ICCCM state, its desktop beside the one shown, whether it is
// viewable and where its frame lies; and when the program last raised it.
import { forgetNamedEvents, hostLog, scaled, until } from './program.mjs';
import { startStandin } from './standin.mjs';
import { startProgramOnDisplay, startXvfb } from './xvfb.mjs';
import { screenStanding, searchWindows, xTool } from './xwindows.mjs';

export const kScreen = { width: 1920, height: 1080 };
const kStandinArgs = ['--host', '127.0.0.1', '--port', '47800', '--stun-port', '47801'];
const kMainTitle = 'Velmora Lite';
const kRaised = /^(\S+)\s+INFO .*\[D155\] show_main_window \(fenêtre main trouvée\)$/gm;

export const currentDesktop = (env) => Number(/= (\d+)/.exec(xTool('xprop', ['-root', '_NET_CURRENT_DESKTOP'], env))[1]);

export function standing(id, env) {
  const props = xTool('xprop', ['-id', id, 'WM_STATE', '_NET_WM_DESKTOP'], env);
  const viewable = /Map State: IsViewable/.test(xTool('xwininfo', ['-id', id], env));
  return {
    state: /window state: (\w+)/.exec(props)?.[1] ?? 'Withdrawn',
    desktop: Number(/_NET_WM_DESKTOP\(CARDINAL\) = (\d+)/.exec(props)?.[1] ?? -1),
    current: currentDesktop(env),
    viewable,
    rect: viewable ? screenStanding(id, env).rect : null,
  };
}

const inside = (r, screen) => r && r.x >= 0 && r.y >= 0 && r.x + r.width <= screen.width && r.y + r.height <= screen.height;

// Shown, not minimised, on the desktop shown, inside the screen.
export const standsBack = (s, screen = kScreen) => s.viewable && s.state === 'Normal' && s.desktop === s.current && inside(s.rect, screen);

// Waits until `check(standing)` holds and answers how long after `since` (ms since the epoch) it
// was seen so; looked at every 20 ms, for `ms` (scaled) at most.
export async function timeUntil(id, env, since, what, check, ms = 10000) {
  const end = Date.now() + scaled(ms);
  // Each change of its standing, for the figures.
  const seen = [];
  for (;;) {
    const last = standing(id, env);
    const text = JSON.stringify(last);
    if (seen.at(-1)?.text !== text) seen.push({ at: Date.now() - since, text });
    if (check(last)) return Object.assign(new Number(Date.now() - since), { seen });
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}: the main window stood ${seen.map((s) => `${s.at} ms: ${s.text}`).join('; ')}`);
    await new Promise((r) => setTimeout(r, 20));
  }
}

export const timeBack = (id, env, since, what, ms) => timeUntil(id, env, since, what, standsBack, ms);

// The time (ms since the epoch) of the last raise the program logged after `from` characters of
// its log.
export function raisedAt(home, from) {
  const lines = [...hostLog(home).slice(from).matchAll(kRaised)];
  return lines.length === 0 ? undefined : Date.parse(lines.at(-1)[1]);
}

// The program on a screen of its own (kScreen, openbox), with a stand-in of its own, once its ID
// shows: `then({ standin, program, env, id })`, `id` being the main window's.
export async function onOwnScreen(then) {
  const standin = await startStandin(kStandinArgs);
  const x = await startXvfb([], { size: `${kScreen.width}x${kScreen.height}` });
  const prefix = `tlp-e2e-main-${process.pid}-`;
  let program = null;
  try {
    program = await startProgramOnDisplay(x, prefix);
    const env = { ...process.env, DISPLAY: x.display };
    const main = await program.page('index.html');
    await until('the ID on screen', async () => /\d/.test(await main.textContent('[data-testid=guest-id]')));
    const id = await until('the main window shown', () => searchWindows(['--onlyvisible', '--name', `^${kMainTitle}$`], env)[0]);
    return await then({ standin, program, env, id });
  } finally {
    await program?.stop();
    forgetNamedEvents(prefix);
    await x.stop();
    await standin.stop();
  }
}

// The guest session's ID and code the stand-in issued, once the program is registered for it.
export async function guestOf(standin) {
  const issued = await standin.waitForLog(
    (e) => e.kind === 'http' && e.method === 'POST' && e.path === '/guest/sessions' && e.status === 201, 30000);
  await standin.waitForLog((e) => e.kind === 'signal' && e.dir === 'out' && e.event === 'client:registered', 30000);
  return issued.reply;
}

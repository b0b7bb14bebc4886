// How the person's main window stands on an X server under an EWMH window manager, for the tests
// and the benchmark of its return: its ICCCM state, its desktop beside the one shown, whether it is
// viewable and where its frame lies; when it showed and left the screen; and when the program last
// raised it.
import { forgetNamedEvents, hostLog, until } from './program.mjs';
import { startStandin } from './standin.mjs';
import { startProgramOnDisplay, startXvfb } from './xvfb.mjs';
import { startWindowWatch } from './window_watch.mjs';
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

// The main window's comings and goings on the screen, as the window watch reports them: its frame
// shown (mapped over the screen, which an EWMH window manager does only on the desktop shown and
// out of the minimised state), moved, or gone. Their times are read by the watch as the server's
// notices come, not by this process, whose looks at the X tools a loaded machine may hold up for
// seconds. `id` is the main window, shown when the watch starts.
export async function watchMainWindow(env, id) {
  const watch = await startWindowWatch(env);
  const client = `0x${Number(id).toString(16)}`;
  // The first report at or after `since` after which `holds(frame)` holds for a frame of the main
  // window, the frame as it stands then ({ at, shown, x, y, width, height }).
  const first = (since, holds) => () => {
    const frames = new Map();
    for (const r of watch.reports) {
      if (r.shown === true && r.client === client && !frames.has(r.id)) frames.set(r.id, { full: r });
      const frame = frames.get(r.id);
      if (!frame) continue;
      if (r.shown === false) frame.shown = false;
      else Object.assign(frame, { x: r.x, y: r.y, width: r.width, height: r.height }, r.shown ? { shown: true } : {});
      frame.at = r.at;
      if (r.at >= since && holds(frame)) return { ...frame };
    }
    return undefined;
  };
  // Shown at the size it had at the start (a window manager that animates the minimising grows
  // the frame from its icon), inside the screen.
  const back = (f) => f.shown && f.width === f.full.width && f.height === f.full.height && insideScreen(f);
  return {
    // The main window back on the screen, whole, inside it, at or after `since` (ms since the
    // epoch).
    backAfter: (since, what, ms = 20000) => until(what, first(since, back), ms),
    // The main window gone from the screen (minimised, or left on another desktop).
    goneAfter: (since, what, ms = 20000) => until(what, first(since, (f) => !f.shown), ms),
    stop: () => watch.stop(),
  };
}

const insideScreen = (f, screen = kScreen) => inside({ x: f.x, y: f.y, width: f.width, height: f.height }, screen);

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

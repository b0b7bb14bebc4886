// The program's X windows as the window manager sees them, through the X tools (xwininfo, xprop,
// xdotool) on the display the suite runs on.
import { execFileSync, spawnSync } from 'node:child_process';
import { until } from './program.mjs';

// Runs an X tool on the display of `env` and returns its exit status and output. The tools that
// walk the window tree (xwininfo -tree, xdotool search) die with an X error when a window they
// listed is destroyed before they read it, whichever window it was (the browser makes and drops
// short-lived ones); such a run says nothing of the windows looked for and is made again.
function runXTool(tool, args, env) {
  for (let attempt = 1; ; attempt++) {
    const run = spawnSync(tool, args, { env, encoding: 'utf8' });
    if (run.error) throw run.error;
    const vanished = run.status !== 0 && /X Error|Bad ?Window|Bad ?Drawable/.test(run.stderr);
    if (!vanished || attempt === 10) return run;
  }
}

// What an X tool printed; its failure is thrown.
export function xTool(tool, args, env = process.env) {
  const run = runXTool(tool, args, env);
  if (run.status !== 0) throw new Error(`${tool} ${args.join(' ')}: exit ${run.status}: ${run.stderr.trim()}`);
  return run.stdout;
}

// The ids of the windows `xdotool search` finds with `args` on the display of `env` (it ends with
// status 1, saying nothing, when it finds none).
export function searchWindows(args, env = process.env) {
  const run = runXTool('xdotool', ['search', ...args], env);
  if (run.status === 1 && run.stderr.trim() === '') return [];
  if (run.status !== 0) throw new Error(`xdotool search ${args.join(' ')}: exit ${run.status}: ${run.stderr.trim()}`);
  return run.stdout.trim().split('\n').filter(Boolean);
}

// The X window whose title matches `title` (a text, or a pattern for a title the page sets by
// command, as the chat page does).
export function findWindow(title) {
  const tree = xTool('xwininfo', ['-root', '-tree']);
  for (const line of tree.split('\n')) {
    const m = /^\s*(0x[0-9a-f]+) "([^"]*)"/.exec(line);
    if (m && (typeof title === 'string' ? m[2] === title : title.test(m[2]))) return m[1];
  }
  return undefined;
}

// "IsViewable" or "IsUnMapped", or nothing when there is no such window.
export function mapState(title) {
  const id = findWindow(title);
  if (!id) return undefined;
  return /Map State: (\w+)/.exec(xTool('xwininfo', ['-id', id]))[1];
}

// The window of a title; a page may show its own title for a moment before ours is set back.
export function windowId(title) {
  return until(`the window "${title}"`, () => findWindow(title));
}

export async function xprop(title, property) {
  return execFileSync('xprop', ['-id', await windowId(title), property], { encoding: 'utf8' });
}

// The windows of a WM_CLASS instance name on the display of `env` (a program's environment).
export function windowsOfClass(env, name) {
  return searchWindows(['--classname', name], env);
}

// Gives the window the focus, then types `keys` (xdotool key names, "ctrl+r") into it.
export async function pressKeys(title, ...keys) {
  const id = await windowId(title);
  execFileSync('xdotool', ['windowactivate', '--sync', id]);
  execFileSync('xdotool', ['key', '--clearmodifiers', ...keys]);
}

// Clicks mouse button `button` (1 left ... 8 back, 9 forward) inside the window.
export async function clickIn(title, button) {
  const id = await windowId(title);
  execFileSync('xdotool', ['windowactivate', '--sync', id]);
  execFileSync('xdotool', ['mousemove', '--window', id, '300', '300', 'click', String(button)]);
}

// The place of a window from xwininfo's lines (its -geometry line counts a negative place from
// the screen's far edges).
const geometryOf = (info) => {
  const field = (name) => Number(new RegExp(`${name}:\\s+(-?\\d+)`).exec(info)[1]);
  return { x: field('Absolute upper-left X'), y: field('Absolute upper-left Y'), width: field('Width'), height: field('Height') };
};
const overlap = (a, b) => a.x < b.x + b.width && b.x < a.x + a.width && a.y < b.y + b.height && b.y < a.y + a.height;

// How the client window `id` stands on the screen of `env`: the rectangle of its top-level (the
// window manager's frame around it), the EWMH states of the window, and the viewable windows
// stacked above that top-level which overlap it (a browser's bubble over its page is one), each
// with its rectangle and whether it is override-redirect.
export function screenStanding(id, env = process.env) {
  let top = id;
  for (;;) {
    const tree = xTool('xwininfo', ['-children', '-id', top], env);
    const parent = /Parent window id: (0x[0-9a-f]+)/.exec(tree)[1];
    const root = /Root window id: (0x[0-9a-f]+)/.exec(tree)[1];
    if (parent === root || parent === '0x0') break;
    top = parent;
  }
  const rect = geometryOf(xTool('xwininfo', ['-id', top], env));
  const states = (/= (.*)$/m.exec(xTool('xprop', ['-id', id, '_NET_WM_STATE'], env))?.[1] ?? '')
    .split(', ').map((s) => s.trim()).filter(Boolean);
  // xwininfo lists the root's children from the top of the stack down.
  const above = [];
  for (const line of xTool('xwininfo', ['-root', '-children'], env).split('\n')) {
    const child = /^\s+(0x[0-9a-f]+) /.exec(line)?.[1];
    if (!child) continue;
    if (Number(child) === Number(top)) break;
    const run = spawnSync('xwininfo', ['-id', child], { env, encoding: 'utf8' });
    // A short-lived window of the browser may be gone by now: it is over nothing.
    if (run.status !== 0 || !/Map State: IsViewable/.test(run.stdout)) continue;
    const r = geometryOf(run.stdout);
    if (overlap(r, rect)) above.push({ id: child, ...r, overrideRedirect: /Override Redirect State: yes/.test(run.stdout) });
  }
  return { rect, states, above };
}

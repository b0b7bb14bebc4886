// The program's X windows as the window manager sees them, through the X tools (xwininfo, xprop,
// xdotool) on the display the suite runs on.
import { execFileSync } from 'node:child_process';
import { until } from './program.mjs';

// The X window whose title matches `title` (a text, or a pattern for a title the page sets by
// command, as the chat page does).
export function findWindow(title) {
  const tree = execFileSync('xwininfo', ['-root', '-tree'], { encoding: 'utf8' });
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
  return /Map State: (\w+)/.exec(execFileSync('xwininfo', ['-id', id], { encoding: 'utf8' }))[1];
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
  try {
    return execFileSync('xdotool', ['search', '--classname', name], { env, encoding: 'utf8' }).trim().split('\n').filter(Boolean);
  } catch {
    return [];
  }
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

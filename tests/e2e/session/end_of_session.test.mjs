// The two ends of a technician's session that the person brings about: the stop button, clicked
// in the main window that was minimised while the technician watched and is raised again, and the
// close of the main window after the server ended the session. Both with the real program, the
// stand-in and a technician, under the X display the suite runs on (xvfb-run); the close also with
// the stub supervisor, a running recording and a text the program put on the clipboard, none of
// which the end may lose.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { exitCode, hostLog, invoke, until, windowBounds } from '../support/program.mjs';
import { openConnectedViewer, startSessionPair } from '../support/session_window.mjs';
import { startSupervisor } from '../support/supervisor.mjs';
import { startVideoSession } from '../support/video_session.mjs';
import { searchWindows } from '../support/xwindows.mjs';

const kMainTitle = 'Velmora Lite';
const kStandinArgs = ['--host', '127.0.0.1', '--port', '47800', '--stun-port', '47801'];

const mainWindowId = (env) => until('the main window', () => searchWindows(['--name', `^${kMainTitle}$`], env)[0]);
const windowState = async (main) => (await windowBounds(main)).windowState;

// Closes the program's main window as its close button does; its exit code, and the times of the
// close and of the end.
async function closeMainWindow(program) {
  const id = await mainWindowId(program.env);
  const closed = Date.now();
  execFileSync('wmctrl', ['-i', '-c', id], { env: program.env });
  const code = await exitCode(program.program, 30000);
  return { code, closed, ended: Date.now() };
}

// The host log's lines from `from` on, for a failure's message.
const logSince = (log, from) => log.slice(from).split('\n').slice(-60).join('\n');

// The stop goes from A's main window, which the session minimised and the person raises again,
// to B's session window, the technician's: the time is from the click to the outcome on B's page,
// each taken on its own side's clock (one machine).
test("the person's stop, clicked in the main window raised after the session minimised it, reaches the technician at once", async () => {
  const pair = await startSessionPair(kStandinArgs);
  const { standin, xa, a, b, guest } = pair;
  try {
    const viewer = await openConnectedViewer(b, standin, guest);
    const aMain = await a.page('index.html');
    await until("A's main window minimised", async () => (await windowState(aMain)) === 'minimized', 30000);
    // Where the button is in the page, read while the page is hidden, as it is laid out then and
    // after: the click goes through A's X server, as the person's does.
    const button = await aMain.evaluate(() => {
      const r = document.querySelector('.guest-stop').getBoundingClientRect();
      return { x: Math.round(r.x + r.width / 2), y: Math.round(r.y + r.height / 2) };
    });
    // When A's page took the click (before the stop button's own handler), and the outcome's time
    // on B's page as it appears.
    await aMain.evaluate(() => document.addEventListener('click', (e) => {
      window.__clickTakenAt = Date.now();
      window.__clickStampedAt = Math.round(performance.timeOrigin + e.timeStamp);
    }, { capture: true, once: true }));
    await viewer.evaluate(() => {
      const seen = () => document.querySelector('.viewer-outcome[data-outcome="host"][data-value="session_ended_by_host"]');
      new MutationObserver((_, observer) => {
        if (!seen()) return;
        window.__stopShownAt = Date.now();
        observer.disconnect();
      }).observe(document.body, { childList: true, subtree: true, attributes: true });
    });
    // The session goes on for a while with the window minimised, as a technician's work does.
    await new Promise((r) => setTimeout(r, 8000));
    const env = { ...process.env, DISPLAY: xa.display };
    const id = await until("A's main window", () => searchWindows(['--name', `^${kMainTitle}$`], env)[0]);
    const logged = hostLog(a.home).length;
    execFileSync('xdotool', ['windowactivate', '--sync', id], { env });
    // The person clicks what the raised window shows: once the page is visible and drawn again.
    // (A click that reaches the window before its first drawing is lost on the browser's side.)
    await until('A\'s page drawn again', () => aMain.evaluate(() => document.visibilityState === 'visible'
      && new Promise((drawn) => requestAnimationFrame(() => drawn(true)))), 30000);
    // Where the window, the pointer and the page stood, for a failure's message.
    const standing = async () => {
      const x = (args) => { try { return execFileSync('xdotool', args, { env, encoding: 'utf8' }).trim().replace(/\n/g, ' '); } catch (e) { return String(e.message); } };
      const page = await aMain.evaluate(() => ({ screenX, screenY, innerWidth, innerHeight, focus: document.hasFocus(), state: document.visibilityState }))
        .catch((e) => e.message);
      return `window ${x(['getwindowgeometry', id])}; active ${x(['getactivewindow'])}; pointer ${x(['getmouselocation', '--shell'])}; page ${JSON.stringify(page)}`;
    };
    // The person clicks once the button is under the pointer, shown: while the window manager
    // still draws the window's return (openbox animates it from the taskbar, more slowly under
    // load), the window's frame is smaller than the window, and the button's place may still show
    // the desktop.
    const frame = () => /Parent window id: (0x[0-9a-f]+)/.exec(execFileSync('xwininfo', ['-children', '-id', id], { env, encoding: 'utf8' }))?.[1];
    let looks = 0;
    await until('the stop button under the pointer, shown', () => {
      looks += 1;
      execFileSync('xdotool', ['mousemove', '--window', id, String(button.x), String(button.y)], { env });
      const under = /WINDOW=(\d+)/.exec(execFileSync('xdotool', ['getmouselocation', '--shell'], { env, encoding: 'utf8' }))?.[1];
      return under !== undefined && [Number(id), Number(frame())].includes(Number(under));
    }, 30000);
    const before = await standing();
    const clicked = Date.now();
    execFileSync('xdotool', ['click', '1'], { env });
    const shownAt = await until('the outcome on B', () => viewer.evaluate(() => window.__stopShownAt), 60000)
      .catch(async (e) => {
        const taken = await aMain.evaluate(() => window.__clickTakenAt).catch(() => undefined);
        throw new Error(`${e.message}; A's page took the click: ${taken ? `${taken - clicked} ms after it` : 'no'}; `
          + `the button at ${JSON.stringify(button)} in the page; before the click: ${before}; after: ${await standing()}; `
          + `A logged:\n${logSince(hostLog(a.home), logged)}`);
      });
    const [takenAt, stampedAt] = await aMain.evaluate(() => [window.__clickTakenAt, window.__clickStampedAt]);
    const figures = `the button showed under the pointer at look ${looks}; A's page took the click ${takenAt - clicked} ms after it was made (its event stamped at `
      + `${stampedAt - clicked} ms); the outcome showed on B `
      + `${shownAt - takenAt} ms later (${shownAt - clicked} ms after the click)`;
    console.log(`# ${figures}`);
    const context = `${figures}; A logged:\n${logSince(hostLog(a.home), logged)}`;
    // The stop goes out as soon as the page has the click: it waits for nothing.
    assert.ok(shownAt - takenAt < 1000, context);
    // And the click is not held on the way to the page (it took tens of seconds under load).
    assert.ok(shownAt - clicked < 5000, context);
  } finally {
    await pair.stop();
  }
});

test('closing the main window after the server ended the session ends the program within 5 s, losing nothing', async () => {
  const supervisor = await startSupervisor();
  mkdirSync(supervisor.machineDir, { recursive: true });
  writeFileSync(join(supervisor.machineDir, 'recording.enabled'), '');
  const session = await startVideoSession({ extraEnv: supervisor.env });
  const { standin, program, main, guest, technician, hostLog } = session;
  try {
    await technician.waitForVideoFrames(1, 30000);
    const sessionsLog = join(supervisor.machineDir, 'sessions.log');
    await until('the session opened in the audit log', () =>
      existsSync(sessionsLog) && readFileSync(sessionsLog, 'utf8').includes('session-open'), 30000);
    const started = await invoke(main, 'start_recording', { filename: 'session_9_fin.webm', sessionId: '9' });
    assert.ok(started.ok, JSON.stringify(started));
    assert.ok((await invoke(main, 'append_recording_chunk', { chunkB64: Buffer.alloc(50000, 7).toString('base64') })).ok);
    assert.deepEqual(await invoke(main, 'set_clipboard_text', { text: 'remis à la fin' }), { ok: null });

    await standin.admin('terminate', { clientId: guest.clientId, reason: 'admin' });
    await technician.waitForMessage('hid', { type: 'session_ended_by_host' }, 30000);
    await until('main restored', async () => (await windowState(main)) === 'normal', 30000);
    const logged = hostLog().length;
    const { code, closed, ended } = await closeMainWindow(program);
    const took = ended - closed;
    const log = hostLog();
    console.log(`# the program ended ${took} ms after the close`);
    assert.equal(code, 0, logSince(log, logged));
    assert.ok(took < 5000, `ended ${took} ms after the close; the program logged:\n${logSince(log, logged)}`);
    // Every step of the end is in the log: the close, the end of the event loop, then the
    // browser's end and the program's own, side by side.
    const since = log.slice(logged);
    const at = (pattern) => since.search(pattern);
    const close = at(/fermeture de la fenêtre principale : /);
    const loopEnd = at(/fin de la boucle d'événements \(code 0\)/);
    const browserEnd = at(/navigateur (arrêté en|tué après) \d+ ms/);
    const finished = at(/fin ordonnée en \d+ ms/);
    assert.ok(close >= 0 && loopEnd > close && browserEnd > loopEnd && finished > loopEnd,
      `the steps of the end:\n${logSince(log, logged)}`);
    assert.match(readFileSync(sessionsLog, 'utf8'), /session-close viewer=/);
    assert.ok(existsSync(`${started.ok}.metadata.json`), 'the recording was finished, with its sidecar');
  } finally {
    await session.stop();
    await supervisor.stop();
  }
});

// With no supervisor (its pipe folder absent: stopped or not installed), after the server ended
// the session, the person closes the window: the end does not wait for the supervisor, and its log
// says how each step went (what was left at the 5 s bound is named there).
test('closing the main window with no supervisor ends the program with 0 within 5 s, its steps logged', async () => {
  const noSupervisor = mkdtempSync(join(tmpdir(), 'tlp-no-supervisor-'));
  const session = await startVideoSession({ extraEnv: { TLP_PIPE_DIR: join(noSupervisor, 'pipe') } });
  const { standin, program, main, guest, technician, hostLog } = session;
  try {
    await technician.waitForVideoFrames(1, 30000);
    await standin.admin('terminate', { clientId: guest.clientId, reason: 'admin' });
    await technician.waitForMessage('hid', { type: 'session_ended_by_host' }, 30000);
    await until('main restored', async () => (await windowState(main)) === 'normal', 30000);
    const logged = hostLog().length;
    const { code, closed, ended } = await closeMainWindow(program);
    const since = hostLog().slice(logged);
    const context = `ended ${ended - closed} ms after the close; the program logged:\n${since}`;
    console.log(`# with no supervisor the program ended ${ended - closed} ms after the close`);
    assert.equal(code, 0, context);
    assert.ok(ended - closed < 5000, context);
    // Each step says how it went: done, with its time, or named as left at the bound.
    assert.match(since, /audit : \d+ fin\(s\) de session et le journal des entrées en \d+ ms|laissé : .*audit/, context);
    assert.match(since, /fin ordonnée en \d+ ms|fermeture de la fenêtre principale il y a 5 s : fin immédiate/, context);
  } finally {
    await session.stop();
    rmSync(noSupervisor, { recursive: true, force: true });
  }
});

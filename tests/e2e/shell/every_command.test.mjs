// Every row of the command table, called from the main page of a fresh test build (whose check
// turns a wait on the thread that serves page calls into a panic): on its plain, harmless main
// path where it has one, in an order where each finds what it needs, and with no arguments. The
// rows that run on that thread go first: what opens on first use (a connection, a worker) is then
// opened by them, not by a row that runs elsewhere before them. The program stays up, every call
// is answered, and no answer is a panic. The rows and their kinds are read from the table's
// source, so a new row is called without a change here.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { startProgram, until, hostLog, scaled } from '../support/program.mjs';

const kTable = new URL('../../../src/shell/command_table.cc', import.meta.url);

// The rows' names and kinds, in the table's order.
function tableRows() {
  const source = readFileSync(kTable, 'utf8');
  return [...source.matchAll(/\{"([a-z0-9_]+)",\s*k(Immediate|Browser|Worker|Blocking)\b/g)]
    .map((m) => ({ name: m[1], kind: m[2] }));
}
// Answered on the thread that serves the pages' calls.
const onThatThread = (kind) => kind === 'Immediate' || kind === 'Browser';

// Rows that act on the machine or the person whatever they are given: the session lock, a file
// dialog left open in front of the person, and the end of other programs' consent prompts.
const kLeftOut = new Set(['lock_workstation', 'pick_installer_file', 'decline_uac']);

const kTransfer = 'e2e-rows';
const kSlot = 'session-1';

// Main paths, in order; a function gets the answers so far by row. Rows that would
// power off, end processes, install, run scripts or write outside the test's home have none.
const kMainPaths = [
  // Each connects to the X server on its first use: called before any other row connects.
  ['init_capture', { displayId: 0 }],
  ['clipboard_sequence', {}],
  ['log_frontend', { message: 'e2e: chaque commande' }],
  ['set_active_viewers', { count: 0 }],
  ['set_host_capture_window', { active: false }],
  ['set_window_fullscreen', { fullscreen: false }],
  ['chat_relay_in', { from: 'Technicien', text: 'bonjour' }],
  ['chat_send', { text: 'bonjour' }],
  ['chat_set_title', { title: 'Messagerie' }],
  ['chat_keep_on_top', { onTop: false }],
  ['init_webrtc', { isHost: true }],
  ['set_webrtc_session', { sessionId: 'e2e' }],
  ['set_webrtc_data_channel_ready', { ready: false }],
  ['update_turn_servers', { username: 'u', credential: 'c', urls: ['turn:127.0.0.1:3478'] }],
  ['update_webrtc_connection_state', { state: 'Connected' }],
  ['update_webrtc_ice_state', { state: 'Connected' }],
  ['jit_arm', { expiresAtMs: Date.now() + 600000, sessionId: 'e2e' }],
  ['safety_push', { payload: '{}' }],
  ['safety_dismiss', { viewerId: 'v-1' }],
  ['set_guest_revoke_info', { apiUrl: 'http://127.0.0.1:9/', hostToken: 't' }],
  ['list_displays', {}],
  ['get_display_info', { displayId: 0 }],
  ['select_display', { displayId: 0 }],
  ['start_capture', { displayId: 0, fps: 30 }],
  ['capture_frame_jpeg_bin', { displayId: 0, quality: 60, scale: 2 }],
  ['get_mouse_position', {}],
  ['stop_capture', {}],
  ['get_encoder_config', {}],
  ['init_encoder', (answers) => ({ config: { ...answers.get_encoder_config?.ok, width: 320, height: 240, fps: 30, bitrate: 500 } })],
  ['start_encoder', {}],
  ['encode_frame', { frameData: new Array(320 * 240 * 4).fill(128), timestamp: 0 }],
  ['stop_encoder', {}],
  ['set_clipboard_text', { text: 'e2e' }],
  ['clip_probe', {}],
  ['is_key_pressed', { keyCode: 16 }],
  ['cursor_diag_log', { message: 'HID recus=0 traites=0' }],
  ['send_mouse_input', { event: { Wheel: { delta: 0 } } }],
  ['inject_text', { text: '' }],
  ['release_all_keys', {}],
  ['init_audio', {}],
  ['start_audio_capture', {}],
  ['capture_audio_frame', {}],
  ['init_opus_encoder', {}],
  ['encode_audio_frame', { pcmData: new Array(1920).fill(0) }],
  ['stop_audio_capture', {}],
  ['start_file_transfer', { transferId: kTransfer, filename: 'a.txt', fileSize: 3, mimeType: 'text/plain', direction: 'Upload' }],
  ['process_file_chunk', { transferId: kTransfer, chunkIndex: 0, totalChunks: 1, data: [97, 98, 99] }],
  ['get_transfer_progress', { transferId: kTransfer }],
  ['complete_file_transfer', { transferId: kTransfer }],
  ['fail_file_transfer', { transferId: kTransfer, error: 'e2e' }],
  ['cancel_file_transfer', { transferId: kTransfer }],
  ['get_home_directory', {}],
  ['get_tlp_logs_directory', {}],
  ['term_resize', { id: 'e2e', cols: 80, rows: 24 }],
  ['term_close', { id: 'e2e' }],
  ['technician_session_set', { token: 'e2e', expiresAt: Math.floor(Date.now() / 1000) + 600 }],
  ['technician_session_get', {}],
  ['technician_session_clear', {}],
  ['session_window_claim', { slot: kSlot }],
  ['session_window_is_visible', { slot: kSlot }],
  ['session_window_set_title', { slot: kSlot, title: 'Session' }],
  ['session_window_set_close_guard', { slot: kSlot, guarded: false }],
  ['session_window_set_ended', { slot: kSlot, ended: true }],
  ['session_window_update_target', { slot: kSlot, targetId: 'e2e' }],
  ['session_window_take_close_request', { slot: kSlot }],
  ['session_window_release', { slot: kSlot }],
  ['set_annotations', { annotations: [] }],
  ['set_black_screen', { on: false }],
];

// One call through the page's bridge: { ok }, { error }, or { unanswered } past `ms`.
function call(page, name, args, ms) {
  return page.evaluate(([n, a, limit]) => Promise.race([
    window.__TLP_IPC__.invoke(n, a).then((v) => ({ ok: v instanceof ArrayBuffer ? `${v.byteLength} octets` : v }),
      (e) => ({ error: String(e) })),
    new Promise((r) => setTimeout(() => r({ unanswered: true }), limit)),
  ]), [name, args, ms]);
}

test('every command, with no arguments and on its main path, is answered and never panics', async () => {
  const kinds = new Map(tableRows().map(({ name, kind }) => [name, kind]));
  assert.ok(kinds.has('get_status') && kinds.has('init_capture'), 'the table was read');
  for (const [name] of kMainPaths) assert.ok(kinds.has(name), `${name} is a row`);

  // No supervisor can be reached: its pipes are looked for in an empty folder.
  const pipes = mkdtempSync(join(tmpdir(), 'tlp-rows-pipes-'));
  const p = await startProgram({ extraEnv: { TLP_PIPE_DIR: pipes } });
  const faults = [];
  let log = '';
  let waited = null;
  try {
    // The opt-in diagnostics armed, so that their commands take their writing path.
    mkdirSync(join(p.home, 'machine'), { recursive: true });
    for (const marker of ['cursor-diag.enable', 'l07-diag.enable']) writeFileSync(join(p.home, 'machine', marker), '');
    const main = await p.page('index.html');
    await until('the bridge', () => main.evaluate(() => !!window.__TLP_IPC__));

    const answers = {};
    const run = async (round, name, args) => {
      let answer;
      try {
        answer = await call(main, name, args, scaled(60000));
      } catch (e) {
        faults.push(`${round} ${name}: the page is gone (${e.message.split('\n')[0]})`);
        return false;
      }
      answers[name] = answer;
      if (answer.unanswered) faults.push(`${round} ${name}: unanswered`);
      if (/panic/i.test(answer.error ?? '')) faults.push(`${round} ${name}: ${answer.error}`);
      if (p.program.exitCode !== null || p.program.signalCode !== null) {
        faults.push(`${round} ${name}: the program ended (${p.program.exitCode ?? p.program.signalCode})`);
        return false;
      }
      return true;
    };
    let going = true;
    for (const here of [true, false]) {
      for (const [name, args] of kMainPaths.filter(([n]) => onThatThread(kinds.get(n)) === here)) {
        if (going) going = await run('main', name, typeof args === 'function' ? args(answers) : args);
      }
      for (const [name, kind] of kinds) {
        if (going && onThatThread(kind) === here && !kLeftOut.has(name)) going = await run('empty', name, {});
      }
    }
    // Still serving the page.
    if (going) assert.deepEqual(await call(main, 'ui_heartbeat', {}, scaled(10000)), { ok: null });
    log = hostLog(p.home);
  } finally {
    // Reports a call that waited on a thread that serves others.
    waited = await p.stop().then(() => null, (e) => e);
    rmSync(pipes, { recursive: true, force: true });
  }
  assert.deepEqual(faults, []);
  assert.doesNotMatch(log, /========== PANIC ==========/);
  if (waited) throw waited;
});

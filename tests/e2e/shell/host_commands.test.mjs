// The shell's own commands in the real program: full screen for the calling window only, the
// machine information, a page's log line and the opening of an outside address. (Showing, hiding
// and minimising the main window are checked by framework/program.test.mjs.)
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { until, startProgram, invoke } from '../support/program.mjs';
import { screenStanding, searchWindows, windowId } from '../support/xwindows.mjs';

let run;

before(async () => {
  run = await startProgram();
});

after(() => run.stop());

test('full screen switches the calling window, not the main one', async () => {
  const main = await run.page('index.html');
  const chat = await run.page('chat.html');
  assert.deepEqual(await invoke(main, 'open_chat_window'), { ok: null });
  const chatId = await until('the chat window on screen', () => searchWindows(['--onlyvisible', '--name', 'Messagerie|chat$'])[0]);
  const mainId = await windowId('Velmora Lite');
  const before = screenStanding(chatId);
  const full = (standing) => standing.states.includes('_NET_WM_STATE_FULLSCREEN');
  assert.deepEqual(await invoke(chat, 'set_window_fullscreen', { fullscreen: true }), { ok: null });
  const covering = await until('chat full screen', () => {
    const now = screenStanding(chatId);
    return full(now) && now.rect.width === 1920 && now;
  });
  assert.deepEqual(covering.rect, { x: 0, y: 0, width: 1920, height: 1080 });
  assert.equal(full(screenStanding(mainId)), false);
  assert.deepEqual(await invoke(chat, 'set_window_fullscreen', { fullscreen: false }), { ok: null });
  const back = await until('chat back', () => {
    const now = screenStanding(chatId);
    return !full(now) && now.rect.width === before.rect.width && now;
  });
  assert.deepEqual(back.rect, before.rect);
  assert.deepEqual(await invoke(chat, 'set_window_fullscreen', {}), {
    error: 'command set_window_fullscreen missing required key fullscreen',
  });
});

test('machine information and the page log line', async () => {
  const main = await run.page('index.html');
  const { ok: id } = await invoke(main, 'get_machine_id');
  assert.match(id, /^\d{9}$/);
  const { ok: info } = await invoke(main, 'get_machine_info');
  assert.deepEqual(Object.keys(info), ['client_id', 'platform', 'os_version']);
  assert.equal(info.client_id, id);
  assert.equal(info.platform, 'linux');
  assert.ok(info.os_version.length > 0);
  assert.deepEqual(await invoke(main, 'log_frontend', { message: 'e2e: ligne de page' }), { ok: null });
  const log = readFileSync(join(run.home, 'data', 'TessalinePro', 'host.log'), 'utf8');
  assert.match(log, / INFO frontend: e2e: ligne de page\n/);
});

test('open_external_url refuses what is not a lower-case http or https address', async () => {
  const main = await run.page('index.html');
  for (const url of ['file:///etc/passwd', 'HTTPS://example.test', 'javascript:alert(1)']) {
    assert.deepEqual(await invoke(main, 'open_external_url', { url }), {
      error: 'URL non autorisée (http/https uniquement).',
    });
  }
  assert.deepEqual(await invoke(main, 'open_external_url', {}), {
    error: 'command open_external_url missing required key url',
  });
});

// The real program's call connection: each window's document opens one WebSocket to the program's
// loopback listener with the ticket it alone received, its calls travel there with the replies
// and error texts of the fetch road, and a new document gets a new ticket, the old one opening
// nothing. An empty name is answered as on the fetch road, over the same connection; a connection
// that ends while its document stays is opened again. A page flooding its own connection holds
// only itself, and the roads do not depend on the listener's other slots.
import { execFileSync } from 'node:child_process';
import net from 'node:net';
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startProgram, until, invoke, reloadPage } from '../support/program.mjs';
import { listeningPorts } from '../support/loopback_flood.mjs';

let run;

before(async () => {
  run = await startProgram();
});

after(() => run?.stop());

// The call connections the page opens from now on, with the frames they carry.
function watchSockets(p) {
  const sockets = [];
  p.on('websocket', (ws) => {
    if (!/^ws:\/\/127\.0\.0\.1:\d+\/calls\//.test(ws.url())) return;
    const entry = { url: ws.url(), sent: 0, received: 0 };
    ws.on('framesent', () => { entry.sent += 1; });
    ws.on('framereceived', () => { entry.received += 1; });
    sockets.push(entry);
  });
  return sockets;
}

// The window's connections from a reload on, once a call has gone over the first of them.
async function reloadedWithACall(main) {
  const sockets = watchSockets(main);
  await reloadPage(main);
  await until('a call over the connection', async () => {
    await invoke(main, 'get_status', {});
    return sockets.length > 0 && sockets.at(-1).sent > 0;
  });
  return sockets;
}

test("calls travel over the window's connection, with the fetch road's replies and errors", async () => {
  const main = await run.page('index.html');
  const sockets = watchSockets(main);
  await reloadPage(main);
  await until('the call connection', () => sockets.length > 0);
  const cases = [
    ['get_status', {}, { ok: 'offline' }],
    ['no_such_command', {}, { error: 'Command no_such_command not found' }],
    ['plugin:event|listen', {}, { error: 'Command plugin:event|listen not allowed by ACL' }],
    ['set_active_viewers', {}, { error: 'command set_active_viewers missing required key count' }],
  ];
  // The connection opens once the document has its ticket; calls made before it take the fetch
  // road, so wait until one has gone over it.
  await until('a call over the connection', async () => {
    await invoke(main, 'get_status', {});
    return sockets.at(-1).sent > 0;
  });
  const current = sockets.at(-1);
  const before = current.sent;
  for (const [name, args, expected] of cases) assert.deepEqual(await invoke(main, name, args), expected, name);
  assert.ok(current.sent >= before + cases.length, 'the calls went over the connection');

  // An empty name is answered as the fetch road answers it, and the connection carries on.
  const opened = sockets.length;
  const received = current.received;
  assert.deepEqual(await invoke(main, '', {}), { error: 'Command  not found' });
  assert.deepEqual(await invoke(main, 'get_status', {}), { ok: 'offline' });
  assert.equal(sockets.length, opened, 'no other connection opened');
  assert.ok(current.received >= received + 2, 'both answers came over the same connection');

  // A new document: a new connection opens, and the old ticket opens nothing.
  const oldUrl = current.url;
  const seen = sockets.length;
  await reloadPage(main);
  await until('the new connection', () => sockets.length > seen);
  assert.notEqual(sockets.at(-1).url, oldUrl);
  const reused = await main.evaluate((url) => new Promise((resolve) => {
    const s = new WebSocket(url);
    s.onopen = () => resolve('opened');
    s.onerror = () => resolve('refused');
  }), oldUrl);
  assert.equal(reused, 'refused');
  // Nor does the new one a second time, from the same document.
  const twice = await main.evaluate((url) => new Promise((resolve) => {
    const s = new WebSocket(url);
    s.onopen = () => resolve('opened');
    s.onerror = () => resolve('refused');
  }), sockets.at(-1).url);
  assert.equal(twice, 'refused');
  assert.deepEqual(await invoke(main, 'get_status', {}), { ok: 'offline' });
});

test('a connection that ends under its document is opened again', { skip: process.getuid() !== 0 && 'ending a socket of the browser needs root' }, async () => {
  const main = await run.page('index.html');
  const sockets = await reloadedWithACall(main);
  // The kernel ends the browser's sockets to the listener, as a crash of its network process would.
  const port = new URL(sockets.at(-1).url).port;
  const before = sockets.length;
  execFileSync('ss', ['-K', 'dst', '127.0.0.1', 'dport', '=', `:${port}`], { stdio: 'ignore' });
  await until('the next connection', () => sockets.length > before);
  await until('a call over the next connection', async () => {
    assert.deepEqual(await invoke(main, 'get_status', {}), { ok: 'offline' });
    return sockets.at(-1).sent > 0;
  });
  assert.equal(sockets.length, before + 1, 'one connection in place of the ended one');
});

test('a page flooding its own connection holds only itself', async () => {
  const main = await run.page('index.html');
  const chat = await run.page('chat.html');
  const sockets = await reloadedWithACall(main);
  const flooding = main.evaluate(async () => {
    const calls = [];
    for (let i = 0; i < 20000; i += 1) {
      calls.push(window.__TLP_IPC__.invoke('get_status', {}).then(() => 'ok', (e) => String(e)));
    }
    const results = await Promise.all(calls);
    return {
      ok: results.filter((r) => r === 'ok').length,
      busy: results.filter((r) => r.startsWith("Trop d'appels en cours")).length,
    };
  });
  // Another window's call meanwhile is answered without waiting for the flood's calls.
  assert.deepEqual(await invoke(chat, 'get_status', {}), { ok: 'offline' });
  const flood = await flooding;
  assert.ok(flood.busy > 0, 'the calls past the bound were answered busy');
  assert.equal(flood.ok + flood.busy, 20000, 'every call answered, with its reply or busy');
  assert.deepEqual(await invoke(main, 'get_status', {}), { ok: 'offline' });
});

test("with the listener's other slots held by this account, a reloaded window still opens its road", async () => {
  const main = await run.page('index.html');
  const sockets = watchSockets(main);
  await reloadPage(main);
  await until('the call connection', () => sockets.length > 0);
  const roadPort = Number(new URL(sockets.at(-1).url).port);
  const [shared] = listeningPorts(run.program.pid).filter((p) => p !== roadPort);
  assert.ok(shared, 'the replies\' port');
  // A process of this account keeps more connections than the slots there, each with half a
  // request, and opens another whenever one ends.
  let holding = true;
  const open = new Set();
  const hold = () => {
    while (holding && open.size < 40) {
      const s = net.connect({ host: '127.0.0.1', port: shared });
      open.add(s);
      s.on('connect', () => s.write('GET /reply/x HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: '));
      s.on('error', () => {});
      s.on('close', () => {
        open.delete(s);
        setImmediate(hold);
      });
    }
  };
  hold();
  try {
    const seen = sockets.length;
    await reloadPage(main);
    await until('a call over the new connection', async () => {
      assert.deepEqual(await invoke(main, 'get_status', {}), { ok: 'offline' });
      return sockets.length > seen && sockets.at(-1).sent > 0;
    }, 60000);
  } finally {
    holding = false;
    for (const s of open) s.destroy();
  }
});

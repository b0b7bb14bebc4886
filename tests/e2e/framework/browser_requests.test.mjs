// The program's browser talks to the application and IPC origins (answered inside the program)
// and to the servers its pages are built for, nothing else. With a proxy set in the environment,
// as on a machine behind one, every request it would send elsewhere goes through the proxy: here
// a proxy of the test's own on 127.0.0.1, which answers none and records all. The browser keeps
// loopback addresses off the proxy, so the pages' loopback servers never show in it.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import http from 'node:http';
import { startProgram } from '../support/program.mjs';

test('the browser makes no request of its own to an outside server', async () => {
  const seen = [];
  const proxy = http.createServer((req, res) => {
    seen.push(`${req.method} ${req.url}`);
    res.writeHead(502).end();
  });
  proxy.on('connect', (req, socket) => {
    seen.push(`CONNECT ${req.url}`);
    socket.end('HTTP/1.1 502 Bad Gateway\r\n\r\n');
  });
  await new Promise((ok) => proxy.listen(0, '127.0.0.1', ok));
  const url = `http://127.0.0.1:${proxy.address().port}`;
  const p = await startProgram({
    extraEnv: { http_proxy: url, https_proxy: url, HTTP_PROXY: url, HTTPS_PROXY: url, no_proxy: '', NO_PROXY: '' },
  });
  try {
    await p.page('index.html');
    // The browser's own services start within seconds of its start, and retry within 40 s.
    await new Promise((r) => setTimeout(r, 45000));
    assert.deepEqual(seen, []);
  } finally {
    await p.stop();
    proxy.close();
  }
});

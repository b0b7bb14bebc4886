// A DevTools endpoint in front of the browser's that keeps the Network domain off: Playwright
// enables it on every page it attaches to, and a page with the Network domain on hands every
// WebSocket message it receives, payload included (binary ones base64-encoded), to DevTools on its
// main thread, and the browser's main thread converts and forwards it again. For a page whose calls
// carry megabytes over its window's WebSocket (a moving upload's reads, the screen's frames) that
// is hundreds of milliseconds of both main threads for every megabyte, a cost the program never has
// when no test watches it (tests/bench/websocket_observer_bench.mjs measures it). Everything else
// passes through unchanged; `Network.enable` is answered here, so Playwright's request and
// WebSocket events do not come (a test that needs them connects to the browser directly).
//
// With `ownVisibility`, `Emulation.setFocusEmulationEnabled` is answered here too: Playwright turns
// focus emulation on for every page it attaches to, and Chromium then counts the page as captured,
// shown whatever its window does, so that the page of a minimised window is not hidden and keeps
// drawing. A benchmark that measures the program as it runs unwatched leaves it off.
import { wsServer, ws as WebSocket } from 'playwright-core/lib/utilsBundle';
import { createServer } from 'node:http';

/** Serves `http://127.0.0.1:<port>` for connectOverCDP in front of the DevTools port `port`. */
export async function quietDevTools(port, { ownVisibility = false } = {}) {
  const answeredHere = new Set(['Network.enable', ...(ownVisibility ? ['Emulation.setFocusEmulationEnabled'] : [])]);
  const upstream = `127.0.0.1:${port}`;
  const server = createServer(async (request, response) => {
    try {
      const answer = await fetch(`http://${upstream}${request.url}`);
      const text = (await answer.text()).replaceAll(`ws://${upstream}/`, `ws://127.0.0.1:${server.address().port}/`);
      response.writeHead(answer.status, { 'Content-Type': answer.headers.get('content-type') ?? 'application/json' });
      response.end(text);
    } catch {
      response.writeHead(502);
      response.end();
    }
  });
  const sockets = new wsServer({ server, maxPayload: 1 << 30, perMessageDeflate: false });
  sockets.on('connection', (client, request) => {
    const browser = new WebSocket(`ws://${upstream}${request.url}`, { maxPayload: 1 << 30, perMessageDeflate: false });
    const held = [];
    browser.on('open', () => {
      for (const m of held.splice(0)) browser.send(m);
    });
    browser.on('message', (data, binary) => client.readyState === WebSocket.OPEN && client.send(data, { binary }));
    client.on('message', (data) => {
      const text = data.toString();
      const message = JSON.parse(text);
      if (answeredHere.has(message.method)) {
        client.send(JSON.stringify({ id: message.id, result: {}, ...(message.sessionId ? { sessionId: message.sessionId } : {}) }));
        return;
      }
      if (browser.readyState === WebSocket.OPEN) browser.send(text);
      else held.push(text);
    });
    const end = () => {
      client.close();
      browser.close();
    };
    client.on('close', end);
    browser.on('close', end);
    client.on('error', end);
    browser.on('error', end);
  });
  await new Promise((ok) => server.listen(0, '127.0.0.1', ok));
  return {
    url: `http://127.0.0.1:${server.address().port}`,
    close: () => {
      for (const c of sockets.clients) c.terminate();
      sockets.close();
      server.close();
    },
  };
}

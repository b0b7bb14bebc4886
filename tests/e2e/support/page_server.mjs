// Serves test pages from a loopback HTTP port. Chromium sends every *.localhost name to loopback,
// so a page can be opened under the origin it needs (http://app.localhost:PORT) and its requests
// take the browser's real paths: CORS preflights included, which request interception would answer
// itself.
import { createServer } from 'node:http';

// `pages` maps a path to an HTML text, or to a script's text for a path ending in ".js".
export async function startPageServer(pages) {
  const server = createServer((req, res) => {
    const path = new URL(req.url, 'http://localhost').pathname;
    const body = pages[path];
    const type = body !== undefined && path.endsWith('.js') ? 'text/javascript' : 'text/html';
    res.writeHead(body === undefined ? 404 : 200, { 'Content-Type': `${type}; charset=utf-8`, 'Cache-Control': 'no-store' });
    res.end(body ?? 'not found');
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  return {
    // The page's address under `host`, a *.localhost name.
    url: (host, path = '/') => `http://${host}:${server.address().port}${path}`,
    origin: (host) => `http://${host}:${server.address().port}`,
    close: () => new Promise((resolve) => server.close(resolve)),
  };
}

// An HTML page that loads socket.io's client bundle from the stand-in, then the given scripts.
export function pageWithScripts(title, standin, scripts) {
  return `<!doctype html><meta charset="utf-8"><title>${title}</title>
<script src="${standin.url}/socket.io/socket.io.min.js"></script>
${scripts.map((script) => `<script>${script}</script>`).join('\n')}`;
}

// The scripted fake host page (technician/fixtures/fake_host_page.js) in a Chromium of its own,
// registered with a fresh stand-in: what a session window joins when a test scripts the host side.
import { readFile } from 'node:fs/promises';
import { kLoopbackWebRtcArgs, launchChromium, newWebRtcContext } from './chromium.mjs';
import { pageWithScripts, startPageServer } from './page_server.mjs';
import { startStandin } from './standin.mjs';

/** Resolves to { standin, host (the page), session (what the host page started), stop() }. */
export async function startScriptedHost() {
  const pages = { content: {}, server: null };
  pages.server = await startPageServer(pages.content);
  const standin = await startStandin(['--host', '127.0.0.1', '--port', '47800', '--stun-port', '47801',
    '--allowed-origin', 'http://app.localhost', '--allowed-origin', pages.server.origin('app.localhost')]);
  const browser = await launchChromium(kLoopbackWebRtcArgs);
  const stop = async () => {
    await browser.close();
    await standin.stop();
    await pages.server.close();
  };
  const scripts = await Promise.all([
    readFile(new URL('./loopback_candidates.js', import.meta.url), 'utf8'),
    readFile(new URL('../technician/fixtures/fake_host_page.js', import.meta.url), 'utf8'),
  ]);
  pages.content['/'] = pageWithScripts('fake host', standin, scripts);
  const host = await (await newWebRtcContext(browser, pages.server.origin('app.localhost'))).newPage();
  await host.goto(pages.server.url('app.localhost'));
  const session = await host.evaluate((o) => window.fakeHost.start(o), { apiUrl: standin.url, signalingUrl: standin.signalingUrl });
  return { standin, host, session, stop };
}

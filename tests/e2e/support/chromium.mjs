// Debian's Chromium through playwright-core, set up so that it makes no outside connection.
import { chromium } from 'playwright-core';
import { kWaitScale, scaled } from './wait_scale.mjs';

const kQuietArgs = ['--disable-background-networking', '--disable-component-update', '--disable-sync', '--no-first-run'];

// For a browser started another way (by the program, or a benchmark's own spawn).
export { chromium };

// For pages that open WebRTC connections to each other on this machine: Chromium leaves loopback
// out of its candidates unless told otherwise.
export const kLoopbackWebRtcArgs = ['--allow-loopback-in-peer-connection'];

// For pages that make sound (a technician's microphone tone) without a user gesture.
export const kSoundArgs = ['--autoplay-policy=no-user-gesture-required'];

// `headless: false` shows its windows on the X display (a page that captures the screen).
export function launchChromium(extraArgs = [], { headless = true } = {}) {
  const sandbox = process.getuid?.() === 0 ? ['--no-sandbox'] : [];
  return chromium.launch({ executablePath: '/usr/bin/chromium', headless, args: [...sandbox, ...kQuietArgs, ...extraArgs] });
}

// A browser context whose pages at `origin` gather candidates on every interface (loopback
// included) under their real addresses: Chromium does so only for an origin that holds the
// camera or microphone permission, and otherwise hides addresses behind mDNS names.
export async function newWebRtcContext(browser, origin) {
  const context = scaleTimeouts(await browser.newContext());
  await context.grantPermissions(['camera', 'microphone'], { origin });
  return context;
}

// Playwright answers a page's dialogs itself unless its connection listens for them, and it
// accepts an unload question: the window closes, whatever the program answered, when
// Playwright's answer comes first. The program answers its windows' unload questions (a close
// request or a navigation), so every connection of a test listens and leaves them be.
export function leaveDialogsToTheProgram(browser) {
  for (const context of browser.contexts()) context.on('dialog', () => {});
  return browser;
}

// A new DevTools connection to the browser of a program started with startProgram.
export async function connectToProgram(program) {
  const browser = await chromium.connectOverCDP(`http://127.0.0.1:${program.env.TLP_TEST_DEVTOOLS_PORT}`);
  return leaveDialogsToTheProgram(scaleTimeouts(browser));
}

// Playwright's own limits (30 s for an action or a navigation), scaled as the suite's waits are, on
// the contexts of a browser connection or on one context; returns what it was given.
export function scaleTimeouts(browserOrContext) {
  if (kWaitScale === 1) return browserOrContext;
  const contexts = browserOrContext.contexts ? browserOrContext.contexts() : [browserOrContext];
  for (const context of contexts) context.setDefaultTimeout(scaled(30000));
  return browserOrContext;
}

// A virtual X server of its own for one program instance (Xvfb picks a free display number);
// `extraArgs` go to Xvfb (`-extension Composite` for a server without it, say); `size` is its
// screen's.
import { spawn } from 'node:child_process';
import { once } from 'node:events';
import { kLoopbackWebRtcArgs } from './chromium.mjs';
import { startProgram } from './program.mjs';

export async function startXvfb(extraArgs = [], { size = '1920x1080' } = {}) {
  const server = spawn('Xvfb', ['-displayfd', '3', '-screen', '0', `${size}x24`, '-nolisten', 'tcp', ...extraArgs], {
    stdio: ['ignore', 'ignore', 'ignore', 'pipe'],
  });
  let text = '';
  for await (const chunk of server.stdio[3]) {
    text += chunk.toString();
    if (text.includes('\n')) break;
  }
  const display = `:${text.trim()}`;
  return {
    display,
    async stop() {
      if (server.exitCode !== null) return;
      const exited = once(server, 'exit');
      server.kill('SIGTERM');
      await exited;
    },
  };
}

// One instance of the program on X server `x`, with its own event prefix, WebRTC on loopback and
// the camera and microphone granted to its pages; `extraEnv` adds to its environment (a stub
// supervisor's, say, whose event prefix then wins). Its pages move megabytes over their windows'
// WebSockets (files, the screen), so the test's connection keeps the Network domain off.
export async function startProgramOnDisplay(x, eventPrefix, extraEnv = {}) {
  const p = await startProgram({
    extraEnv: {
      DISPLAY: x.display, LANG: 'C.UTF-8', LANGUAGE: '', TLP_EVENT_PREFIX: eventPrefix,
      TLP_TEST_BROWSER_SWITCHES: kLoopbackWebRtcArgs.join(' '),
      ...extraEnv,
    },
    quietNetwork: true,
  });
  await p.browser.contexts()[0].grantPermissions(['camera', 'microphone'], { origin: 'http://app.localhost' });
  return p;
}

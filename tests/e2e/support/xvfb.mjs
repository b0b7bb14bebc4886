// A virtual X server of its own for one program instance (Xvfb picks a free display number).
import { spawn } from 'node:child_process';
import { once } from 'node:events';

export async function startXvfb() {
  const server = spawn('Xvfb', ['-displayfd', '3', '-screen', '0', '1920x1080x24', '-nolisten', 'tcp'], {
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

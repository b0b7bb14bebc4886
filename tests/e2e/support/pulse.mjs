// A private PulseAudio daemon for an end-to-end test: a runtime folder of its own, the native
// protocol on a socket there and one null sink, the default. `env` points a program at it;
// `play` plays a tone file over and over; `sinkInputs` lists what plays into it. Ended by its pid.
import { execFileSync, spawn } from 'node:child_process';
import { chmodSync, existsSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import net from 'node:net';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { until } from './program.mjs';

function accepts(socket) {
  return new Promise((resolve) => {
    const c = net.connect(socket, () => {
      c.end();
      resolve(true);
    });
    c.on('error', () => resolve(false));
  });
}

// A 16-bit stereo WAV file of a `hz` sine at 48 kHz, amplitude `level` of full scale.
export function writeToneWav(path, hz, seconds, level = 0.5) {
  const rate = 48000;
  const frames = Math.round(seconds * rate);
  const data = Buffer.alloc(44 + frames * 4);
  data.write('RIFF', 0);
  data.writeUInt32LE(36 + frames * 4, 4);
  data.write('WAVEfmt ', 8);
  data.writeUInt32LE(16, 16);
  data.writeUInt16LE(1, 20);
  data.writeUInt16LE(2, 22);
  data.writeUInt32LE(rate, 24);
  data.writeUInt32LE(rate * 4, 28);
  data.writeUInt16LE(4, 32);
  data.writeUInt16LE(16, 34);
  data.write('data', 36);
  data.writeUInt32LE(frames * 4, 40);
  for (let i = 0; i < frames; i++) {
    const v = Math.round(level * 32767 * Math.sin((2 * Math.PI * hz * i) / rate));
    data.writeInt16LE(v, 44 + i * 4);
    data.writeInt16LE(v, 46 + i * 4);
  }
  writeFileSync(path, data);
}

export async function startPulse(sinkArgs = 'rate=48000 channels=2') {
  const dir = mkdtempSync(join(tmpdir(), 'tlp-pulse-'));
  chmodSync(dir, 0o700);
  const daemonEnv = { ...process.env, XDG_RUNTIME_DIR: dir, HOME: dir };
  delete daemonEnv.PULSE_SERVER;
  // Off the X display, as the C++ tests' daemons: with daemons side by side under one display,
  // clients were refused now and then.
  delete daemonEnv.DISPLAY;
  const daemon = spawn('pulseaudio', ['-n', '--daemonize=no', '--exit-idle-time=-1', '--use-pid-file=no',
    // The sink before the socket: a client that can connect finds the sink there.
    '-L', `module-null-sink sink_name=tlp_test ${sinkArgs}`, '-L', 'module-native-protocol-unix'],
  { env: daemonEnv, stdio: 'ignore' });
  const socket = join(dir, 'pulse', 'native');
  await until('the sound server', async () => existsSync(socket) && accepts(socket), 10000);
  const env = { PULSE_SERVER: `unix:${socket}` };
  const players = new Set();
  let stopped = false;
  // Plays a WAV file into the sink until stop(), from its start again each time it has played
  // whole: a test hears it for as long as it takes, however slow the program under test.
  const play = (path) => {
    const player = spawn('paplay', [path], { env: { ...process.env, ...env }, stdio: 'ignore' });
    players.add(player);
    player.on('exit', (code) => {
      players.delete(player);
      if (!stopped && code === 0) play(path);
    });
  };

  return {
    env,
    play,
    // The playing streams: [{ index, pid, binary }].
    sinkInputs() {
      const listing = JSON.parse(execFileSync('pactl', ['-f', 'json', 'list', 'sink-inputs'], { env: { ...process.env, ...env } }));
      return listing.map((i) => ({
        index: i.index,
        pid: Number(i.properties['application.process.id']),
        binary: i.properties['application.process.binary'],
      }));
    },
    stop() {
      stopped = true;
      for (const p of players) p.kill();
      daemon.kill();
      rmSync(dir, { recursive: true, force: true });
    },
  };
}

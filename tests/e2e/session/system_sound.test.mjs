// The host's system sound reaching a technician, with the real program, its own PulseAudio
// daemon and the stand-in, under the X display the suite runs on (xvfb-run): a 440 Hz tone played
// into the sink comes back at 440 Hz from the "audio" channel's Opus packets, decoded in the
// technician's page with WebCodecs; the technician's microphone (an 880 Hz tone) that the host
// page plays is left out while process loopback leaves out the program's browser, and comes back
// once the marker forces endpoint loopback.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { scaled, startProgram, until } from '../support/program.mjs';
import { startStandin } from '../support/standin.mjs';
import { launchChromium, kLoopbackWebRtcArgs, kSoundArgs } from '../support/chromium.mjs';
import { startPulse, writeToneWav } from '../support/pulse.mjs';
import { Technician } from '../technician/technician.mjs';

const kStandinArgs = ['--host', '127.0.0.1', '--port', '47800', '--stun-port', '47801'];

let pulse, standin, program, technicianBrowser, technician, guest;

before(async () => {
  pulse = await startPulse();
  standin = await startStandin(kStandinArgs);
  program = await startProgram({
    extraEnv: { ...pulse.env, TLP_TEST_BROWSER_SWITCHES: kLoopbackWebRtcArgs.join(' ') },
  });
  await program.browser.contexts()[0].grantPermissions(['camera', 'microphone'], { origin: 'http://app.localhost' });
  const issued = await standin.waitForLog(
    (e) => e.kind === 'http' && e.method === 'POST' && e.path === '/guest/sessions' && e.status === 201, 30000);
  guest = issued.reply;
  await standin.waitForLog((e) => e.kind === 'signal' && e.dir === 'out' && e.event === 'client:registered', 20000);
  const tone = join(program.home, 'tone440.wav');
  writeToneWav(tone, 440, 60);
  pulse.play(tone);
  technicianBrowser = await launchChromium([...kLoopbackWebRtcArgs, ...kSoundArgs]);
});

after(async () => {
  await technician?.close().catch(() => {});
  await technicianBrowser?.close().catch(() => {});
  await program?.stop();
  await standin?.stop();
  pulse?.stop();
});

async function connectTechnician() {
  technician = await Technician.open(technicianBrowser, standin);
  await technician.connect({ id: guest.clientId, code: guest.code, micTone: 880 });
  await technician.waitForConnected(20000);
  await technician.waitForChannelOpen('audio');
}

// The levels of the last two seconds, once the tone is clearly there (an idle null sink may hold
// the first seconds back).
async function levelsWith440() {
  return until('the 440 Hz tone from the audio channel', async () => {
    const sound = await technician.soundLevels([440, 880], 2);
    return sound.seconds >= 2 && sound.levels[440] > 0.2 ? sound : false;
  }, 30000);
}

// Whether the program's browser plays into the sink (the technician's microphone, on the host).
function browserPlays() {
  return pulse.sinkInputs().some((input) => input.binary === 'chromium');
}

test('the tone comes back at 440 Hz and the microphone played by the host page is left out', async (t) => {
  await connectTechnician();
  const first = await levelsWith440();
  assert.ok(first.packets > 0);
  await until('the microphone playing on the host', browserPlays, 20000);
  // Some more seconds with the microphone playing all along (the program, slower in some builds,
  // has the time to take the new stream in).
  await new Promise((r) => setTimeout(r, scaled(3000)));
  const sound = await technician.soundLevels([440, 880], 2);
  t.diagnostic(`levels over 2 s: 440 Hz ${sound.levels[440].toFixed(4)}, 880 Hz ${sound.levels[880].toFixed(4)}`);
  assert.ok(browserPlays());
  assert.ok(sound.levels[440] > 0.2, `440 Hz at ${sound.levels[440]}`);
  assert.ok(sound.levels[880] < 0.01, `880 Hz at ${sound.levels[880]}`);
  assert.deepEqual((await technician.state()).errors, []);
});

test('with the endpoint marker, the microphone comes back too', async (t) => {
  const machine = program.env.TLP_MACHINE_DATA_DIR;
  mkdirSync(machine, { recursive: true });
  writeFileSync(join(machine, 'audio-endpoint-loopback.enable'), '');
  // The last technician leaving stops the capture; the next one starts it again, now forced to
  // endpoint loopback.
  await technician.close();
  technician = null;
  await standin.waitForLog((e) => e.kind === 'signal' && e.dir === 'in' && e.event === 'host:controlled' && e.payload?.active === false, 20000);
  await connectTechnician();
  let last;
  const sound = await until('the microphone in the audio channel', async () => {
    const s = last = await technician.soundLevels([440, 880], 2);
    return s.seconds >= 2 && s.levels[440] > 0.2 && s.levels[880] > 0.1 ? s : false;
  }, 30000).catch((e) => {
    throw new Error(`${e.message} (last heard: ${JSON.stringify(last)}; playing: ${JSON.stringify(pulse.sinkInputs())})`);
  });
  t.diagnostic(`levels over 2 s: 440 Hz ${sound.levels[440].toFixed(4)}, 880 Hz ${sound.levels[880].toFixed(4)}`);
  assert.ok(sound.levels[880] > 0.1);
});

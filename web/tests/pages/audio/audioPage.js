// Page script of the sound test: makes Opus packets with WebCodecs' encoder (two seconds of a
// 440 Hz tone, 20 ms per packet) and plays them through a connection client's "audio" channel,
// with the browser's own decoder and audio output: the first second at once, the second at the
// sound's own pace.

import { ViewerSessionClient } from '../../../viewer/ViewerSessionClient.js';

async function opusPackets(seconds) {
  const packets = [];
  const encoder = new AudioEncoder({
    output: (chunk) => {
      const bytes = new Uint8Array(chunk.byteLength);
      chunk.copyTo(bytes);
      packets.push(bytes.buffer);
    },
    error: (e) => {
      throw e;
    },
  });
  encoder.configure({ codec: 'opus', sampleRate: 48000, numberOfChannels: 2, bitrate: 64000 });
  const frames = 960;
  for (let n = 0; n < seconds * 50; n += 1) {
    const planes = new Float32Array(frames * 2);
    for (let i = 0; i < frames; i += 1) {
      const v = 0.5 * Math.sin((2 * Math.PI * 440 * (n * frames + i)) / 48000);
      planes[i] = v;
      planes[frames + i] = v;
    }
    const data = new AudioData({
      format: 'f32-planar', sampleRate: 48000, numberOfFrames: frames, numberOfChannels: 2, timestamp: n * 20000, data: planes,
    });
    encoder.encode(data);
    data.close();
  }
  await encoder.flush();
  encoder.close();
  return packets;
}

window.playThroughClient = async () => {
  const logs = [];
  const packets = await opusPackets(2);
  const burst = packets.slice(0, 50);
  const paced = packets.slice(50);
  let context = null;
  const client = new ViewerSessionClient('v-audio-test', [], '', {
    io: () => null,
    createPeer: () => null,
    invoke: async (name, args) => {
      if (name === 'log_frontend') logs.push(args.message);
    },
    now: () => Date.now(),
    setTimeout: (...a) => setTimeout(...a),
    clearTimeout: (id) => clearTimeout(id),
    setInterval: (...a) => setInterval(...a),
    clearInterval: (id) => clearInterval(id),
    audio: {
      AudioDecoder: globalThis.AudioDecoder,
      EncodedAudioChunk: globalThis.EncodedAudioChunk,
      createContext: (options) => {
        context = new AudioContext(options);
        return context;
      },
    },
  });
  const channel = { label: 'audio', readyState: 'open', close() {} };
  client.adoptChannel(channel);
  const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
  const until = async (done) => {
    const startedAt = performance.now();
    while (!done() && performance.now() - startedAt < 10000) await sleep(5);
  };

  // How far ahead of the output's present the sound is queued, after every decoded buffer.
  channel.onmessage({ data: burst[0] });
  const playback = client.playback;
  let maxLead = 0;
  const play = playback.play.bind(playback);
  playback.play = (data) => {
    play(data);
    maxLead = Math.max(maxLead, playback.nextStart - context.currentTime);
  };

  // One second at once, as a late poll on the device hands it over, then one more at its pace.
  for (const data of burst.slice(1)) channel.onmessage({ data });
  await until(() => playback.total.decoded + playback.total.errors >= burst.length);
  const afterBurst = { played: playback.total.played, maxLead };
  for (const data of paced) {
    channel.onmessage({ data });
    await sleep(20);
  }
  await until(() => playback.total.decoded + playback.total.errors >= packets.length);
  const result = {
    packets: packets.length, sampleRate: context.sampleRate, state: context.state, afterBurst, maxLead,
    pacedPlayed: playback.total.played - afterBurst.played, total: { ...playback.total },
  };
  client.disconnect();
  return { ...result, logs };
};

// Page script of the sound test: makes Opus packets with WebCodecs' encoder (one second of a
// 440 Hz tone, 20 ms per packet) and plays them through a connection client's "audio" channel,
// with the browser's own decoder and audio output.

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
  const packets = await opusPackets(1);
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
  const startedAt = performance.now();
  for (const data of packets) channel.onmessage({ data });
  const playback = client.playback;
  while (playback.period.played + playback.period.errors < packets.length && performance.now() - startedAt < 5000) {
    await new Promise((resolve) => setTimeout(resolve, 20));
  }
  const queuedSeconds = playback.nextStart - context.currentTime;
  const result = { packets: packets.length, sampleRate: context.sampleRate, queuedSeconds, state: context.state };
  client.disconnect();
  return { ...result, logs };
};

// The technician's side of a session, in the browser: asks a host for a session with its ID and
// code, opens the peer connection with the eight data channels, and keeps everything it receives
// for the test that drives it (technician.mjs). The "audio" channel's Opus packets are decoded
// with WebCodecs, as the viewer does, and the last seconds of sound kept for analysis; a
// microphone can be sent as a sine tone. Needs socket.io's client bundle and
// loopback_candidates.js loaded first.
(() => {
  const kChannels = [
    ['hid', { ordered: true }],
    ['audio', { ordered: false, maxRetransmits: 0 }],
    ['video', { ordered: false, maxRetransmits: 0 }],
    ['file', { ordered: true }],
    ['clip', { ordered: true }],
    ['term', { ordered: true }],
    ['procs', { ordered: true }],
    ['annot', { ordered: true }],
  ];
  // Binary messages on these are only summarised: frames and sound packets come by the hundred.
  const kSummarised = new Set(['video', 'audio']);
  // The last "video" messages are kept whole, to decode their JPEGs.
  const kKeptVideoFrames = 4;

  function toBase64(bytes) {
    let text = '';
    for (let i = 0; i < bytes.length; i += 0x8000) text += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
    return btoa(text);
  }

  function describeBinary(label, buffer) {
    const bytes = new Uint8Array(buffer);
    if (!kSummarised.has(label)) return { binary: true, size: bytes.length, base64: toBase64(bytes) };
    const entry = { binary: true, size: bytes.length };
    if (label === 'video' && bytes.length > 12) {
      const view = new DataView(buffer);
      entry.frame = { number: view.getUint32(0, true), width: view.getUint32(4, true), height: view.getUint32(8, true) };
    }
    return entry;
  }

  const state = {
    signals: [],
    received: Object.fromEntries(kChannels.map(([label]) => [label, []])),
    channelStates: Object.fromEntries(kChannels.map(([label]) => [label, 'new'])),
    connectionState: 'new',
    remoteTracks: [],
    errors: [],
    // Frames of the media track presented so far (requestVideoFrameCallback), with the wall-clock
    // time each was presented.
    decodedFrames: 0,
    presentedAt: [],
  };
  const keptVideo = [];
  let videoElement = null;

  function watchVideo(track) {
    videoElement = document.createElement('video');
    videoElement.muted = true;
    videoElement.autoplay = true;
    videoElement.playsInline = true;
    videoElement.srcObject = new MediaStream([track]);
    document.body.appendChild(videoElement);
    const onFrame = () => {
      state.decodedFrames += 1;
      state.presentedAt.push(performance.timeOrigin + performance.now());
      if (state.presentedAt.length > 2000) state.presentedAt.splice(0, 1000);
      videoElement.requestVideoFrameCallback(onFrame);
    };
    videoElement.requestVideoFrameCallback(onFrame);
    videoElement.play().catch((error) => state.errors.push(`play: ${error}`));
  }

  async function picture(source, width, height, points) {
    const canvas = new OffscreenCanvas(width, height);
    const context = canvas.getContext('2d', { willReadFrequently: true });
    context.drawImage(source, 0, 0);
    return points.map(([x, y]) => Array.from(context.getImageData(x, y, 1, 1).data.slice(0, 3)));
  }

  // The left channel of what the "audio" channel brought, decoded: the last 10 s at 48 kHz.
  const kSoundRate = 48000;
  const sound = { decoder: null, packets: 0, frames: 0, ring: new Float32Array(kSoundRate * 10), written: 0 };

  function keepSound(data) {
    const left = new Float32Array(data.numberOfFrames);
    data.copyTo(left, { planeIndex: 0, format: 'f32-planar' });
    data.close();
    for (const v of left) sound.ring[sound.written++ % sound.ring.length] = v;
    sound.frames += left.length;
  }

  function decodePacket(buffer) {
    if (!sound.decoder) {
      if (typeof AudioDecoder === 'undefined') return;
      sound.decoder = new AudioDecoder({ output: keepSound, error: (e) => state.errors.push(`AudioDecoder: ${e}`) });
      sound.decoder.configure({ codec: 'opus', sampleRate: kSoundRate, numberOfChannels: 2 });
    }
    sound.decoder.decode(new EncodedAudioChunk({ type: 'key', timestamp: sound.packets * 20000, data: buffer }));
    sound.packets += 1;
  }

  // Goertzel: the amplitude (1 = full scale) of one frequency in `samples`.
  function amplitude(samples, hz) {
    const coeff = 2 * Math.cos((2 * Math.PI * hz) / kSoundRate);
    let s1 = 0;
    let s2 = 0;
    for (const x of samples) {
      const s0 = x + coeff * s1 - s2;
      s2 = s1;
      s1 = s0;
    }
    return (2 * Math.sqrt(Math.max(s1 * s1 + s2 * s2 - coeff * s1 * s2, 0))) / Math.max(samples.length, 1);
  }

  // A microphone track playing a `hz` sine.
  function toneTrack(hz) {
    const context = new AudioContext();
    const oscillator = context.createOscillator();
    oscillator.frequency.value = hz;
    const destination = context.createMediaStreamDestination();
    oscillator.connect(destination);
    oscillator.start();
    return destination.stream;
  }

  let socket = null;
  let pc = null;
  let targetId = null;
  const channels = {};
  const pendingRemote = [];
  // Local candidates wait until the request has gone: the server routes them only after it.
  let heldLocal = [];

  function sendLocalCandidate(candidate) {
    if (heldLocal) heldLocal.push(candidate);
    else socket.emit('ice:candidate', { candidate: candidate.toJSON(), targetId });
  }

  function keep(event, payload) {
    state.signals.push({ event, payload: payload ?? null });
  }

  async function applyRemoteCandidate(candidate) {
    if (!isLoopbackCandidate(candidate)) return;
    if (!pc.remoteDescription) {
      pendingRemote.push(candidate);
      return;
    }
    await pc.addIceCandidate(candidate).catch((error) => state.errors.push(`addIceCandidate: ${error}`));
  }

  function buildPeer(micTone) {
    pc = new RTCPeerConnection({ iceServers: [], iceCandidatePoolSize: 10 });
    for (const [label, options] of kChannels) {
      const channel = pc.createDataChannel(label, options);
      channel.binaryType = 'arraybuffer';
      channel.onopen = () => { state.channelStates[label] = 'open'; };
      channel.onclose = () => { state.channelStates[label] = 'closed'; };
      channel.onmessage = ({ data }) => {
        if (label === 'video' && typeof data !== 'string') {
          keptVideo.push(data);
          if (keptVideo.length > kKeptVideoFrames) keptVideo.shift();
        }
        const entry = typeof data === 'string' ? { text: data } : describeBinary(label, data);
        state.received[label].push({ at: Date.now(), ...entry });
        if (label === 'audio' && typeof data !== 'string') decodePacket(data);
      };
      channels[label] = channel;
    }
    pc.addTransceiver('video', { direction: 'recvonly' });
    if (micTone) {
      const stream = toneTrack(micTone);
      pc.addTransceiver(stream.getAudioTracks()[0], { direction: 'sendonly', streams: [stream] });
    } else {
      pc.addTransceiver('audio', { direction: 'sendonly' });
    }
    pc.onicecandidate = ({ candidate }) => {
      if (candidate && isLoopbackCandidate(candidate)) sendLocalCandidate(candidate);
    };
    pc.onconnectionstatechange = () => { state.connectionState = pc.connectionState; };
    pc.ontrack = ({ track }) => {
      state.remoteTracks.push({ kind: track.kind, id: track.id });
      if (track.kind === 'video') watchVideo(track);
    };
  }

  window.technician = {
    state,

    // Connects to the signaling server and asks host `id` for a session with `code`.
    async start({ signalingUrl, token, clientId, id, code, toolsOnly = false, micTone = null }) {
      targetId = id;
      socket = io(signalingUrl, { transports: ['websocket'], auth: { token }, reconnection: false });
      socket.onAny(keep);
      await new Promise((resolve, reject) => {
        socket.once('connect', resolve);
        socket.once('connect_error', (error) => reject(new Error(`signaling: ${error.message}`)));
      });
      socket.emit('client:register', { clientId, platform: 'windows' });
      socket.on('sdp:answer', async ({ sdp }) => {
        try {
          await pc.setRemoteDescription({ type: 'answer', sdp });
          for (const candidate of pendingRemote.splice(0)) await applyRemoteCandidate(candidate);
        } catch (error) {
          state.errors.push(`setRemoteDescription: ${error}`);
        }
      });
      socket.on('ice:candidate', ({ candidate }) => applyRemoteCandidate(candidate));

      buildPeer(micTone);
      const offer = await pc.createOffer();
      await pc.setLocalDescription(offer);
      const request = { hostId: clientId, clientId: id, mode: 'control', sdp: offer.sdp, guestToken: code, offerRefresh: true };
      if (toolsOnly) request.toolsOnly = true;
      socket.emit('connection:request', request);
      const held = heldLocal;
      heldLocal = null;
      for (const candidate of held) sendLocalCandidate(candidate);
    },

    // Sends text, or bytes given as base64 (`{ base64 }`), on a data channel.
    send(label, data) {
      const channel = channels[label];
      if (!channel || channel.readyState !== 'open') throw new Error(`channel ${label} is not open`);
      if (typeof data === 'string') channel.send(data);
      else channel.send(Uint8Array.from(atob(data.base64), (c) => c.charCodeAt(0)));
    },

    offerSdp: () => pc?.localDescription?.sdp ?? null,

    // The amplitude of each frequency in the last `seconds` of decoded sound (the median over
    // its tenths of a second, so that a stretch the host lost does not count), with the counts
    // of packets received and frames decoded so far.
    soundLevels(frequencies, seconds) {
      const piece = kSoundRate / 10;
      const n = Math.min(sound.written, sound.ring.length, Math.round(seconds * kSoundRate));
      const pieces = Math.floor(n / piece);
      const median = (values) => values.sort((a, b) => a - b)[Math.floor(values.length / 2)] ?? 0;
      const levels = Object.fromEntries(frequencies.map((hz) => {
        const amplitudes = [];
        for (let p = 0; p < pieces; p++) {
          const window = new Float32Array(piece);
          const start = sound.written - (pieces - p) * piece;
          for (let i = 0; i < piece; i++) window[i] = sound.ring[(start + i) % sound.ring.length];
          amplitudes.push(amplitude(window, hz));
        }
        return [hz, median(amplitudes)];
      }));
      return { packets: sound.packets, frames: sound.frames, seconds: (pieces * piece) / kSoundRate, levels };
    },

    // What the receive-only video transceiver decoded so far, or null before any video report.
    async videoStats() {
      if (!pc) return null;
      for (const report of (await pc.getStats()).values()) {
        if (report.type === 'inbound-rtp' && report.kind === 'video') {
          return { framesDecoded: report.framesDecoded ?? 0, frameWidth: report.frameWidth ?? 0, frameHeight: report.frameHeight ?? 0 };
        }
      }
      return null;
    },

    // The media track's current picture: its size and the colours at `points` ([x, y] pairs).
    async trackPixels(points = []) {
      if (!videoElement || videoElement.videoWidth === 0) return null;
      const { videoWidth: width, videoHeight: height } = videoElement;
      return { width, height, colours: await picture(videoElement, width, height, points) };
    },

    // The last "video" message decoded: its header, the JPEG's size and the colours at `points`.
    async lastVideoFrame(points = []) {
      const data = keptVideo.at(-1);
      if (!data) return null;
      const view = new DataView(data);
      const image = await createImageBitmap(new Blob([data.slice(12)], { type: 'image/jpeg' }));
      return {
        number: view.getUint32(0, true),
        width: view.getUint32(4, true),
        height: view.getUint32(8, true),
        size: data.byteLength,
        jpegWidth: image.width,
        jpegHeight: image.height,
        colours: await picture(image, image.width, image.height, points),
      };
    },

    // Resolves with the wall-clock time of the first presented frame, polled on every presented
    // frame, whose colour at (x, y) is within 40 of `rgb` on each channel.
    waitForColour(x, y, rgb, ms = 10000) {
      return new Promise((resolve, reject) => {
        const canvas = new OffscreenCanvas(1, 1);
        const context = canvas.getContext('2d', { willReadFrequently: true });
        const timer = setTimeout(() => reject(new Error('colour not seen')), ms);
        const check = (now, metadata) => {
          context.drawImage(videoElement, x, y, 1, 1, 0, 0, 1, 1);
          const pixel = context.getImageData(0, 0, 1, 1).data;
          if (rgb.every((v, i) => Math.abs(v - pixel[i]) <= 40)) {
            clearTimeout(timer);
            resolve({ at: performance.timeOrigin + now, metadata: { ...metadata } });
            return;
          }
          videoElement.requestVideoFrameCallback(check);
        };
        videoElement.requestVideoFrameCallback(check);
      });
    },

    stop() {
      for (const channel of Object.values(channels)) channel.close();
      pc?.close();
      socket?.disconnect();
    },
  };
})();

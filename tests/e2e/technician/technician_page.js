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
  // What a flood keeps waiting in a channel's buffer: it sends again once the buffer is below.
  const kFloodBuffer = 65536;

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
  const taken = {}; // label → the page's own client of that channel (takeChannel)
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
        if (taken[label]) return taken[label](data);
        // Bytes of a download in progress stay with the file client.
        if (label === 'file' && fileClient.onFrame(data)) return;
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

  // The "file" channel's client, written from its message table: requests with an id answered
  // by a reply of that id, downloads ("get" → "begin", data frames, "end"; "rcvd" every 1 MiB and
  // "done" at the end) and uploads ("rask"/"rhas", "begin", frames, "end" → "done"), within the
  // channel's limits (512 KiB buffered, 8 MiB unacknowledged). Received bytes stay in the page;
  // the tests read their SHA-256. Uploaded bytes are made from their position: (i * 31 + seed).
  const kFrame = 65536;
  const kDrainLevel = 524288;
  const kMaxUnacked = 8388608;
  let fileIds = 0;
  const fileClient = {
    waiters: [],
    recv: null,
    kept: new Map(), // id → bytes received so far (a cut download keeps them for its resume)
    acked: new Map(), // id → bytes the host acknowledged
    gates: new Map(), // id → { opened, open }: an upload held at its `holdAt` waits for release(id)
    onFrame(data) {
      if (typeof data !== 'string') {
        const r = this.recv;
        if (!r) return false;
        r.parts.push(new Uint8Array(data));
        r.bytes += data.byteLength;
        if (r.bytes - r.acked >= 1048576) {
          r.acked = r.bytes;
          channels.file.send(JSON.stringify({ t: 'rcvd', id: r.id, bytes: r.bytes }));
        }
        return true;
      }
      const message = JSON.parse(data);
      if (message.t === 'rcvd') this.acked.set(message.id, Math.max(this.acked.get(message.id) ?? 0, message.bytes));
      if (message.t === 'begin' && this.recv?.id === message.id) {
        const offset = message.offset ?? 0;
        const held = this.kept.get(message.id) ?? new Uint8Array(0);
        this.recv.parts = [held.subarray(0, offset)];
        this.recv.bytes = offset;
        this.recv.acked = offset;
        this.recv.begin = message;
      }
      for (const waiter of [...this.waiters]) {
        if (waiter.id === message.id && waiter.kinds.includes(message.t)) {
          this.waiters.splice(this.waiters.indexOf(waiter), 1);
          waiter.resolve(message);
        }
      }
      return false;
    },
    wait(id, kinds, ms = 60000) {
      return new Promise((resolve, reject) => {
        const waiter = { id, kinds, resolve };
        this.waiters.push(waiter);
        setTimeout(() => {
          const at = this.waiters.indexOf(waiter);
          if (at < 0) return;
          this.waiters.splice(at, 1);
          reject(new Error(`no ${kinds.join('/')} for ${id}`));
        }, ms);
      });
    },
    newId: () => `ft_e2e_${Date.now().toString(36)}_${(fileIds += 1).toString(36)}`,
    gate(id) {
      if (!this.gates.has(id)) {
        let open;
        const opened = new Promise((resolve) => { open = resolve; });
        this.gates.set(id, { opened, open });
      }
      return this.gates.get(id);
    },
    // Lets the upload `id` held at its `holdAt` go on (before or after it got there).
    release(id) {
      this.gate(id).open();
    },
    // Sends `message` (given an id when it has none) and waits for one of the `kinds` of reply.
    async request(message, kinds, ms) {
      const id = message.id ?? this.newId();
      const reply = this.wait(id, kinds, ms);
      channels.file.send(JSON.stringify({ ...message, id }));
      return reply;
    },
    received(id) {
      const r = this.recv?.id === id ? this.recv : null;
      const parts = r ? r.parts : [this.kept.get(id) ?? new Uint8Array(0)];
      const all = new Uint8Array(parts.reduce((n, p) => n + p.length, 0));
      let at = 0;
      for (const p of parts) {
        all.set(p, at);
        at += p.length;
      }
      return all;
    },
    // A download of `path`; resolves at "end" (after "done" is sent) or at "err"/"cancel", waited
    // for `waitMs` at most.
    async get({ id = this.newId(), path, offset, cutAt = null, waitMs = 600000 }) {
      this.recv = { id, parts: [], bytes: 0, acked: 0, begin: null };
      const ended = this.wait(id, ['end', 'err', 'cancel'], waitMs);
      if (cutAt !== null) ended.catch(() => {});
      channels.file.send(JSON.stringify({ t: 'get', id, path, ...(offset !== undefined && { offset }) }));
      if (cutAt !== null) {
        await new Promise((resolve) => {
          const poll = setInterval(() => {
            if (this.recv.bytes >= cutAt) {
              clearInterval(poll);
              resolve();
            }
          }, 5);
        });
        this.kept.set(id, this.received(id));
        this.recv = null;
        closeFileChannel();
        return { id, cut: true, bytes: this.kept.get(id).length };
      }
      const end = await ended;
      const bytes = this.received(id);
      this.kept.set(id, bytes);
      this.recv = null;
      if (end.t === 'end') channels.file.send(JSON.stringify({ t: 'rcvd', id, bytes: bytes.length }));
      if (end.t === 'end') channels.file.send(JSON.stringify({ t: 'done', id, savedPath: '' }));
      const digest = new Uint8Array(await crypto.subtle.digest('SHA-256', bytes));
      return { id, end, begin: this.recv?.begin, size: bytes.length, sha256: Array.from(digest, (b) => b.toString(16).padStart(2, '0')).join('') };
    },
    // An upload of `size` made-up bytes; `resume` asks "rask" first. Cut (the channel closed) once
    // `cutAt` bytes are sent; paused for `pauseMs` once `pauseAt` bytes are sent; held once
    // `holdAt` bytes are sent (`size`: before "end") until release(id). The outcome is waited for
    // `waitMs` at most. `askMs`: how long the "rask" waited for its "rhas".
    async upload({ id = this.newId(), name, size, seed = 1, destDir, resume = false, cutAt = null, pauseAt = null, pauseMs = 0, holdAt = null, waitMs = 600000 }) {
      const channel = channels.file;
      let start = 0;
      let askMs = null;
      if (resume) {
        const asked = performance.now();
        const has = await this.request({ t: 'rask', id, name, size, ...(destDir !== undefined && { destDir }) }, ['rhas'], 3000).catch(() => ({ offset: 0 }));
        askMs = performance.now() - asked;
        start = has.offset > 0 && has.offset < size ? has.offset : 0;
      }
      const outcome = this.wait(id, ['done', 'err', 'cancel'], waitMs);
      channel.send(JSON.stringify({ t: 'begin', id, name, size, ...(destDir !== undefined && { destDir }), ...(start > 0 && { offset: start }) }));
      const frame = new Uint8Array(kFrame);
      let sent = start;
      let paused = false;
      while (sent < size) {
        if (cutAt !== null && sent >= cutAt) {
          while (channel.bufferedAmount > 0) await new Promise((r) => setTimeout(r, 5));
          closeFileChannel();
          return { id, cut: true, sent, start };
        }
        if (holdAt !== null && sent >= holdAt) {
          holdAt = null;
          await this.gate(id).opened;
        }
        if (pauseAt !== null && !paused && sent >= pauseAt) {
          paused = true;
          channel.send(JSON.stringify({ t: 'pause', id }));
          await new Promise((r) => setTimeout(r, pauseMs));
          channel.send(JSON.stringify({ t: 'resume', id }));
        }
        while (channel.bufferedAmount > kDrainLevel || sent - (this.acked.get(id) ?? 0) >= kMaxUnacked) {
          await new Promise((r) => setTimeout(r, 2));
        }
        const n = Math.min(kFrame, size - sent);
        for (let i = 0; i < n; i += 1) frame[i] = ((sent + i) * 31 + seed) & 0xff;
        channel.send(n === kFrame ? frame : frame.slice(0, n));
        sent += n;
      }
      if (holdAt !== null) await this.gate(id).opened;
      channel.send(JSON.stringify({ t: 'end', id }));
      return { id, start, askMs, outcome: await outcome };
    },
  };

  // Closes the "file" channel and opens a new one on the same connection.
  function closeFileChannel() {
    channels.file.close();
  }

  function openFileChannel() {
    const channel = pc.createDataChannel('file', { ordered: true });
    channel.binaryType = 'arraybuffer';
    state.channelStates.file = 'connecting';
    channel.onopen = () => { state.channelStates.file = 'open'; };
    channel.onclose = () => { if (channels.file === channel) state.channelStates.file = 'closed'; };
    channel.onmessage = ({ data }) => {
      if (taken.file) return taken.file(data);
      if (!fileClient.onFrame(data) && typeof data === 'string') state.received.file.push({ at: Date.now(), text: data });
    };
    channels.file = channel;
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

    // Sends `messages` ([label, text or { base64 }] each) in turn, round and round, for `ms`, as
    // fast as the channels take them (each one's buffer kept under kFloodBuffer); answers how many
    // went on each label.
    async flood(messages, ms) {
      const payloads = messages.map(([label, data]) => [
        channels[label],
        typeof data === 'string' ? data : Uint8Array.from(atob(data.base64), (c) => c.charCodeAt(0)),
      ]);
      const sent = Object.fromEntries(messages.map(([label]) => [label, 0]));
      const end = Date.now() + ms;
      let next = 0;
      while (Date.now() < end) {
        for (;;) {
          const [channel, payload] = payloads[next % payloads.length];
          if (channel.readyState !== 'open') throw new Error(`channel ${channel.label} is not open`);
          if (channel.bufferedAmount >= kFloodBuffer) break;
          channel.send(payload);
          sent[channel.label] += 1;
          next += 1;
        }
        await new Promise((resolve) => setTimeout(resolve, 1));
      }
      return sent;
    },

    offerSdp: () => pc?.localDescription?.sdp ?? null,

    // The "file" channel's client (see fileClient) and the reopening of its channel.
    files: fileClient,
    reopenFileChannel: openFileChannel,

    // Hands every later message of channel `label` to `onMessage` instead of keeping it, and
    // answers the channel: for a client of that channel run in this page (a benchmark's engine).
    takeChannel(label, onMessage) {
      taken[label] = onMessage;
      return channels[label];
    },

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

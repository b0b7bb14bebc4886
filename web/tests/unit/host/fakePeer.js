// In-memory stand-ins of the browser's WebRTC objects for the host engine's tests.

export class FakeChannel {
  constructor(label) {
    this.label = label;
    this.readyState = 'connecting';
    this.sent = [];
    this.binaryType = 'blob';
    this.failSend = false;
  }
  send(data) {
    if (this.failSend) throw new Error('send failed');
    this.sent.push(data);
  }
  /** The JSON messages sent so far. */
  messages() {
    return this.sent.map((d) => JSON.parse(d));
  }
  open() {
    this.readyState = 'open';
    this.onopen?.();
  }
  receive(data) {
    this.onmessage?.({ data: typeof data === 'string' || data instanceof ArrayBuffer ? data : JSON.stringify(data) });
  }
  /** As in browsers, the "close" event comes later, from the event loop, never inside close(). */
  close() {
    if (this.readyState === 'closing' || this.readyState === 'closed') return;
    this.readyState = 'closing';
    setTimeout(() => {
      this.readyState = 'closed';
      this.onclose?.();
    }, 0);
  }
}

export class FakePeerConnection {
  constructor(configuration) {
    this.configuration = configuration;
    this.connectionState = 'new';
    this.calls = [];
    this.localDescription = null;
    this.remoteDescription = null;
    this.transceivers = [];
    this.senders = [];
    this.answerSdp = 'v=0\r\nm=video 9 UDP/TLS/RTP/SAVPF 96 98\r\na=rtpmap:96 VP8/90000\r\na=rtpmap:98 VP9/90000\r\n';
    this.failRemote = false;
    // What a sender's getStats reports.
    this.senderStats = [];
  }
  async setRemoteDescription(d) {
    this.calls.push(['setRemoteDescription', d]);
    if (this.failRemote) throw new Error('bad offer');
    this.remoteDescription = d;
  }
  async setLocalDescription(d) {
    this.calls.push(['setLocalDescription', d]);
    this.localDescription = d;
  }
  async createAnswer() {
    this.calls.push(['createAnswer']);
    return { type: 'answer', sdp: this.answerSdp };
  }
  async addIceCandidate(c) {
    this.calls.push(['addIceCandidate', c]);
  }
  addTrack(track, stream) {
    let params = { encodings: [] };
    const sender = {
      track,
      getParameters: () => structuredClone(params),
      setParameters: async (p) => {
        this.calls.push(['setParameters', p]);
        params = structuredClone(p);
      },
      getStats: async () => new Map(this.senderStats.map((report, i) => [`s${i}`, report])),
      replaceTrack: async (t) => {
        sender.track = t;
      },
    };
    this.senders.push(sender);
    this.transceivers.push({
      sender,
      setCodecPreferences: (codecs) => this.calls.push(['setCodecPreferences', codecs]),
    });
    this.calls.push(['addTrack', track, stream]);
    return sender;
  }
  getTransceivers() {
    return this.transceivers;
  }
  setConfiguration(c) {
    this.configuration = c;
  }
  close() {
    this.calls.push(['close']);
    this.connectionState = 'closed';
  }
  /** The browser reports a new connection state. */
  goTo(state) {
    this.connectionState = state;
    this.onconnectionstatechange?.();
  }
  /** The viewer opens a data channel. */
  openChannel(label) {
    const channel = new FakeChannel(label);
    this.ondatachannel?.({ channel });
    return channel;
  }
  callsOf(name) {
    return this.calls.filter(([n]) => n === name).map(([, ...rest]) => rest);
  }
}

/** Handlers as the engine builds them, recording every call. */
export function recordingHandlers(overrides = {}) {
  const calls = [];
  const record = (name) => (...args) => calls.push([name, ...args]);
  const handlers = {
    emit: record('emit'),
    iceServers: [],
    localVideoStream: null,
    replayState: () => new Map(),
    invoke: async (command, args) => {
      calls.push(['invoke', command, args]);
      return null;
    },
    journal: record('journal'),
    autoAccept: () => false,
    autoLogin: () => null,
    ...Object.fromEntries(
      [
        'onConnected', 'onClosed', 'onRemoteAudio', 'onHid', 'onPartielRecu', 'onClipApplied',
      ].map((name) => [name, record(name)]),
    ),
    ...overrides,
  };
  handlers.calls = calls;
  handlers.of = (name) => calls.filter(([n]) => n === name).map(([, ...rest]) => rest);
  return handlers;
}

// The host's side of one technician's connection (a viewer): answers the viewer's offer with the
// shared canvas video track and the preferred codec, buffers early candidates, receives the data
// channels the viewer creates and routes them by label, keeps the viewer's posture, sends the
// "hid" control messages (read against the catalogue of web/shared/hidMessages.js, relayed to the
// engine's `onHid`), and reports "connected" and "closed" to the engine (MultiViewerHost).
//
// Runs on the page's script thread. The engine owns the peer; `close` runs once and ends
// everything the peer holds.

import { computeSecurityCode } from '../lib/securityCode.js';
import { appVersion } from '../lib/config.js';
import { REPLAYED_TYPES, readHidMessage, sentHidEntry } from '../shared/hidMessages.js';
import { chooseVideoCodec, offeredVideoCodecs, preferVideoCodec, rankVideoCodecs } from './videoCodecs.js';

export const DISCONNECTED_GRACE_MS = 15000;
export const ICE_CANDIDATE_POOL_SIZE = 10;
export const INITIAL_MAX_BITRATE_KBPS = 12000;
// A technician's first key frame is encoded at half the canvas's size, which is several times
// quicker to encode and send than the whole size; the full size follows once that frame is sent
// (looked for every FIRST_FRAME_POLL_MS, and restored anyway after FIRST_FRAME_WATCH_MS).
export const FIRST_FRAME_SCALE_DOWN = 2;
export const FIRST_FRAME_POLL_MS = 50;
export const FIRST_FRAME_WATCH_MS = 15000;

// The channels handed to `readChannel` as they arrive.
const kReadElsewhere = new Set(['hid', 'clip']);

const kTermRevoked = 'Temps alloué écoulé : terminal refusé par l’hôte.';
const kTermViewOnly = 'Observation seule : terminal refusé par l’hôte.';
const kTermRestricted = 'Niveau « sans fichiers/presse-papier » : terminal refusé par l’hôte.';

function defaultPeerConnection(configuration) {
  return new RTCPeerConnection(configuration);
}

function defaultVideoCapabilities() {
  return globalThis.RTCRtpReceiver?.getCapabilities?.('video')?.codecs ?? null;
}

function av1EnabledHere() {
  try {
    return localStorage.getItem('tlp_av1_codec_enabled') === '1';
  } catch {
    return false;
  }
}

/**
 * `args` of a call made for `peer`'s technician, with the requester the engine named that peer
 * by: the program bounds each technician's calls by it.
 */
export function withRequester(peer, args = {}) {
  return typeof peer?.requester === 'string' ? { ...args, requester: peer.requester } : args;
}

export class ViewerPeer {
  /**
   * `handlers`: the engine's functions (MultiViewerHost.buildHandlers). `posture`: the replaced
   * peer's { viewOnly, permLevel } or null. Options: `channelHandlers`, the handlers of the data
   * channels other parts of the host run, each a factory (peer, channel) → handler:
   *
   *   file  → { onString(text), onBinary(bytes), dispose(reason) }   file transfer
   *   clip  → { onString(text), onBinary(bytes), dispose() }          clipboard sync
   *   term  → { onString(text), dispose() }                           terminal
   *   procs → { onString(text), dispose() }                           processes and services
   *   annot → (sets up the channel itself)                             annotations
   *
   * A channel without one is kept and filtered, and its messages go nowhere. `requester`: who the
   * technician is for the program's bounds (withRequester). `readChannel`: channel → the object
   * the peer uses in its place for "hid" and "clip" (WorkerChannel), the channel itself when
   * absent. For tests:
   * `createPeerConnection` (configuration → RTCPeerConnection), `videoCapabilities` (() → codec
   * list or null), `av1Enabled` (() → boolean).
   */
  constructor(viewerId, handlers, toolsOnly = false, posture = null, account = null, options = {}) {
    this.viewerId = viewerId;
    this.handlers = handlers;
    this.toolsOnly = toolsOnly;
    this.account = account;
    // Who the technician is for the program's bounds ("account:<e-mail>" as the signaling service
    // authenticated it, else "peer:<n>"); never a value the technician sends.
    this.requester = options.requester ?? null;
    this.videoCapabilities = options.videoCapabilities ?? defaultVideoCapabilities;
    this.av1Enabled = options.av1Enabled ?? av1EnabledHere;
    this.channelHandlers = options.channelHandlers ?? {};
    this.readChannel = options.readChannel ?? ((channel) => channel);

    this.hidChannel = null;
    this.audioChannel = null;
    this.videoChannel = null;
    this.fileChannel = null;
    this.clipChannel = null;
    this.termChannel = null;
    this.annotChannel = null;
    this.procsChannel = null;
    this.fileEngine = null;
    this.clipEngine = null;
    this.termEngine = null;
    this.procsEngine = null;
    this.videoSender = null;
    this.pendingIce = [];
    this.remoteSet = false;
    this.videoFrameId = 0;
    this.firstFrameTimer = null;
    this.closed = false;
    this.connectedOnce = false;
    this.disconnectedTimer = null;

    this.viewOnly = posture?.viewOnly ?? false;
    this.permLevel = posture?.permLevel ?? 'full';
    this.micOn = false;
    this.manualLevel = 'auto';
    this.hudSubscribed = false;
    this.jitRevoked = false;

    const create = options.createPeerConnection ?? defaultPeerConnection;
    this.pc = create({ iceServers: handlers.iceServers, iceCandidatePoolSize: ICE_CANDIDATE_POOL_SIZE });
    this.pc.onconnectionstatechange = () => this.onConnectionState(this.pc.connectionState);
    this.pc.onicecandidate = (event) => {
      const candidate = event.candidate;
      if (!candidate) return;
      const json = typeof candidate.toJSON === 'function' ? candidate.toJSON() : candidate;
      this.handlers.emit('ice:candidate', { candidate: json, targetId: this.viewerId });
    };
    this.pc.ontrack = (event) => {
      if (event.track?.kind !== 'audio') return;
      this.handlers.onRemoteAudio?.(this.viewerId, event.streams?.[0] ?? new MediaStream([event.track]));
    };
    this.pc.ondatachannel = (event) => this.route(event.channel);
  }

  // ---- connection ----

  onConnectionState(state) {
    if (state === 'connected') {
      clearTimeout(this.disconnectedTimer);
      this.disconnectedTimer = null;
      if (!this.connectedOnce) {
        this.connectedOnce = true;
        this.handlers.onConnected?.(this.viewerId);
      }
    } else if (state === 'disconnected') {
      if (this.disconnectedTimer || this.closed) return;
      this.disconnectedTimer = setTimeout(() => {
        this.disconnectedTimer = null;
        if (this.pc.connectionState !== 'connected') this.close();
      }, DISCONNECTED_GRACE_MS);
    } else if (state === 'failed' || state === 'closed') {
      this.close();
    }
  }

  isConnected() {
    return this.pc.connectionState === 'connected';
  }

  async addIceCandidate(candidate) {
    if (!this.remoteSet) {
      this.pendingIce.push(candidate);
      return;
    }
    try {
      await this.pc.addIceCandidate(candidate);
    } catch (error) {
      console.warn('[MVHost] addIceCandidate error:', error);
    }
  }

  /** Applies the viewer's offer and sends the answer; throws when the offer cannot be applied. */
  async handleOffer(sdp) {
    let offered = [];
    try {
      offered = offeredVideoCodecs(sdp);
      this.handlers.journal(`[jalon1] codecs offerts par le mobile (m=video): ${offered.join(', ')}`);
    } catch {
      // the log line is only informative
    }
    const codec = chooseVideoCodec(offered, this.av1Enabled());
    const offer = this.reorder(sdp, codec, true);

    await this.pc.setRemoteDescription({ type: 'offer', sdp: offer });
    this.remoteSet = true;
    for (const candidate of this.pendingIce.splice(0)) {
      try {
        await this.pc.addIceCandidate(candidate);
      } catch (error) {
        console.warn('[MVHost] addIceCandidate (buffered) error:', error);
      }
    }

    const stream = this.handlers.localVideoStream;
    if (!this.toolsOnly && stream) {
      for (const track of stream.getVideoTracks()) {
        try {
          this.videoSender = this.pc.addTrack(track, stream);
        } catch (error) {
          console.warn('[MVHost] addTrack (canvas) failed:', error);
        }
      }
      if (this.videoSender) {
        await this.setMaxBitrate(INITIAL_MAX_BITRATE_KBPS);
        await this.setScaleDown(FIRST_FRAME_SCALE_DOWN);
        this.preferHardwareVideoCodecs();
      }
    }

    const answer = await this.pc.createAnswer();
    const reordered = this.reorder(answer.sdp, codec, false);
    await this.pc.setLocalDescription({ type: 'answer', sdp: reordered });
    console.log(`[MVHost] codec vidéo négocié pour ce viewer : ${codec}`);
    this.handlers.emit('sdp:answer', { sdp: reordered, hostId: this.viewerId });
    if (this.videoSender) this.watchFirstFrame();
  }

  /** The full size once the sender has sent its first frame (sent at a reduced size). */
  watchFirstFrame() {
    const until = Date.now() + FIRST_FRAME_WATCH_MS;
    const poll = async () => {
      this.firstFrameTimer = null;
      let sent = 0;
      try {
        (await this.videoSender.getStats()).forEach((report) => {
          if (report.type === 'outbound-rtp') sent = Math.max(sent, report.framesSent ?? 0);
        });
      } catch {
        // asked again at the next poll
      }
      if (this.closed) return;
      if (sent > 0 || Date.now() >= until) {
        await this.setScaleDown(1);
        console.log(`[MVHost] first frame ${sent > 0 ? 'sent' : 'not sent in time'}: full size for ${this.viewerId}`);
        return;
      }
      this.firstFrameTimer = setTimeout(poll, FIRST_FRAME_POLL_MS);
    };
    this.firstFrameTimer = setTimeout(poll, FIRST_FRAME_POLL_MS);
  }

  reorder(sdp, codec, logIt) {
    try {
      const { sdp: out, payloadTypes } = preferVideoCodec(sdp, codec);
      if (logIt && payloadTypes.length > 0) {
        this.handlers.journal(`[jalon1] SDP mungé → ${codec} préféré (PTs ${payloadTypes.join(',')})`);
      }
      return out;
    } catch {
      return sdp;
    }
  }

  preferHardwareVideoCodecs() {
    try {
      const transceiver = this.pc.getTransceivers().find((t) => t.sender === this.videoSender);
      const codecs = this.videoCapabilities();
      if (!transceiver || typeof transceiver.setCodecPreferences !== 'function' || !codecs) return;
      transceiver.setCodecPreferences(rankVideoCodecs(codecs));
    } catch (error) {
      console.warn('[WebRTC] preferHardwareVideoCodecs failed:', error);
    }
  }

  async changeEncoding(change, failure) {
    if (!this.videoSender) return;
    try {
      const params = this.videoSender.getParameters();
      if (!params.encodings || params.encodings.length === 0) params.encodings = [{}];
      change(params);
      await this.videoSender.setParameters(params);
    } catch (error) {
      console.warn(failure, error);
    }
  }

  setMaxBitrate(kbps) {
    return this.changeEncoding((params) => {
      params.encodings[0].maxBitrate = Math.round(kbps * 1000);
      params.degradationPreference = 'maintain-resolution';
    }, '[MVHost] setMaxBitrate failed:');
  }

  setScaleDown(factor) {
    return this.changeEncoding((params) => {
      params.encodings[0].scaleResolutionDownBy = factor;
    }, '[MVHost] scaleResolutionDownBy failed:');
  }

  setMaxFramerate(fps) {
    return this.changeEncoding((params) => {
      if (fps > 0) params.encodings[0].maxFramerate = fps;
      else delete params.encodings[0].maxFramerate;
      params.degradationPreference = 'maintain-resolution';
    }, '[MVHost] setMaxFramerate failed:');
  }

  async replaceVideoTrack(track) {
    if (!this.videoSender) return false;
    if (this.videoSender.track === track && track?.readyState === 'live') return false;
    try {
      await this.videoSender.replaceTrack(track);
      return true;
    } catch (error) {
      console.warn('[MVHost] replaceTrack (vidéo) échoué:', error);
      return false;
    }
  }

  updateIceServers(list) {
    if (this.closed) return;
    try {
      this.pc.setConfiguration({ iceServers: list, iceCandidatePoolSize: ICE_CANDIDATE_POOL_SIZE });
    } catch (error) {
      console.warn(`[MVHost] setConfiguration échoué pour ${this.viewerId}:`, error);
    }
  }

  getSafetyCode() {
    return computeSecurityCode(this.pc.localDescription?.sdp, this.pc.remoteDescription?.sdp);
  }

  // ---- data channels ----

  route(received) {
    // The technician's control and clipboard messages are read off the page's script thread.
    const channel = kReadElsewhere.has(received.label) ? this.readChannel(received) : received;
    switch (channel.label) {
      case 'hid':
        this.hidChannel = channel;
        channel.onopen = () => this.replay();
        channel.onmessage = (event) => this.receiveHid(event.data);
        channel.onclose = () => {
          if (this.closed) return;
          console.log(`[MVHost] canal hid fermé par le viewer ${this.viewerId} → fin de session`);
          this.close();
        };
        break;
      case 'audio':
        this.audioChannel = channel;
        break;
      case 'video':
        this.videoChannel = channel;
        break;
      case 'file': {
        channel.binaryType = 'arraybuffer';
        this.fileChannel = channel;
        // The engine as built here: the close event comes after `close` has cleared the fields
        // (browsers fire it later), and the transfer must still end with its reason.
        const fileEngine = this.channelHandlers.file?.(this, channel) ?? null;
        this.fileEngine = fileEngine;
        channel.onmessage = (event) => {
          if (this.jitRevoked || this.filesClipboardBlocked()) return;
          // This channel's own engine: frames of an older channel never reach a newer one.
          if (typeof event.data === 'string') fileEngine?.onString(event.data);
          else fileEngine?.onBinary(event.data);
        };
        channel.onclose = () => fileEngine?.dispose('Session fermée pendant un transfert');
        break;
      }
      case 'clip': {
        channel.binaryType = 'arraybuffer';
        this.clipChannel = channel;
        const clipEngine = this.channelHandlers.clip?.(this, channel) ?? null;
        this.clipEngine = clipEngine;
        channel.onmessage = (event) => {
          if (this.jitRevoked || this.filesClipboardBlocked()) return;
          if (typeof event.data === 'string') this.clipEngine?.onString(event.data);
          else this.clipEngine?.onBinary(event.data);
        };
        channel.onclose = () => {
          clipEngine?.dispose();
          if (this.clipEngine === clipEngine) this.clipEngine = null;
        };
        break;
      }
      case 'term':
        this.termChannel = channel;
        this.termEngine = this.channelHandlers.term?.(this, channel) ?? null;
        channel.onmessage = (event) => this.receiveTerm(event.data);
        channel.onclose = () => this.termEngine?.dispose();
        break;
      case 'procs':
        this.procsChannel = channel;
        this.procsEngine = this.channelHandlers.procs?.(this, channel) ?? null;
        channel.onmessage = (event) => {
          if (typeof event.data === 'string') this.procsEngine?.onString(event.data);
        };
        channel.onclose = () => this.procsEngine?.dispose();
        break;
      case 'annot':
        this.annotChannel = channel;
        this.channelHandlers.annot?.(this, channel);
        break;
      default:
        break;
    }
  }

  /** A "term" text: only "close" passes while the grant ended or files are blocked. */
  receiveTerm(data) {
    if (typeof data !== 'string') return;
    if (this.jitRevoked || this.filesClipboardBlocked()) {
      let message;
      try {
        message = JSON.parse(data);
      } catch {
        return;
      }
      if (message?.t === 'open') {
        let msg = kTermRestricted;
        if (this.jitRevoked) msg = kTermRevoked;
        else if (this.viewOnly) msg = kTermViewOnly;
        this.sendOn(this.termChannel, JSON.stringify({ t: 'error', msg }), '[MVHost] term channel send error:');
        return;
      }
      if (message?.t !== 'close') return;
    }
    this.termEngine?.onString(data);
  }

  sendOn(channel, data, failure) {
    if (channel?.readyState !== 'open') return false;
    try {
      channel.send(data);
      return true;
    } catch (error) {
      if (failure) console.warn(failure, error);
      return false;
    }
  }

  // ---- the "hid" control channel ----

  hidOpen() {
    return this.hidChannel?.readyState === 'open';
  }

  /**
   * Sends one host message of the catalogue on "hid" ({ type, ...fields }); true when it went out.
   * A message of the files and clipboard is not sent while they are blocked for this viewer.
   */
  send(type, fields = {}) {
    const entry = sentHidEntry(type);
    if (entry.filesClipboard && this.filesClipboardBlocked()) return false;
    if (!this.hidOpen()) return false;
    try {
      this.hidChannel.send(JSON.stringify({ type, ...fields }));
      return true;
    } catch (error) {
      if (entry.warnUnsent) console.warn(`[MVHost] ${type} send error:`, error);
      return false;
    }
  }

  /** What a newly opened "hid" channel learns first, in this order. */
  replay() {
    const state = this.handlers.replayState() ?? new Map();
    this.send('host_version', { version: appVersion });
    for (const type of REPLAYED_TYPES) {
      if (state.has(type)) this.send(type, state.get(type));
    }
    this.sendPosture();
    this.send('reboot_capable', { capable: this.handlers.autoAccept() === true });
    const autoLogin = this.handlers.autoLogin();
    if (autoLogin !== null && autoLogin !== undefined) this.send('host_auto_login', { enabled: autoLogin });
  }

  receiveHid(data) {
    try {
      const message = JSON.parse(data);
      if (this.jitRevoked) return;
      this.handleHidMessage(message);
    } catch {
      console.warn('[MVHost] HID message parse error');
    }
  }

  /**
   * One message of the viewer: read against the catalogue, a posture kept here, the rest held
   * back in view-only mode (unless the catalogue lets it through) and relayed to the engine.
   */
  handleHidMessage(message) {
    const read = readHidMessage(message);
    if (!read) return;
    const { type, entry, fields } = read;
    if (entry.posture) this.applyPosture(type, fields);
    else if (this.viewOnly && !entry.viewOnly) return;
    if (entry.filesClipboard && this.filesClipboardBlocked()) return;
    this.handlers.onHid(this.viewerId, type, fields);
  }

  /** The viewer's posture messages, taken in every mode. */
  applyPosture(type, fields) {
    const id = this.viewerId;
    switch (type) {
      case 'view_only':
        this.setViewOnly(fields.on);
        this.handlers.journal(`[view_only] viewer=${id} ${fields.on ? 'ON (observation seule)' : 'OFF (contrôle)'}`);
        this.sendPosture();
        break;
      case 'perm_level':
        this.setPermLevel(fields.level);
        this.handlers.journal(`[perm_level] viewer=${id} → ${fields.level}`);
        this.sendPosture();
        break;
      case 'mic_state':
        this.micOn = fields.on;
        this.handlers.journal(`[mic_state] viewer=${id} ${fields.on ? 'ON' : 'OFF'}`);
        break;
      case 'quality_hud':
        this.hudSubscribed = fields.on;
        break;
      case 'quality_manual':
        this.manualLevel = fields.level;
        break;
      default:
        break;
    }
  }

  // ---- posture ----

  setViewOnly(on) {
    if (on === this.viewOnly) return;
    const leaving = this.viewOnly && !on;
    this.viewOnly = on;
    if (leaving) {
      Promise.resolve()
        .then(() => this.handlers.invoke('release_all_keys', withRequester(this)))
        .catch((error) => console.warn('[MVHost] release_all_keys (view_only off) a échoué:', error));
    }
  }

  isViewOnly() {
    return this.viewOnly;
  }

  getPosture() {
    return { viewOnly: this.viewOnly, permLevel: this.permLevel };
  }

  setPermLevel(level) {
    this.permLevel = level;
  }

  getPermLevel() {
    return this.permLevel;
  }

  filesClipboardBlocked() {
    return this.viewOnly || this.permLevel === 'no_files_clipboard';
  }

  motifRefusRestreint(label) {
    return `Niveau « sans fichiers/presse-papier » : ${label.toLowerCase()} refusée par l’hôte.`;
  }

  codeRefusRestreint(kind) {
    return `${kind}_blocked_restricted`;
  }

  revokeJit() {
    this.jitRevoked = true;
  }

  isJitRevoked() {
    return this.jitRevoked;
  }

  setManualLevel(level) {
    this.manualLevel = level;
  }

  getManualLevel() {
    return this.manualLevel;
  }

  setHudSubscribed(on) {
    this.hudSubscribed = on;
  }

  isHudSubscribed() {
    return this.hudSubscribed;
  }

  isMicOn() {
    return this.micOn;
  }

  // ---- host messages ----

  sendPosture() {
    return this.send('posture_state', this.getPosture());
  }

  sendClipImage(base64) {
    if (!this.filesClipboardBlocked()) this.clipEngine?.sendImage(base64);
  }

  sendClipFiles(paths) {
    if (!this.filesClipboardBlocked()) this.clipEngine?.sendFiles(paths);
  }

  isClipApplying() {
    return this.clipEngine?.isApplying() ?? false;
  }

  sendAudioPacket(bytes) {
    if (this.audioChannel?.readyState !== 'open') return;
    try {
      this.audioChannel.send(bytes.buffer ?? bytes);
    } catch {
      // a lost packet is 20 ms of sound
    }
  }

  sendAnnotation(text) {
    this.sendOn(this.annotChannel, text);
  }

  /**
   * One screen frame on "video": frame id, width and height (u32 little-endian) then the JPEG.
   * This peer numbers its own frames from 0; a frame that cannot go out is dropped.
   */
  sendVideoChunk(jpeg, width, height) {
    if (this.videoChannel?.readyState !== 'open') return false;
    const message = new Uint8Array(12 + jpeg.byteLength);
    const header = new DataView(message.buffer);
    header.setUint32(0, this.videoFrameId, true);
    header.setUint32(4, width, true);
    header.setUint32(8, height, true);
    message.set(jpeg, 12);
    try {
      this.videoChannel.send(message.buffer);
    } catch {
      return false;
    }
    this.videoFrameId = (this.videoFrameId + 1) >>> 0;
    return true;
  }

  /**
   * The outgoing video's codec, size, rate and limitation with the nominated pair's round trip,
   * or null without an outgoing video report (or statistics).
   */
  async collectVideoTxStats() {
    let stats;
    try {
      stats = await this.pc.getStats();
    } catch {
      return null;
    }
    const codecs = new Map();
    let outbound = null;
    let rttMs;
    for (const report of stats.values()) {
      if (report.type === 'codec') codecs.set(report.id, report);
      else if (report.type === 'outbound-rtp' && report.kind === 'video') outbound = report;
      else if (report.type === 'candidate-pair' && report.nominated && typeof report.currentRoundTripTime === 'number') {
        rttMs = Math.round(report.currentRoundTripTime * 1000);
      }
    }
    if (!outbound) return null;
    const codec = codecs.get(outbound.codecId);
    return {
      codec: codec?.mimeType,
      fmtp: codec?.sdpFmtpLine,
      fps: outbound.framesPerSecond,
      width: outbound.frameWidth,
      height: outbound.frameHeight,
      limited: outbound.qualityLimitationReason,
      rttMs,
      framesEncoded: outbound.framesEncoded,
    };
  }

  // ---- end ----

  close() {
    if (this.closed) return;
    this.closed = true;
    clearTimeout(this.disconnectedTimer);
    this.disconnectedTimer = null;
    clearTimeout(this.firstFrameTimer);
    this.firstFrameTimer = null;
    // The channels read on a worker send what the page gave them before they close; the
    // connection closes once they have (each settles within its own bound).
    const flushing = [this.hidChannel?.closed, this.clipChannel?.closed].filter(Boolean);
    const steps = [
      () => this.hidChannel?.close(),
      () => this.audioChannel?.close(),
      () => this.videoChannel?.close(),
      () => this.fileChannel?.close(),
      () => this.clipEngine?.dispose(),
      () => this.clipChannel?.close(),
      () => this.termEngine?.dispose(),
      () => this.termChannel?.close(),
      () => this.procsEngine?.dispose(),
      () => this.procsChannel?.close(),
      () => this.annotChannel?.close(),
    ];
    for (const step of steps) {
      try {
        step();
      } catch {
        // a channel that fails to close is closed with the connection below
      }
    }
    this.hidChannel = this.audioChannel = this.videoChannel = this.fileChannel = null;
    this.clipChannel = this.termChannel = this.annotChannel = this.procsChannel = null;
    this.fileEngine = this.clipEngine = this.termEngine = this.procsEngine = null;
    const closeConnection = () => {
      try {
        this.pc.close();
      } catch {
        // already closed
      }
    };
    if (flushing.length === 0) closeConnection();
    else Promise.all(flushing).then(closeConnection);
    this.handlers.onRemoteAudio?.(this.viewerId, null);
    this.handlers.onClosed?.(this.viewerId);
  }
}

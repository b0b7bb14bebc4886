// The technician's end of one remote session: the signaling connection, the request to a device
// (or the wait for it to come online), the peer connection with its eight data channels, the
// messages of the "hid" channel, screen frames, the device's sound and the technician's microphone,
// a watchdog on decoded frames, and reconnection within a bounded window that a hidden session
// window suspends.
//
// Everything runs on the page's script thread. Socket (`io`), peer factory, timers and clock are
// injected so that tests drive them.

import { computeSecurityCode } from '../lib/securityCode.js';
import { preferVideoCodec, rankVideoCodecs } from '../host/videoCodecs.js';
import { registerConnection, unregisterConnection } from './liveConnections.js';
import { clampVolume, OpusPlayback } from './opusPlayback.js';
import { runSoundSelfTest } from './soundSelfTest.js';
import { fetchTurnServers } from './turnConfig.js';
import { ChannelHub } from './viewerChannels.js';
import { FrameProgress } from './frameProgress.js';
import { ViewerFileTransfers } from './viewerFileTransfers.js';
import {
  kOfferRefreshLimit, parseHostVersion, parseScreenFrame, reconnectWindowSeconds, stripCandidates,
} from './viewerProtocol.js';

export const AWAITING_DECISION_GRACE_MS = 1500;
export const RECONNECT_INTERVAL_MS = 5000;
export const RECONNECT_FAST_DELAY_MS = 800;
export const RECONNECT_ANSWER_TIMEOUT_MS = 35000;
export const INITIAL_WAIT_WINDOW_MS = 120000;
export const FRAME_CHECK_INTERVAL_MS = 1500;
export const MAX_NO_FRAME_RELAUNCHES = 3;
export const TURN_REFRESH_MS = 20 * 60 * 1000;
const kPingMs = 20000;
const kIntervals = new Set(['ping', 'watchdog', 'turn']);
// The native failures of the requests on "hid" (the pages show them in their own language).
export const REQUEST_TEXT = {
  interrupted: 'Session WebRTC interrompue.',
  telemetryUnsent: 'Canal indisponible pour la requête de télémétrie.',
  inventoryUnsent: "Canal indisponible pour la requête d'inventaire.",
};
const kSessionInterrupted = REQUEST_TEXT.interrupted;
const kPermLevels = new Set(['full', 'no_files_clipboard']);

// Messages of the device on "hid" that are handed to the viewer; any other type is ignored.
const kReceivedTypes = new Set([
  'host_info', 'host_version', 'telemetry_result', 'inventory_report', 'run_script_result', 'install_app_result',
  'clipboard', 'session_ended_by_host', 'host:sharing-stopped', 'jit_warning', 'jit_expired', 'displays', 'chat',
  'watermark', 'live_stats_snapshot', 'quality_snapshot', 'black_screen', 'posture_state', 'video_source',
  'torch_state', 'control_state', 'secure_active', 'approve_uac_result', 'reboot_capable', 'host_auto_accept',
  'host_auto_login', 'session_locked', 'prelogin_host', 'prelogin_accounts', 'prelogin_locked_user',
  'unlock-credential-ack', 'screen_info', 'list_displays', 'select_display', 'hid',
]);
const kUacReasons = new Set(['optin_disabled', 'prompt_hidden', 'jit_expired', 'failed']);
const isQualitySnapshot = (m) =>
  ['bitrateTierIndex', 'bitrateKbps', 'fpsTierIndex', 'fpsCap'].every((k) => typeof m[k] === 'number') &&
  typeof m.manual === 'boolean' && typeof m.manualLevel === 'string';

// Requests answered by one result message on "hid", matched by `requestId`.
const kResultTypes = {
  collect_telemetry: 'telemetry_result',
  collect_inventory: 'inventory_report',
  run_approved_script: 'run_script_result',
  install_app: 'install_app_result',
};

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

const kFatalErrorCodes = new Set([
  'session_limit_reached', 'guest_token_required', 'guest_denied', 'guest_cannot_view',
  'email_not_verified', 'solicitation_rate_limited',
]);

export class ViewerSessionClient {
  /**
   * `localId` is this viewer's identifier; `deps` holds `io`, `createPeer(config)`, `invoke`,
   * `postBytes` (optional: the program's write intake for downloads), `guard` (token layer),
   * `storage`, `now`, `setTimeout`/`clearTimeout`/`setInterval`/`clearInterval`, `fetch`, `audio`
   * (`AudioDecoder`, `EncodedAudioChunk`, `createContext`), `getUserMedia`, `randomId`, and
   * `callbacks` (onState, onHidMessage, onFrame, onRefused, ...).
   */
  constructor(localId, iceServers, apiUrl, deps) {
    this.localId = localId;
    this.iceServers = iceServers && iceServers.length > 0 ? iceServers : deps.defaultIceServers ?? [];
    this.apiUrl = apiUrl;
    this.deps = deps;
    this.cb = deps.callbacks ?? {};
    this.socket = null;
    this.peer = null;
    this.channels = new Map();
    this.remoteId = null;
    this.pendingTarget = null;
    this.autoReconnect = false;
    this.everConnected = false;
    this.reconnecting = false;
    // What the service last said of the device's presence.
    this.deviceOnline = false;
    this.deadline = 0;
    this.disposed = false;
    this.windowVisible = true;
    this.preflight = async () => true;
    this.remembered = { token: null, kind: 'unattended', toolsOnly: false };
    this.awaitingApproval = false;
    this.requestId = null;
    this.heldLocalCandidates = [];
    this.heldRemoteCandidates = [];
    this.answered = false;
    this.timers = { reconnect: null, answer: null, grace: null, ping: null, watchdog: null, turn: null };
    this.hostVersion = null;
    this.hostPlatform = null;
    this.frames = new FrameProgress(0);
    this.noFrameRelaunches = 0;
    this.playback = null;
    this.selfTest = null;
    this.volume = 1;
    this.audioTransceiver = null;
    this.micTrack = null;
    this.pendingResults = new Map();
    this.nextRequest = 0;
    this.numbered = { tele: 0, inv: 0 };
    this.signalingToken = null;
    this.hub = new ChannelHub();
    this.files = new ViewerFileTransfers({
      invoke: (command, args) => this.deps.invoke(command, args),
      postBytes: this.deps.postBytes,
      log: (text) => this.log(text),
      peerId: () => this.remoteId,
      timers: deps.setTimeout ? { setTimeout: deps.setTimeout, clearTimeout: deps.clearTimeout, now: deps.now } : undefined,
    });
    registerConnection(this);
  }

  // --- timers -----------------------------------------------------------------------------------
  arm(name, ms, fn) {
    this.clear(name);
    this.timers[name] = this.deps.setTimeout(() => {
      this.timers[name] = null;
      fn();
    }, ms);
  }
  clear(name) {
    if (this.timers[name] !== null) {
      (kIntervals.has(name) ? this.deps.clearInterval : this.deps.clearTimeout)(this.timers[name]);
      this.timers[name] = null;
    }
  }

  log(message) {
    this.deps.invoke?.('log_frontend', { message }).catch?.(() => {});
  }
  /**
   * Tells the viewer the connection's state; an ended one ("failed", "disconnected") may carry
   * why: {reason: "unreachable" (the device never came online), "lost" (a lost connection not
   * restored in time), "network" (no path to the device), "noVideo" (connected, never a picture)
   * or "service" (the service's error, its code as `detail`)}.
   */
  state(value, why = null) {
    this.cb.onState?.(value, this.remoteId, why);
  }

  // --- signaling --------------------------------------------------------------------------------
  async connect(signalingUrl, token) {
    const fresh = (await this.deps.guard?.accessToken?.()) ?? null;
    if (!token) console.warn('[VIEWER] connexion de signalisation sans jeton');
    this.signalingToken = token ?? null;
    const socket = this.deps.io(`${signalingUrl}/signaling`, {
      transports: ['websocket'],
      auth: { token: fresh ?? token ?? '' },
    });
    this.socket = socket;
    socket.on('connect', () => this.onSignalingConnect());
    for (const [event, handler] of Object.entries(this.eventTable())) {
      socket.on(event, (payload) => {
        this.deps.invoke?.('ui_breadcrumb', { crumb: `sig ${event}` }).catch?.(() => {});
        handler(payload ?? {});
      });
    }
    return new Promise((resolve, reject) => {
      socket.on('connect', () => resolve());
      socket.on('connect_error', (e) => reject(e));
    });
  }

  onSignalingConnect() {
    this.deps.invoke?.('ui_breadcrumb', { crumb: 'sig:connect' }).catch?.(() => {});
    this.socket.emit('client:register', { clientId: this.localId, platform: 'linux' });
    if (this.remoteId !== null) this.socket.emit('presence:subscribe', { clientId: this.remoteId });
    if (this.reconnecting && this.peer === null) this.arm('reconnect', RECONNECT_FAST_DELAY_MS, () => this.attempt());
    this.clear('ping');
    this.timers.ping = this.deps.setInterval(() => this.socket?.emit('ping'), kPingMs);
    if (this.apiUrl) {
      this.clear('turn');
      this.timers.turn = this.deps.setInterval(() => this.refreshTurn(), TURN_REFRESH_MS);
    }
  }

  // New TURN credentials for the live connection; a failure keeps the current list.
  async refreshTurn() {
    try {
      const token = (await this.deps.guard?.accessToken?.()) ?? this.signalingToken;
      const servers = await fetchTurnServers(this.apiUrl, token, this.deps.defaultIceServers ?? [], this.deps.fetch ?? fetch);
      if (this.disposed) return;
      this.iceServers = servers;
      const peer = this.peer;
      if (peer && typeof peer.setConfiguration === 'function') {
        peer.setConfiguration({ ...(peer.getConfiguration?.() ?? {}), iceServers: servers });
      }
    } catch (e) {
      console.warn('[VIEWER] rafraîchissement TURN échoué, liste ICE gardée :', e);
    }
  }

  signalingUp() {
    return this.socket !== null && this.socket.connected === true;
  }

  // A signaling message from a device is taken only from the device this client works with; once
  // the session is cleaned up it works with none, and an offer or answer from anyone is dropped.
  fromOther(payload) {
    if (this.remoteId === null) return true;
    return typeof payload.fromId === 'string' && payload.fromId !== this.remoteId;
  }

  eventTable() {
    return {
      'connection:sent': (p) => {
        if (p.status !== 'pending_approval') return;
        this.awaitingApproval = true;
        this.requestId = p.requestId ?? null;
        this.clear('watchdog');
        this.clear('answer');
        this.clear('grace');
        this.cb.onApprovalPending?.(p);
      },
      'connection:approved-by-admin': (p) => {
        if (this.requestId !== null && p.requestId !== undefined && p.requestId !== this.requestId) return;
        this.awaitingApproval = false;
        for (const c of this.heldLocalCandidates.splice(0)) this.sendCandidate(c);
        this.armWatchdog();
        this.cb.onApproved?.(p);
      },
      'connection:rejected-by-admin': (p) => this.approvalFailed(p, 'rejected'),
      'connection:expired': (p) => this.approvalFailed(p, 'expired'),
      'connection:offer-refresh': (p) => this.refreshOffer(p),
      'connection:response': (p) => this.onResponse(p),
      'sdp:offer': (p) => {
        if (this.fromOther(p)) return console.warn('[VIEWER] sdp:offer d\'un autre appareil ignorée');
        return this.answerOffer(p.sdp, this.remoteId);
      },
      'sdp:answer': (p) => {
        if (this.fromOther(p)) return console.warn('[VIEWER] sdp:answer d\'un autre appareil ignorée');
        return this.onAnswer(p);
      },
      'ice:candidate': (p) => {
        if (this.fromOther(p)) return console.warn('[VIEWER] ice:candidate d\'un autre appareil ignoré');
        return this.onRemoteCandidate(p.candidate);
      },
      'connection:request': (p) => this.onIncomingRequest(p),
      'connection:refused': (p) => {
        const reason = p.reason === 'timeout' || p.reason === 'auth_required' ? p.reason : 'declined';
        this.cb.onRefused?.(reason);
        this.state('failed');
        this.cleanup();
      },
      'connection:error': (p) => this.onConnectionError(p),
      'capture:reauth': (p) => {
        if (p.clientId !== this.remoteId || this.remoteId === null) return;
        this.cb.onCaptureReauth?.(p.pending === true, typeof p.reason === 'string' ? p.reason : null);
      },
      'client:offline': (p) => {
        if (p.clientId !== this.remoteId) return;
        this.deviceOnline = false;
        if (this.autoReconnect && this.everConnected) this.startReconnection();
        else {
          const why = { reason: 'unreachable' };
          this.cleanup();
          this.state('disconnected', why);
        }
      },
      'client:online': (p) => {
        if (p.clientId !== this.remoteId) return;
        this.deviceOnline = true;
        if (!this.reconnecting || this.peer !== null) return;
        this.arm('reconnect', RECONNECT_FAST_DELAY_MS, () => this.attempt());
      },
      'host:superseded': (p) => {
        if (p.clientId !== this.remoteId || !this.autoReconnect || this.awaitingApproval) return;
        this.everConnected = true;
        this.startReconnection();
        this.arm('reconnect', RECONNECT_FAST_DELAY_MS, () => this.attempt());
      },
      'session:ended': () => {
        this.cleanup();
        this.state('disconnected');
      },
      'session:terminated': (p) => {
        this.cb.onTerminated?.(p.reason ?? 'unattended_revoked');
        this.cleanup();
        this.state('disconnected');
      },
      'session:revoked': () => {
        this.deps.guard?.dropTokens?.();
      },
    };
  }

  approvalFailed(p, kind) {
    if (this.requestId !== null && p.requestId !== undefined && p.requestId !== this.requestId) return;
    this.cb.onApprovalFailed?.(kind, p.reason ?? null);
    this.state('failed');
    this.cleanup();
  }

  // --- requests ---------------------------------------------------------------------------------
  async requestConnection(target, token, kind = 'unattended', toolsOnly = false) {
    if (this.disposed) return;
    this.withdrawApproval();
    this.awaitingApproval = false;
    this.requestId = null;
    this.autoReconnect = true;
    this.remembered = { token: token ?? null, kind, toolsOnly: toolsOnly === true };
    if (target !== this.remoteId) this.deviceOnline = false;
    this.remoteId = target;
    this.pendingTarget = null;
    this.state('connecting');
    this.socket?.emit('presence:subscribe', { clientId: target });
    this.createPeer(true);
    const offer = await this.peer.createOffer();
    if (this.disposed || this.peer === null) return;
    await this.peer.setLocalDescription(offer);
    if (this.disposed) return;
    if (this.reconnecting) {
      if (!this.windowVisible) {
        this.dropPeer();
        return this.noteSuspension('reconnexion');
      }
      if (!this.signalingUp()) {
        this.dropPeer();
        return this.arm('reconnect', RECONNECT_INTERVAL_MS, () => this.attempt());
      }
    }
    const request = { hostId: this.localId, clientId: target, mode: 'control', sdp: offer.sdp, offerRefresh: true };
    if (token) request[kind === 'guest' ? 'guestToken' : 'unattendedToken'] = token;
    if (toolsOnly) request.toolsOnly = true;
    this.socket?.emit('connection:request', request);
    this.answered = false;
    if (this.reconnecting) {
      this.arm('answer', RECONNECT_ANSWER_TIMEOUT_MS, () => this.onAnswerTimeout());
    } else {
      this.arm('grace', AWAITING_DECISION_GRACE_MS, () => this.cb.onAwaitingDecision?.());
    }
    this.armWatchdog();
  }

  /** Waits for `target` to come online, then asks it, within the reconnection window. */
  connectWhenOnline(target, token, kind = 'unattended') {
    if (target !== this.remoteId) this.deviceOnline = false;
    this.remoteId = target;
    this.pendingTarget = target;
    this.autoReconnect = true;
    this.remembered = { token: token ?? null, kind, toolsOnly: false };
    this.reconnecting = true;
    this.deadline = this.deps.now() + this.windowMs();
    this.socket?.emit('presence:subscribe', { clientId: target });
    this.state('connecting');
    this.arm('reconnect', RECONNECT_FAST_DELAY_MS, () => this.attempt());
  }

  retryConnection() {
    this.dropPeer();
    return this.requestConnection(this.remoteId, this.remembered.token, this.remembered.kind, this.remembered.toolsOnly);
  }

  windowMs() {
    let stored = null;
    try {
      stored = this.deps.storage?.getItem('tlp_reconnect_window_s') ?? null;
    } catch {
      stored = null;
    }
    return reconnectWindowSeconds(stored) * 1000;
  }

  createPeer(withChannels) {
    if (this.peer !== null) return this.peer;
    const peer = this.deps.createPeer({ iceServers: this.iceServers, iceCandidatePoolSize: 10 });
    this.peer = peer;
    peer.onicecandidate = (e) => {
      if (!e.candidate) return;
      if (this.awaitingApproval) this.heldLocalCandidates.push(e.candidate);
      else this.sendCandidate(e.candidate);
    };
    peer.onconnectionstatechange = () => this.onPeerState(peer);
    peer.ontrack = (e) => this.cb.onRemoteStream?.(e.streams?.[0] ?? null, e.track);
    peer.ondatachannel = (e) => this.adoptChannel(e.channel);
    if (withChannels) {
      for (const [label, options] of kChannels) this.adoptChannel(peer.createDataChannel(label, options));
      try {
        const video = peer.addTransceiver('video', { direction: 'recvonly' });
        const caps = this.deps.receiverCapabilities?.('video');
        if (caps && typeof video.setCodecPreferences === 'function') video.setCodecPreferences(rankVideoCodecs(caps.codecs));
        this.audioTransceiver = peer.addTransceiver('audio', { direction: 'sendonly' });
      } catch (e) {
        console.warn('[VIEWER] transceivers :', e);
      }
    }
    return peer;
  }

  adoptChannel(channel) {
    channel.binaryType = 'arraybuffer';
    this.channels.set(channel.label, channel);
    if (channel.label === 'hid') {
      channel.onopen = () => this.sendHid({ type: 'list_displays' });
      channel.onmessage = (e) => this.onHidMessage(e.data);
    } else if (channel.label === 'audio') {
      channel.onmessage = (e) => this.audioOutput().push(e.data);
    } else if (channel.label === 'video') {
      channel.onmessage = (e) => {
        const frame = parseScreenFrame(e.data);
        if (frame === null) return;
        this.frames.step();
        this.cb.onFrame?.(frame);
      };
    } else if (channel.label === 'file') {
      this.files.adopt(channel);
    } else {
      this.hub.adopt(channel);
      const deliver = channel.onmessage;
      channel.onmessage = (e) => {
        deliver(e);
        this.cb.onChannelMessage?.(channel.label, e.data);
      };
    }
  }

  sendCandidate(candidate) {
    this.socket?.emit('ice:candidate', { candidate, targetId: this.remoteId });
  }

  async onResponse(p) {
    if (!p.accepted) return;
    this.clear('grace');
    if (this.peer?.localDescription) return;
    const peer = this.createPeer(true);
    const offer = await peer.createOffer();
    await peer.setLocalDescription(offer);
    this.socket?.emit('sdp:offer', { sdp: offer.sdp, clientId: this.remoteId });
  }

  async answerOffer(sdp, answerTo) {
    const peer = this.createPeer(false);
    const offer = preferVideoCodec(sdp, 'VP9');
    if (offer.payloadTypes.length > 0) this.log(`[jalon1] VP9 en tête de l'offre (${offer.payloadTypes.join(',')})`);
    await peer.setRemoteDescription({ type: 'offer', sdp: offer.sdp });
    await this.flushRemoteCandidates();
    const answer = await peer.createAnswer();
    const preferred = preferVideoCodec(answer.sdp, 'VP9');
    await peer.setLocalDescription({ type: 'answer', sdp: preferred.sdp });
    this.socket?.emit('sdp:answer', { sdp: preferred.sdp, hostId: answerTo });
  }

  async onAnswer(p) {
    if (!this.peer) return;
    await this.peer.setRemoteDescription({ type: 'answer', sdp: p.sdp });
    await this.flushRemoteCandidates();
    this.answered = true;
    // The watchdog is silent until the answer: the wait for the first frame starts now, so that a
    // slow answer does not leave the picture no time at all.
    this.frames.answered(this.deps.now());
    this.clear('answer');
    this.clear('grace');
  }

  async onRemoteCandidate(candidate) {
    if (!candidate) return;
    if (!this.peer || !this.peer.remoteDescription) {
      this.heldRemoteCandidates.push(candidate);
      return;
    }
    await this.peer.addIceCandidate(candidate);
  }

  async flushRemoteCandidates() {
    for (const c of this.heldRemoteCandidates.splice(0)) await this.peer?.addIceCandidate(c);
  }

  // A device offers a session to this client: accepted only from the device asked for.
  async onIncomingRequest(p) {
    const caller = p.hostId;
    if (typeof caller !== 'string' || (caller !== this.remoteId && caller !== this.pendingTarget)) {
      console.warn(`[VIEWER] connection:request de ${String(caller)} ignorée : appareil non demandé`);
      return;
    }
    this.remoteId = caller;
    this.pendingTarget = null;
    this.state('connecting');
    this.createPeer(false);
    if (p.sdp) await this.answerOffer(p.sdp, caller);
    this.socket?.emit('connection:response', { accepted: true, hostId: caller, clientId: this.localId });
  }

  async refreshOffer(p) {
    const request = this.requestId;
    if (!this.awaitingApproval || p.requestId !== request || !this.peer || this.peer.remoteDescription) return;
    const peer = this.peer;
    const offer = await peer.createOffer();
    await peer.setLocalDescription(offer);
    if (this.requestId !== request || this.peer !== peer) return this.log('[approbation] rafraîchissement abandonné : demande changée');
    const sdp = stripCandidates(offer.sdp);
    if (sdp.length > kOfferRefreshLimit) return this.log(`[approbation] offre rafraîchie trop longue (${sdp.length})`);
    this.socket?.emit('connection:offer-refreshed', { requestId: request, sdp });
    this.log(`[approbation] offre rafraîchie pour ${request}`);
  }

  onConnectionError(p) {
    // The answer to a request given up on meanwhile (the device reported offline first, say).
    if (this.remoteId === null) return;
    if (this.awaitingApproval) {
      this.log(`[approbation] connection:error pendant la demande ${this.requestId} : ${p.error} (code ${p.code ?? '∅'})`);
    }
    if (kFatalErrorCodes.has(p.code)) {
      this.cb.onConnectionError?.(p.code);
      this.cleanup();
      this.state('failed');
      return;
    }
    if (this.reconnecting) {
      this.dropPeer();
      this.arm('reconnect', RECONNECT_INTERVAL_MS, () => this.attempt());
    } else if (this.everConnected) {
      this.startReconnection();
    } else if (p.error === 'Client not found or offline' && p.code === undefined) {
      this.deviceOnline = false;
      this.dropPeer();
      this.reconnecting = true;
      this.deadline = this.deps.now() + INITIAL_WAIT_WINDOW_MS;
      this.socket?.emit('presence:subscribe', { clientId: this.remoteId });
      this.arm('reconnect', RECONNECT_INTERVAL_MS, () => this.attempt());
    } else {
      const why = { reason: 'service', detail: String(p.code ?? p.error ?? '—') };
      this.cleanup();
      this.state('failed', why);
    }
  }

  // --- hid messages -----------------------------------------------------------------------------
  onHidMessage(data) {
    let message;
    try {
      message = JSON.parse(data);
    } catch (e) {
      console.warn('[VIEWER] message hid illisible', e);
      return;
    }
    if (!message || typeof message.type !== 'string' || !kReceivedTypes.has(message.type)) return;
    switch (message.type) {
      case 'host_version':
        this.hostVersion = parseHostVersion(message.version);
        message = { type: message.type, version: this.hostVersion };
        break;
      case 'host_info':
        this.hostPlatform = message.platform === 'android' ? 'android' : 'windows';
        message = { type: message.type, platform: this.hostPlatform };
        break;
      case 'telemetry_result':
      case 'inventory_report':
      case 'run_script_result':
      case 'install_app_result':
        this.settleRequest(message);
        break;
      case 'session_ended_by_host':
      case 'jit_expired':
        this.autoReconnect = false;
        break;
      case 'host:sharing-stopped':
        this.cb.onHidMessage?.(message.type, message);
        this.cleanup();
        this.state('disconnected');
        return;
      case 'jit_warning':
        message = {
          type: message.type,
          remainingMs: typeof message.remainingMs === 'number' ? message.remainingMs : 30000,
          allocatedMinutes: typeof message.allocatedMinutes === 'number' ? message.allocatedMinutes : 0,
        };
        break;
      case 'watermark':
        message = { type: message.type, required: message.required === true, identity: message.required === true ? message.identity ?? null : null };
        break;
      case 'quality_snapshot':
        if (!isQualitySnapshot(message)) return;
        break;
      case 'posture_state':
        // The host's view of this technician's mode: a restricted one stops file transfers here too.
        this.files.setLocalFilesRestricted(message.viewOnly === true || message.permLevel === 'no_files_clipboard');
        break;
      case 'screen_info':
        // The device drew its picture: it is on its way to this peer.
        this.frames.step();
        break;
      case 'approve_uac_result':
        message = { type: message.type, ok: message.ok === true, reason: kUacReasons.has(message.reason) ? message.reason : null };
        break;
      default:
        break;
    }
    this.cb.onHidMessage?.(message.type, message);
  }

  // --- "hid" senders: each sends only while the channel is open and reports whether it sent ---
  selectDisplay(displayId) {
    return this.sendHid({ type: 'select_display', displayId });
  }
  /** One input event: its fields travel in a message of type "hid". */
  sendInput(event) {
    return this.sendHid({ ...event, type: 'hid' });
  }
  sendMicState(on) {
    return this.sendHid({ type: 'mic_state', on: on === true });
  }
  sendClipboard(text) {
    return this.sendHid({ type: 'clipboard', text: String(text) });
  }
  sendChat(text) {
    return this.sendHid({ type: 'chat', text: String(text) });
  }
  setTorch(on) {
    return this.sendHid({ type: 'torch', on: on === true });
  }
  setBlackScreen(on) {
    return this.sendHid({ type: 'black_screen', on: on === true });
  }
  setViewOnly(on) {
    return this.sendHid({ type: 'view_only', on: on === true });
  }
  setPermLevel(level) {
    if (!kPermLevels.has(level)) return false;
    return this.sendHid({ type: 'perm_level', level });
  }
  setLiveStats(on) {
    return this.sendHid({ type: 'live_stats', on: on === true });
  }
  setQualityHud(on) {
    return this.sendHid({ type: 'quality_hud', on: on === true });
  }
  setQualityManual(level) {
    return this.sendHid({ type: 'quality_manual', level });
  }
  sendAndroidAction(action) {
    return this.sendHid({ type: 'android_action', action });
  }
  reboot(safeMode) {
    return this.sendHid({ type: 'reboot', safeMode: safeMode === true });
  }
  sendUnlockIntent() {
    return this.sendHid({ type: 'unlock-intent' });
  }
  sendUnlockCredential(username, password) {
    return this.sendHid({ type: 'unlock-credential', username: username ?? '', password: String(password ?? '') });
  }
  sendWatermark(identity, required) {
    return this.sendHid({ type: 'watermark', identity, required: required === true });
  }

  // Requests answered by a result message; each resolves with that message, or rejects when it
  // cannot be sent or the connection ends first.
  // The system report and the inventory number their requests "tele-1", "inv-1", ... and fail
  // with their own text when "hid" cannot take them.
  requestTelemetry() {
    this.numbered.tele += 1;
    return this.request({ type: 'collect_telemetry' }, { requestId: `tele-${this.numbered.tele}`, unsent: REQUEST_TEXT.telemetryUnsent });
  }
  requestInventory() {
    this.numbered.inv += 1;
    return this.request({ type: 'collect_inventory' }, { requestId: `inv-${this.numbered.inv}`, unsent: REQUEST_TEXT.inventoryUnsent });
  }
  runApprovedScript(shell, script) {
    return this.request({ type: 'run_approved_script', shell, script });
  }
  installApp({ source, packageId, sha256, mode }) {
    return this.request({ type: 'install_app', source, packageId, sha256, mode });
  }
  /** An installer of this machine ({path, name, size}) sent to the host's staging folder; resolves with its path there. */
  uploadInstaller(file, onProgress) {
    return this.files.uploadInstaller(file, onProgress);
  }

  request(message, { requestId: given, unsent = kSessionInterrupted } = {}) {
    this.nextRequest += 1;
    const requestId = given ?? this.deps.randomId?.() ?? `${this.localId}-${this.deps.now()}-${this.nextRequest}`;
    return new Promise((resolve, reject) => {
      if (!this.sendHid({ ...message, requestId })) {
        reject(new Error(unsent));
        return;
      }
      this.pendingResults.set(requestId, { type: kResultTypes[message.type], resolve, reject });
    });
  }

  settleRequest(message) {
    const pending = this.pendingResults.get(message.requestId);
    if (!pending || pending.type !== message.type) return;
    this.pendingResults.delete(message.requestId);
    pending.resolve(message);
  }

  failRequests() {
    const pending = [...this.pendingResults.values()];
    this.pendingResults.clear();
    for (const p of pending) p.reject(new Error(kSessionInterrupted));
  }

  // --- sound --------------------------------------------------------------------------------------
  newPlayback(options) {
    const audio = this.deps.audio ?? {};
    return new OpusPlayback({
      AudioDecoder: audio.AudioDecoder,
      EncodedAudioChunk: audio.EncodedAudioChunk,
      createContext: audio.createContext,
      log: (line) => this.log(line),
      setInterval: this.deps.setInterval,
      clearInterval: this.deps.clearInterval,
    }, this.volume, options);
  }

  audioOutput() {
    if (this.playback === null) this.playback = this.newPlayback();
    return this.playback;
  }

  /** The sound self-test at the playback volume; a second request while one runs joins it. */
  soundSelfTest() {
    this.selfTest ??= runSoundSelfTest({
      invoke: this.deps.invoke,
      // The tone is handed over whole, two seconds at once, and must be heard whole.
      createPlayback: () => this.newPlayback({ maxLeadSeconds: Infinity }),
      log: (line) => this.log(line),
      setTimeout: this.deps.setTimeout,
    }).finally(() => {
      this.selfTest = null;
    });
    return this.selfTest;
  }

  setPlaybackVolume(value) {
    this.volume = clampVolume(value);
    this.playback?.setVolume(this.volume);
  }

  /** Puts the microphone on the audio sender (on) or takes it off; whether that worked. */
  async setMicEnabled(on) {
    if (!on) {
      this.stopMic(true);
      return true;
    }
    const sender = this.audioTransceiver?.sender;
    if (!sender || typeof this.deps.getUserMedia !== 'function') {
      console.warn('[VIEWER] micro : pas d\'émetteur audio');
      return false;
    }
    let track = null;
    try {
      const stream = await this.deps.getUserMedia({ audio: true });
      track = stream.getAudioTracks()[0] ?? null;
      if (track === null) throw new Error('aucune piste audio');
      if (this.audioTransceiver?.sender !== sender) throw new Error('connexion remplacée');
      await sender.replaceTrack(track);
    } catch (e) {
      console.warn('[VIEWER] micro indisponible :', e);
      track?.stop();
      return false;
    }
    if (this.micTrack !== null && this.micTrack !== track) this.micTrack.stop();
    this.micTrack = track;
    return true;
  }

  stopMic(clearSender) {
    const track = this.micTrack;
    this.micTrack = null;
    track?.stop();
    if (clearSender) this.audioTransceiver?.sender?.replaceTrack?.(null)?.catch?.(() => {});
  }

  // --- frame watchdog -------------------------------------------------------------------------------
  hasVideoConsumer() {
    return typeof this.cb.onRemoteStream === 'function' || typeof this.cb.onFrame === 'function';
  }

  armWatchdog() {
    this.clear('watchdog');
    if (this.remembered.toolsOnly || !this.hasVideoConsumer()) return;
    this.frames = new FrameProgress(this.deps.now());
    this.timers.watchdog = this.deps.setInterval(() => this.checkFrames(), FRAME_CHECK_INTERVAL_MS);
  }

  /** The video frames decoded, and the video bytes and packets received, by `peer`. */
  async videoReceived(peer) {
    const seen = { decoded: 0, arrived: 0 };
    const stats = await peer.getStats();
    stats.forEach((report) => {
      if (report.type !== 'inbound-rtp' || report.kind !== 'video') return;
      seen.decoded += report.framesDecoded ?? 0;
      seen.arrived += (report.bytesReceived ?? 0) + (report.packetsReceived ?? 0);
    });
    return seen;
  }

  async checkFrames() {
    const peer = this.peer;
    const f = this.frames;
    if (this.awaitingApproval || !this.answered || peer === null || f.checking) return;
    f.checking = true;
    let seen;
    try {
      seen = await this.videoReceived(peer);
    } catch {
      return;
    } finally {
      f.checking = false;
    }
    if (peer !== this.peer || f !== this.frames || this.timers.watchdog === null) return;
    const now = this.deps.now();
    const decoded = seen.decoded;
    const verdict = f.judge({ ...seen, connected: peer.connectionState === 'connected' }, now);
    if (verdict === 'progress') this.noFrameRelaunches = 0;
    if (verdict !== 'stalled') return;
    const decision = this.relaunchDecision();
    if (decision !== 'relaunch') {
      this.clear('watchdog');
      if (decision === 'suspend') this.noteSuspension('flux sans progression');
      return;
    }
    const target = this.remoteId;
    this.log(`[attempt-watchdog] flux sans progression (state=${peer.connectionState}, framesDecoded=${decoded}, eu_frames=${f.flowed}) → relance vers ${target}`);
    if (!this.autoReconnect) {
      this.dropPeer();
      this.state('failed');
      return;
    }
    if (!f.flowed) {
      this.noFrameRelaunches += 1;
      if (this.noFrameRelaunches >= MAX_NO_FRAME_RELAUNCHES) {
        this.log(`[attempt-watchdog] ${this.noFrameRelaunches} tentatives connectées sans aucune frame vers ${target} → abandon (écran verrouillé sans pré-login ? affichage indisponible ?)`);
        this.cb.onVideoGivenUp?.();
        this.state('failed', { reason: 'noVideo' });
        this.cleanup();
        return;
      }
    }
    this.dropPeer();
    if (!this.reconnecting) {
      this.reconnecting = true;
      this.deadline = now + this.windowMs();
    }
    this.state('connecting');
    this.arm('reconnect', RECONNECT_FAST_DELAY_MS, () => this.attempt());
  }

  /** Sends one "hid" message while the channel is open; whether it was sent. */
  sendHid(message) {
    const channel = this.channels.get('hid');
    if (!channel || channel.readyState !== 'open') return false;
    try {
      channel.send(JSON.stringify(message));
      return true;
    } catch (e) {
      console.warn('[VIEWER] envoi hid échoué', e);
      return false;
    }
  }

  async getSafetyCode() {
    const local = this.peer?.localDescription?.sdp;
    const remote = this.peer?.remoteDescription?.sdp;
    if (!local || !remote) return null;
    return computeSecurityCode(local, remote);
  }

  // --- connection state and reconnection ----------------------------------------------------------
  onPeerState(peer) {
    if (peer !== this.peer) return;
    const s = peer.connectionState;
    if (s === 'connected') {
      this.frames.connected(this.deps.now());
      this.everConnected = true;
      this.reconnecting = false;
      this.clear('reconnect');
      this.state('connected');
    } else if (s === 'failed' || s === 'disconnected') {
      if (this.autoReconnect && this.everConnected) this.startReconnection();
      else this.state('failed', { reason: 'network' });
    }
  }

  relaunchDecision() {
    if (this.disposed) return 'stop';
    return this.windowVisible ? 'relaunch' : 'suspend';
  }

  noteSuspension(reason) {
    if (this.suspended) return;
    this.suspended = true;
    this.log(`[attempt-watchdog] fenêtre de session non visible → relance automatique suspendue vers ${this.remoteId} (${reason})`);
  }

  startReconnection() {
    if (!this.autoReconnect || !this.everConnected) {
      this.cleanup();
      this.state('disconnected');
      return;
    }
    this.dropPeer();
    if (!this.reconnecting) {
      this.reconnecting = true;
      this.deadline = this.deps.now() + this.windowMs();
      this.socket?.emit('presence:subscribe', { clientId: this.remoteId });
    }
    this.state('connecting');
    this.arm('reconnect', RECONNECT_INTERVAL_MS, () => this.attempt());
  }

  async attempt() {
    if (this.deps.now() > this.deadline) {
      const why = { reason: this.everConnected ? 'lost' : 'unreachable' };
      this.cleanup();
      this.state('disconnected', why);
      return;
    }
    const decision = this.relaunchDecision();
    if (decision === 'stop') return;
    if (decision === 'suspend') return this.noteSuspension('reconnexion planifiée');
    if (!this.signalingUp()) return this.arm('reconnect', RECONNECT_INTERVAL_MS, () => this.attempt());
    let ok = false;
    try {
      ok = await this.preflight();
    } catch {
      ok = false;
    }
    if (!ok) {
      this.noteSuspension('contrôle avant relance');
      return this.arm('reconnect', RECONNECT_INTERVAL_MS, () => this.attempt());
    }
    try {
      await this.requestConnection(this.remoteId, this.remembered.token, this.remembered.kind, this.remembered.toolsOnly);
    } catch {
      this.dropPeer();
      this.arm('reconnect', RECONNECT_INTERVAL_MS, () => this.attempt());
    }
  }

  onAnswerTimeout() {
    if (this.relaunchDecision() !== 'relaunch') {
      this.dropPeer();
      return this.noteSuspension('reconnexion sans réponse');
    }
    this.log(`[attempt-watchdog] reconnexion sans réponse depuis 35 s → relance vers ${this.remoteId}`);
    this.dropPeer();
    this.state('connecting');
    this.arm('reconnect', RECONNECT_INTERVAL_MS, () => this.attempt());
  }

  setWindowVisible(visible) {
    const was = this.windowVisible;
    this.windowVisible = visible === true;
    if (was && !this.windowVisible && this.timers.reconnect !== null) {
      this.clear('reconnect');
      this.noteSuspension('reconnexion planifiée');
    }
    if (!was && this.windowVisible && this.suspended) {
      this.suspended = false;
      this.log(`[attempt-watchdog] fenêtre de session de nouveau visible → relance automatique reprise vers ${this.remoteId}`);
      if (this.reconnecting && this.peer === null) this.arm('reconnect', RECONNECT_FAST_DELAY_MS, () => this.attempt());
    }
  }

  setAutoRelaunchPreflight(fn) {
    this.preflight = typeof fn === 'function' ? fn : async () => true;
  }

  // --- ending ---------------------------------------------------------------------------------------
  withdrawApproval() {
    if (this.awaitingApproval && this.requestId !== null && this.socket) {
      this.socket.emit('connection:approval-cancel', { requestId: this.requestId });
    }
  }

  dropPeer() {
    this.clear('watchdog');
    this.clear('answer');
    this.failRequests();
    this.hostVersion = null;
    this.hostPlatform = null;
    this.stopMic(false);
    this.audioTransceiver = null;
    const filesGone = this.files.detach();
    for (const label of this.channels.keys()) this.hub.forget(label);
    for (const channel of this.channels.values()) {
      try {
        channel.close();
      } catch {
        // already closed
      }
    }
    this.channels.clear();
    if (this.peer) {
      try {
        this.peer.close();
      } catch {
        // already closed
      }
    }
    this.peer = null;
    this.playback?.close();
    this.playback = null;
    return filesGone;
  }

  cleanup() {
    this.withdrawApproval();
    this.autoReconnect = false;
    for (const name of ['reconnect', 'answer', 'grace']) this.clear(name);
    this.awaitingApproval = false;
    this.requestId = null;
    this.heldLocalCandidates = [];
    this.heldRemoteCandidates = [];
    this.remembered = { token: null, kind: 'unattended', toolsOnly: false };
    this.reconnecting = false;
    this.suspended = false;
    this.noFrameRelaunches = 0;
    if (this.remoteId !== null) this.socket?.emit('presence:unsubscribe', { clientId: this.remoteId });
    const filesGone = this.dropPeer();
    this.remoteId = null;
    this.deviceOnline = false;
    this.pendingTarget = null;
    return filesGone;
  }

  disconnect() {
    this.disposed = true;
    unregisterConnection(this);
    this.clear('ping');
    this.clear('turn');
    if (this.remoteId !== null) this.socket?.emit('session:end', { peerId: this.remoteId });
    const filesGone = this.cleanup();
    this.socket?.disconnect();
    // A download cut here leaves its partial only once the engine's disposal settles.
    this.files.resetResume();
    filesGone.then(() => this.files.resetResume());
  }
}

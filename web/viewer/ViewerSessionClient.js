// The technician's end of one remote session: the signaling connection, the request to a device
// (or the wait for it to come online), the peer connection with its eight data channels, the
// messages of the "hid" channel, screen frames, and reconnection within a bounded window that a
// hidden session window suspends.
//
// Everything runs on the page's script thread. Socket (`io`), peer factory, timers and clock are
// injected so that tests drive them.

import { computeSecurityCode } from '../lib/securityCode.js';
import { preferVideoCodec, rankVideoCodecs } from '../host/videoCodecs.js';
import { registerConnection, unregisterConnection } from './liveConnections.js';
import {
  kOfferRefreshLimit, parseHostVersion, parseScreenFrame, reconnectWindowSeconds, stripCandidates,
} from './viewerProtocol.js';

export const AWAITING_DECISION_GRACE_MS = 1500;
export const RECONNECT_INTERVAL_MS = 5000;
export const RECONNECT_FAST_DELAY_MS = 800;
export const RECONNECT_ANSWER_TIMEOUT_MS = 35000;
export const INITIAL_WAIT_WINDOW_MS = 120000;
const kPingMs = 20000;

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
   * `guard` (token layer), `storage`, `now`, `setTimeout`/`clearTimeout`/`setInterval`/
   * `clearInterval`, and `callbacks` (onState, onHidMessage, onFrame, onRefused, ...).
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
    this.timers = { reconnect: null, answer: null, grace: null, ping: null };
    this.hostVersion = null;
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
      (name === 'ping' ? this.deps.clearInterval : this.deps.clearTimeout)(this.timers[name]);
      this.timers[name] = null;
    }
  }

  log(message) {
    this.deps.invoke?.('log_frontend', { message }).catch?.(() => {});
  }
  state(value) {
    this.cb.onState?.(value, this.remoteId);
  }

  // --- signaling --------------------------------------------------------------------------------
  async connect(signalingUrl, token) {
    const fresh = (await this.deps.guard?.accessToken?.()) ?? null;
    if (!token) console.warn('[VIEWER] connexion de signalisation sans jeton');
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
  }

  signalingUp() {
    return this.socket !== null && this.socket.connected === true;
  }

  // A signaling message from a device is taken only from the device this client works with.
  fromOther(payload) {
    return typeof payload.fromId === 'string' && this.remoteId !== null && payload.fromId !== this.remoteId;
  }

  eventTable() {
    return {
      'connection:sent': (p) => {
        if (p.status !== 'pending_approval') return;
        this.awaitingApproval = true;
        this.requestId = p.requestId ?? null;
        this.clear('answer');
        this.clear('grace');
        this.cb.onApprovalPending?.(p);
      },
      'connection:approved-by-admin': (p) => {
        if (this.requestId !== null && p.requestId !== undefined && p.requestId !== this.requestId) return;
        this.awaitingApproval = false;
        for (const c of this.heldLocalCandidates.splice(0)) this.sendCandidate(c);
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
      'client:offline': (p) => {
        if (p.clientId !== this.remoteId) return;
        if (this.autoReconnect && this.everConnected) this.startReconnection();
        else {
          this.cleanup();
          this.state('disconnected');
        }
      },
      'client:online': (p) => {
        if (p.clientId !== this.remoteId || !this.reconnecting || this.peer !== null) return;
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
    if (this.reconnecting) {
      this.answered = false;
      this.arm('answer', RECONNECT_ANSWER_TIMEOUT_MS, () => this.onAnswerTimeout());
    } else {
      this.arm('grace', AWAITING_DECISION_GRACE_MS, () => this.cb.onAwaitingDecision?.());
    }
  }

  /** Waits for `target` to come online, then asks it, within the reconnection window. */
  connectWhenOnline(target, token, kind = 'unattended') {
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
        peer.addTransceiver('audio', { direction: 'sendonly' });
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
    } else if (channel.label === 'video') {
      channel.onmessage = (e) => {
        const frame = parseScreenFrame(e.data);
        if (frame !== null) this.cb.onFrame?.(frame);
      };
    } else {
      channel.onmessage = (e) => this.cb.onChannelMessage?.(channel.label, e.data);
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
      this.dropPeer();
      this.reconnecting = true;
      this.deadline = this.deps.now() + INITIAL_WAIT_WINDOW_MS;
      this.socket?.emit('presence:subscribe', { clientId: this.remoteId });
      this.arm('reconnect', RECONNECT_INTERVAL_MS, () => this.attempt());
    } else {
      this.cleanup();
      this.state('failed');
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
    if (!message || typeof message.type !== 'string') return;
    switch (message.type) {
      case 'host_version':
        this.hostVersion = parseHostVersion(message.version);
        this.cb.onHidMessage?.('host_version', { version: this.hostVersion });
        return;
      case 'session_ended_by_host':
      case 'jit_expired':
        this.autoReconnect = false;
        break;
      case 'host:sharing-stopped':
        this.cb.onHidMessage?.(message.type, message);
        this.cleanup();
        this.state('disconnected');
        return;
      default:
        break;
    }
    this.cb.onHidMessage?.(message.type, message);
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
      this.everConnected = true;
      this.reconnecting = false;
      this.clear('reconnect');
      this.state('connected');
    } else if (s === 'failed' || s === 'disconnected') {
      if (this.autoReconnect && this.everConnected) this.startReconnection();
      else this.state('failed');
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
      this.cleanup();
      this.state('disconnected');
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
    this.clear('answer');
    this.hostVersion = null;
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
    if (this.remoteId !== null) this.socket?.emit('presence:unsubscribe', { clientId: this.remoteId });
    this.dropPeer();
    this.remoteId = null;
    this.pendingTarget = null;
  }

  disconnect() {
    this.disposed = true;
    unregisterConnection(this);
    this.clear('ping');
    if (this.remoteId !== null) this.socket?.emit('session:end', { peerId: this.remoteId });
    this.cleanup();
    this.socket?.disconnect();
  }
}

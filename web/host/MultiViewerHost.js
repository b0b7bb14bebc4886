// The host engine of the main window: its link to the signaling server (registration, pings,
// the watchdog, reconnection after a kick or an unlock, the server's events), the admission of
// technicians (viewers) with one ViewerPeer each, the per-viewer bookkeeping when they connect and
// leave, the access-grant windows, the session audits, the viewers' "hid" messages relayed to the
// page's handlers (their answers back to the requester), and the host's "hid" messages to one
// viewer or all, the state among them replayed to those whose control channel opens later.
//
// Runs on the page's script thread; every timer here is owned by the engine and cleared by
// `disconnect`, but the pauses of a session record the program has not taken yet: the record is
// made again until it is answered.

import { io as socketIo } from 'socket.io-client';
import { invoke as bridgeInvoke } from '../lib/bridge.js';
import { ANNOT_PALETTE, AnnotationStore, newAnnotationId, serializeAnnotationMessage } from '../lib/annotations.js';
import { appVersion } from '../lib/config.js';
import { HID_MESSAGES, sentHidEntry } from '../shared/hidMessages.js';
import { JIT_GRACE_MS, JIT_WARNING_MS, JitWindows } from './jitWindows.js';
import {
  AdaptState,
  MANUAL_LEVELS,
  bitrateKbps,
  bitrateVerdict,
  fpsCap,
  fpsVerdict,
  qualitySnapshot,
} from './qualityAdapt.js';
import { ViewerPeer, withRequester } from './ViewerPeer.js';
import { FirstPictureTimeline } from './firstPicture.js';
import { pageLog } from '../lib/pageLog.js';
import { invokeUntilAnswered } from '../lib/untilAnswered.js';
import {
  PING_INTERVAL_MS,
  REMINDER_INTERVAL_MS,
  WATCHDOG_INTERVAL_MS,
  kickDelayMs,
  signalingVerdict,
} from './signalingVerdict.js';

export const HOST_CAPS = [
  'host.screen',
  'host.input',
  'host.files',
  'host.clipboard',
  'host.terminal',
  'host.procmgr',
  'host.svc_startup',
];
export const HOST_AGENT = `tlp-desktop/${appVersion}`;
// What the machine information of this build reports as its platform.
export const HOST_PLATFORM = 'linux';
// One wake at a time: the answer given to the ones that come meanwhile.
export const WAKE_BUSY_TEXT = 'Un envoi de paquets magiques est déjà en cours sur la machine hôte (un seul à la fois).';

function textsOf(value) {
  return Array.isArray(value) ? value.filter((v) => typeof v === 'string') : [];
}

/**
 * Who the technician behind a signaling event is, as the service stamped it from the
 * authenticated login ("account:<e-mail>"), or null when the service names no one.
 */
function stampedRequester(payload) {
  const email = payload?.requesterEmail;
  return typeof email === 'string' && email !== '' ? `account:${email}` : null;
}

export class MultiViewerHost {
  static JIT_WARNING_MS = JIT_WARNING_MS;
  static JIT_GRACE_MS = JIT_GRACE_MS;
  static END_NOTICE_FLUSH_MS = 150;
  static AUDIT_FLUSH_MS = 2000;

  /**
   * `localClientId`: the guest session's client ID; `iceServers`: the ICE servers of new peers.
   * Options: `io` (the socket.io client), `invoke` (the bridge), `signIn` ({ token(), purge() }:
   * the sign-in store, absent in the quick-support flow), `channelHandlers` (the peers' handlers
   * of the other data channels, see ViewerPeer), `readChannel` (the peers' reader of their
   * control and clipboard channels, see ViewerPeer), `createPeer` (the ViewerPeer constructor's
   * arguments → a peer; tests give a fake).
   */
  constructor(
    localClientId,
    iceServers = [],
    {
      io = socketIo,
      invoke = bridgeInvoke,
      signIn = null,
      channelHandlers = {},
      readChannel = undefined,
      createPeer = (...args) => new ViewerPeer(...args),
    } = {},
  ) {
    this.localClientId = localClientId;
    this.iceServers = iceServers;
    this.io = io;
    this.invoke = invoke;
    this.logLine = pageLog((name, args) => this.invoke(name, args));
    this.signIn = signIn;
    this.createPeer = createPeer;
    this.channelHandlers = channelHandlers;
    this.readChannel = readChannel;
    // Where each technician's first picture spends its time, in the logs.
    this.firstPicture = new FirstPictureTimeline({ log: (text) => this.journal(text) });

    this.socket = null;
    this.signalingConnecte = false;
    this.deconnecteDepuis = 0;
    this.derniereTentativeAt = 0;
    this.pingsSansReponse = 0;
    this.erreursDepuisCoupure = 0;
    this.dernierRappelAt = 0;
    this.expulsions = 0;
    this.repriseExpulsion = null;
    this.pingInterval = null;
    this.surveillanceSignaling = null;
    this.hostIdRefused = false;
    this.staticToken = false;

    this.peers = new Map();
    this.connectedViewers = new Set();
    this.connectedVideoViewers = new Set();
    this.pendingAudits = new Set();
    // Requesters with a wake in flight: one each, so that one technician's wakes never keep
    // another's refused.
    this.wakesInFlight = new Set();
    // Numbers the peer connections of technicians the service names no identity for.
    this.peerCount = 0;
    this.replacingViewers = new Set();
    this.partielsRecus = new Map();
    // Filled only by the full edition's consent-based admission, which this build does not offer.
    this.attendedViewers = new Map();
    this.localVideoStream = null;
    this.guestMode = false;
    // The last fields sent of each replayed "hid" type.
    this.replay = new Map();
    this.autoAcceptProvider = null;
    this.autoLoginProvider = null;
    // Each technician's requested watermark identity, in the order they first asked.
    this.viewerWatermarks = new Map();
    this.annotations = new AnnotationStore();
    // Quality adaptation: one bitrate state per viewer, one shared frame-rate state.
    this.bitrateAdapters = new Map();
    this.fpsAdapter = new AdaptState();
    this.adaptInFlight = false;
    this.callbacks = {};
    this.hidHandlers = this.ownHidHandlers();
    this.jit = new JitWindows({ invoke: (c, a) => this.invoke(c, a), peerOf: (id) => this.peers.get(id) });
  }

  get signalingConnected() {
    return !!this.socket && this.socket.connected;
  }

  get pendingJit() {
    return this.jit.pendingJit;
  }

  get activeJit() {
    return this.jit.activeJit;
  }

  // One callback each, like every other registration: a later one replaces the earlier.
  onSignalingChange(callback) {
    this.callbacks.onSignalingChange = callback;
  }

  onHostIdRefusedChange(callback) {
    this.callbacks.onHostIdRefusedChange = callback;
  }

  /** A page log line, on the console and in host.log. */
  journal(text) {
    console.log(text);
    this.logLine(text);
  }

  journalSignal(text) {
    this.journal(`[signal] ${text}`);
  }

  registration(takeover) {
    const payload = { clientId: this.localClientId, platform: HOST_PLATFORM };
    if (takeover) payload.takeover = true;
    payload.agent = HOST_AGENT;
    payload.caps = [...HOST_CAPS];
    return payload;
  }

  /**
   * Opens the link to `${baseUrl}/signaling`; resolves on the first successful connection and
   * rejects when the handshake is refused for good.
   */
  connect(baseUrl, token, { staticToken = false } = {}) {
    return new Promise((resolve, reject) => {
      const given = token ? { token } : {};
      const auth = staticToken
        ? given
        : (cb) => {
            const stored = this.signIn?.token?.();
            cb(stored ? { token: stored } : given);
          };
      const socket = this.io(`${baseUrl}/signaling`, {
        path: '/socket.io',
        transports: ['websocket'],
        auth,
      });
      this.socket = socket;
      this.staticToken = staticToken;
      const now = Date.now();
      this.deconnecteDepuis = now;
      this.derniereTentativeAt = now;
      this.dernierRappelAt = now;
      this.erreursDepuisCoupure = 0;
      this.demarrerSurveillanceSignaling(socket);
      this.attachSignaling(socket, resolve, reject);
    });
  }

  attachSignaling(socket, resolve, reject) {
    socket.on('connect', () => {
      console.log('[MVHost] Connected to signaling server');
      if (socket !== this.socket) {
        socket.disconnect();
        return;
      }
      const after = this.deconnecteDepuis ? Math.round((Date.now() - this.deconnecteDepuis) / 1000) : 0;
      this.journalSignal(`connecté (socket ${socket.id ?? '?'}, après ${after} s)`);
      this.deconnecteDepuis = 0;
      this.derniereTentativeAt = 0;
      this.pingsSansReponse = 0;
      this.erreursDepuisCoupure = 0;
      this.noterSignaling(true);
      socket.emit('client:register', this.registration(false));
      clearInterval(this.pingInterval);
      this.pingInterval = setInterval(() => {
        if (!socket.connected) return;
        this.pingsSansReponse += 1;
        socket.emit('ping');
        if (this.connectedViewers.size > 0) socket.emit('host:controlled', { active: true });
      }, PING_INTERVAL_MS);
      resolve();
    });

    socket.on('connect_error', (error) => {
      console.error('[MVHost] connect_error', error);
      this.erreursDepuisCoupure += 1;
      const n = this.erreursDepuisCoupure;
      if (n === 1 || n % 20 === 0) {
        this.journalSignal(`connect_error n° ${n} : ${error?.message || 'inconnue'}`);
      }
      if (!socket.active) reject(error);
    });

    socket.on('disconnect', (reason) => {
      this.journalSignal(`coupé : ${reason}`);
      if (socket !== this.socket) return;
      this.noterSignaling(false);
      this.pingsSansReponse = 0;
      if (reason === 'io client disconnect') return;
      this.erreursDepuisCoupure = 0;
      this.dernierRappelAt = Date.now();
      if (reason === 'io server disconnect') {
        this.deconnecteDepuis = 0;
        if (!this.staticToken) this.programmerRepriseExpulsion(socket);
        return;
      }
      this.deconnecteDepuis = Date.now();
    });

    socket.on('pong', () => {
      this.pingsSansReponse = 0;
      this.expulsions = 0;
    });

    socket.io.on('reconnect_attempt', (attempt) => {
      this.derniereTentativeAt = Date.now();
      if (attempt === 1 || attempt % 20 === 0) this.journalSignal(`tentative de reconnexion n° ${attempt}`);
    });

    socket.on('session:revoked', () => {
      console.log('[MVHost] session:revoked reçu — purge session + retour login');
      this.signIn?.purge?.();
    });

    socket.on('error', (payload) => {
      if (payload?.code === 'host_id_owned') this.setHostIdRefused(true);
    });

    socket.on('client:registered', (payload) => {
      const clientId = payload?.clientId;
      if (clientId === undefined || clientId === null || clientId === this.localClientId) {
        this.setHostIdRefused(false);
      }
    });

    socket.on('session:terminated', (payload) => {
      const reason = payload?.reason ?? 'inconnu';
      console.log(`[MVHost] session:terminated (${reason}) — fermeture des sessions`);
      this.endAllViewerSessions();
      if (reason === 'unattended_revoked') this.reflectUnattendedRevocation();
    });

    socket.on('machine:wake', (payload) => this.relayWake(payload));
    socket.on('connection:request', (payload) => this.handleConnectionRequest(payload));
    socket.on('ice:candidate', (payload) => this.routeCandidate(payload));
  }

  programmerRepriseExpulsion(socket) {
    if (this.repriseExpulsion) return;
    this.expulsions += 1;
    const delay = kickDelayMs(this.expulsions);
    this.journalSignal(`expulsé n° ${this.expulsions} : reconnexion dans ${delay / 1000} s`);
    this.repriseExpulsion = setTimeout(() => {
      this.repriseExpulsion = null;
      if (socket === this.socket && !socket.connected) {
        this.deconnecteDepuis = Date.now();
        this.derniereTentativeAt = this.deconnecteDepuis;
        socket.connect();
      }
    }, delay);
  }

  demarrerSurveillanceSignaling(socket) {
    clearInterval(this.surveillanceSignaling);
    const timer = setInterval(() => {
      if (socket !== this.socket) {
        clearInterval(timer);
        return;
      }
      const now = Date.now();
      const manager = socket.io;
      const verdict = signalingVerdict(
        {
          connected: socket.connected,
          deconnecteDepuis: this.deconnecteDepuis,
          derniereTentativeAt: this.derniereTentativeAt,
          opening: manager?._readyState === 'opening',
          pingsSansReponse: this.pingsSansReponse,
          kickPending: this.repriseExpulsion !== null,
        },
        now,
      );
      if (verdict) {
        this.forcerReconnexion(verdict);
        return;
      }
      if (!socket.connected && this.deconnecteDepuis > 0 && now - this.dernierRappelAt >= REMINDER_INTERVAL_MS) {
        this.dernierRappelAt = now;
        const minutes = Math.round((now - this.deconnecteDepuis) / 60000);
        const online = typeof navigator === 'undefined' ? undefined : navigator.onLine;
        this.journalSignal(
          `toujours coupé depuis ${minutes} min (manager ${manager?._readyState}, reconnexion ${!!manager?._reconnecting}, actif ${socket.active}, réseau ${online})`,
        );
      }
    }, WATCHDOG_INTERVAL_MS);
    this.surveillanceSignaling = timer;
  }

  forcerReconnexion(reason) {
    this.journalSignal(`reprise forcée : ${reason}`);
    try {
      if (this.deconnecteDepuis === 0) this.deconnecteDepuis = Date.now();
      this.derniereTentativeAt = Date.now();
      this.pingsSansReponse = 0;
      const socket = this.socket;
      socket.disconnect();
      socket.connect();
    } catch (error) {
      this.journalSignal(`reprise forcée en échec : ${error?.message ?? error}`);
    }
  }

  /** After a session unlock: take the registration back, reconnecting when needed. */
  async reclaimRegistration(baseUrl, tokenProvider) {
    if (this.socket?.connected) {
      this.socket.emit('client:register', this.registration(true));
    } else if (this.socket) {
      this.forcerReconnexion('déverrouillage');
    } else {
      const token = await tokenProvider?.();
      await this.connect(baseUrl, token);
    }
  }

  noterSignaling(connected) {
    if (connected === this.signalingConnecte) return;
    this.signalingConnecte = connected;
    Promise.resolve()
      .then(() => this.invoke('host_signaling_state', { connecte: connected }))
      .catch(() => {});
    this.callbacks.onSignalingChange?.(connected);
  }

  setHostIdRefused(refused) {
    if (refused === this.hostIdRefused) return;
    this.hostIdRefused = refused;
    const message = refused
      ? `[MVHost] inscription refusée par la signalisation : ID d’hôte ${this.localClientId} lié à un autre compte`
      : `[MVHost] inscription de l’ID d’hôte ${this.localClientId} acceptée — refus levé`;
    this.logLine(message);
    this.callbacks.onHostIdRefusedChange?.(refused);
  }

  reflectUnattendedRevocation() {
    // Each step on its own: one refused storage call must not keep the others from running.
    const attempt = (step) => {
      try {
        step();
      } catch {
        // storage refused: the other steps and the native disarm below still run
      }
    };
    attempt(() => localStorage.removeItem('tlp_unattended_enabled'));
    attempt(() => {
      if (localStorage.getItem('tlp_require_auth_connections') === '1') {
        localStorage.setItem('tlp_require_auth_restore', '1');
      }
    });
    attempt(() => localStorage.removeItem('tlp_require_auth_connections'));
    attempt(() => localStorage.removeItem('tlp_auto_accept_connections'));
    attempt(() => localStorage.removeItem('tlp_admin_approval_consent'));
    Promise.resolve()
      .then(() => this.invoke('disarm_prelogin_host'))
      .catch((error) => console.warn('[MVHost] désarmement du host pré-login après révocation échoué:', error));
  }

  async relayWake(payload) {
    const macs = textsOf(payload?.macs);
    const ips = textsOf(payload?.ips);
    if (macs.length === 0) {
      this.journal('[MVHost] machine:wake reçu SANS MAC — ignoré');
      return;
    }
    this.journal(
      `[MVHost] machine:wake reçu (${macs.length} MAC, ${ips.length} IP serveur, target=${payload?.targetMachineId ?? '?'})`,
    );
    const requester = stampedRequester(payload);
    if (this.wakesInFlight.has(requester)) {
      this.journal(`[MVHost] machine:wake — envoi paquet magique échoué: ${WAKE_BUSY_TEXT}`);
      this.refuseWake(payload, WAKE_BUSY_TEXT);
      return;
    }
    this.wakesInFlight.add(requester);
    try {
      const args = requester === null ? { macs, ips } : { macs, ips, requester };
      const reply = await this.invoke('wake_send_magic_packet', args);
      this.journal(
        `[MVHost] machine:wake → ${reply?.packets_sent} paquets magiques envoyés (${reply?.target_mac_count} MAC ciblées)`,
      );
    } catch (error) {
      const text = String(error?.message ?? error);
      this.journal(`[MVHost] machine:wake — envoi paquet magique échoué: ${text}`);
      this.refuseWake(payload, text);
    } finally {
      this.wakesInFlight.delete(requester);
    }
  }

  /** Tells the technician that asked for a wake, through the service, that it was not sent. */
  refuseWake(payload, error) {
    const answer = { targetMachineId: payload?.targetMachineId ?? null, error };
    if (typeof payload?.requesterEmail === 'string') answer.requesterEmail = payload.requesterEmail;
    this.emit('machine:wake:refused', answer);
  }

  // ---- admission and viewer lifecycle ----

  setGuestMode(on) {
    this.guestMode = on === true;
  }

  setAutoAcceptProvider(provider) {
    this.autoAcceptProvider = provider;
  }

  setAutoLoginProvider(provider) {
    this.autoLoginProvider = provider;
  }

  emit(event, payload) {
    this.socket?.emit(event, payload);
  }

  /**
   * A technician asks for a session. This build admits guest requests only, at once and without
   * asking the person; the full edition's other admission roads (unattended, consent, sign-in)
   * are not offered, so every other request is refused.
   */
  handleConnectionRequest(payload) {
    const viewerId = payload?.viewerId ?? payload?.hostId;
    if (typeof viewerId !== 'string' || viewerId === '') {
      console.warn('[MVHost] connection:request sans identifiant de viewer — ignorée');
      return undefined;
    }
    const hostId = payload.hostId;
    const requester = stampedRequester(payload);
    this.jit.noteRequest(viewerId, payload);
    const toolsOnly = payload.toolsOnly === true;
    this.callbacks.onIncomingRequest?.({
      hostId,
      unattended: payload.unattended === true,
      guest: payload.guest === true,
      brandingOrgId: payload.brandingOrgId,
      toolsOnly,
    });
    if (this.guestMode && payload.guest === true) {
      this.firstPicture.start(viewerId);
      this.callbacks.onViewerAdmitted?.({ viewerId, toolsOnly });
      return this.admitViewer(viewerId, hostId, payload.sdp, [], toolsOnly, requester);
    }
    this.emit('connection:response', { accepted: false, hostId, clientId: this.localClientId, viewerId });
    return undefined;
  }

  /**
   * `requester`: who the technician is for the program's bounds, as the service authenticated
   * it; null gives the peer connection a number of its own ("peer:<n>").
   */
  async admitViewer(viewerId, requesterId, sdp, earlyCandidates = [], toolsOnly = false, requester = null) {
    const grant = this.jit.takePending(viewerId);
    if (grant) this.jit.start(viewerId, grant);

    let posture = null;
    const old = this.peers.get(viewerId);
    if (old) {
      posture = old.getPosture();
      this.replacingViewers.add(viewerId);
      try {
        old.close();
      } finally {
        this.replacingViewers.delete(viewerId);
      }
      this.releaseAllKeys();
    }

    let peer = null;
    try {
      peer = this.createPeer(viewerId, this.buildHandlers(() => peer), toolsOnly, posture, requesterId, {
        channelHandlers: this.channelHandlers,
        readChannel: this.readChannel,
        requester: requester ?? `peer:${++this.peerCount}`,
      });
      this.peers.set(viewerId, peer);
      if (sdp) await peer.handleOffer(sdp);
      this.firstPicture.mark(viewerId, 'answer sent');
      for (const candidate of earlyCandidates) await peer.addIceCandidate(candidate);
      // A newer request of the same viewer replaced this peer meanwhile: that one answers.
      if (peer.closed) return;
      this.emit('connection:response', { accepted: true, hostId: requesterId, clientId: this.localClientId, viewerId });
    } catch (error) {
      console.warn('[MVHost] connection:request handling failed:', error);
      peer?.close();
    }
  }

  /** A step of the capture, told to every technician that still waits for its first picture. */
  firstPictureStep(step, detail = '') {
    if (this.firstPicture.watching) this.firstPicture.markAll(step, detail);
  }

  /** A candidate of a viewer: to its peer, or to the only peer when the sender is not named. */
  routeCandidate(payload) {
    if (payload === null || typeof payload !== 'object') return;
    const fromId = payload.fromId;
    let peer;
    if (fromId !== undefined && fromId !== null) peer = this.peers.get(fromId);
    else if (this.peers.size === 1) peer = this.peers.values().next().value;
    peer?.addIceCandidate(payload.candidate);
  }

  /** The functions a peer calls back; `self()` is that peer once it exists. */
  buildHandlers(self) {
    const cb = (name) => (...args) => this.callbacks[name]?.(...args);
    return {
      emit: (event, payload) => this.emit(event, payload),
      iceServers: this.iceServers,
      localVideoStream: this.localVideoStream,
      replayState: () => this.replay,
      invoke: (command, args) => this.invoke(command, args),
      journal: (text) => this.journal(text),
      onConnected: (viewerId) => this.viewerConnected(viewerId, self()),
      onClosed: (viewerId) => this.viewerClosed(viewerId, self()),
      onPartielRecu: (viewerId, path) => this.partielsRecus.set(viewerId, path),
      onPartielTermine: (viewerId, path) => this.partielTermine(viewerId, path),
      autoAccept: () => this.autoAcceptProvider?.() ?? false,
      autoLogin: () => this.autoLoginProvider?.() ?? null,
      onRemoteAudio: cb('onRemoteAudioStream'),
      onClipApplied: cb('onClipApplied'),
      onHid: (viewerId, type, fields) => this.relayHid(viewerId, type, fields),
      onAnnotation: (viewerId, message) => this.handleAnnotation(viewerId, message),
      replayAnnotations: () => this.annotations.replaySnapshot(),
    };
  }

  // ---- the viewers' "hid" messages ----

  /** The engine's own handlers of viewers' messages. */
  ownHidHandlers() {
    return {
      watermark: (viewerId, { identity }) => this.setViewerWatermark(viewerId, identity),
      quality_manual: (viewerId, { level }) => this.onQualityManual(viewerId, level),
    };
  }

  /**
   * The page's handlers of viewers' messages, by type: (viewerId, fields) → nothing, or for a type
   * with an answer, the answer's fields (or a promise of them), sent back to that viewer. A later
   * registration replaces the earlier one.
   */
  setHidHandlers(handlers) {
    this.hidHandlers = { ...handlers, ...this.ownHidHandlers() };
  }

  /** A viewer's message, checked by its peer, to its handler; the handler's answer to the viewer. */
  relayHid(viewerId, type, fields) {
    const handler = this.hidHandlers[type];
    if (!handler) return;
    const answerType = HID_MESSAGES[type].answer;
    const result = handler(viewerId, fields);
    if (!answerType) return;
    Promise.resolve(result).then((answer) => {
      if (answer) this.sendTo(viewerId, answerType, answer);
    });
  }

  /** The partial file `path` that `viewerId`'s interrupted upload left is no longer wanted. */
  partielTermine(viewerId, path) {
    if (this.partielsRecus.get(viewerId) === path) this.partielsRecus.delete(viewerId);
    Promise.resolve()
      .then(() => this.invoke('ft_discard_partial', withRequester(this.peers.get(viewerId), { path })))
      .catch(() => {});
  }

  viewerConnected(viewerId, peer) {
    if (!peer || this.peers.get(viewerId) !== peer) return;
    this.firstPicture.mark(viewerId, 'connected');
    if (peer.toolsOnly) this.firstPicture.forget(viewerId);
    else this.firstPicture.watchEncoder(viewerId, peer.videoSender);
    const wasEmpty = this.connectedViewers.size === 0;
    if (!this.connectedViewers.has(viewerId)) {
      this.connectedViewers.add(viewerId);
      this.auditSession(0, viewerId);
    }
    if (!peer.toolsOnly && !this.connectedVideoViewers.has(viewerId)) {
      const firstVideo = this.connectedVideoViewers.size === 0;
      this.connectedVideoViewers.add(viewerId);
      if (firstVideo) this.callbacks.onStateChange?.({ status: 'connected', peerId: viewerId });
    }
    if (wasEmpty) this.emit('host:controlled', { active: true });
    this.callbacks.onViewersChanged?.(this.connectedViewers.size);
  }

  viewerClosed(viewerId, peer) {
    // A peer closed after a newer one took its place is none of this viewer's business now.
    if (peer && this.peers.get(viewerId) !== peer && !this.replacingViewers.has(viewerId)) return;
    this.peers.delete(viewerId);
    this.bitrateAdapters.delete(viewerId);
    if (this.replacingViewers.has(viewerId)) return;
    this.firstPicture.forget(viewerId);

    this.jit.forget(viewerId);
    this.setViewerWatermark(viewerId, null);
    this.dropViewerAnnotations(viewerId);
    const partial = this.partielsRecus.get(viewerId);
    if (partial !== undefined) {
      this.partielsRecus.delete(viewerId);
      Promise.resolve()
        .then(() => this.invoke('ft_discard_partial', { path: partial }))
        .catch(() => {});
    }
    this.attendedViewers.delete(viewerId);
    this.releaseAllKeys();

    if (this.connectedViewers.delete(viewerId)) {
      this.auditSession(1, viewerId);
      this.callbacks.onViewersChanged?.(this.connectedViewers.size);
      if (this.connectedViewers.size === 0) {
        this.emit('host:controlled', { active: false });
        this.jit.clearAll();
      }
    }
    if (this.connectedVideoViewers.delete(viewerId) && this.connectedVideoViewers.size === 0) {
      this.resetFpsAdapter();
      this.callbacks.onStateChange?.({ status: 'disconnected', peerId: null });
    }
  }

  releaseAllKeys() {
    Promise.resolve()
      .then(() => this.invoke('release_all_keys'))
      .catch((error) => console.warn('[MVHost] release_all_keys a échoué:', error));
  }

  /**
   * Event 0 opens a viewer's session record, event 1 closes it; not awaited here. A call the
   * program could not take yet is made again until it is answered.
   */
  auditSession(event, viewerId) {
    const args =
      event === 0
        ? {
            event,
            viewerId,
            attended: this.attendedViewers.has(viewerId),
            email: this.attendedViewers.get(viewerId) ?? null,
            reason: 'open',
          }
        : { event, viewerId, attended: false, email: null, reason: 'normal' };
    const call = Promise.resolve()
      .then(() => invokeUntilAnswered(this.invoke, 'audit_session_event', args))
      .catch((error) => console.warn('[MVHost] audit_session_event a échoué:', error))
      .finally(() => this.pendingAudits.delete(call));
    this.pendingAudits.add(call);
    return call;
  }

  /** Resolves once every pending audit has settled, or after `limitMs`. */
  flushPendingAudits(limitMs = MultiViewerHost.AUDIT_FLUSH_MS) {
    if (this.pendingAudits.size === 0) return Promise.resolve();
    let timer;
    const limit = new Promise((resolve) => {
      timer = setTimeout(resolve, limitMs);
    });
    return Promise.race([Promise.allSettled([...this.pendingAudits]), limit]).finally(() => clearTimeout(timer));
  }

  /** The host ends every session: each viewer is told, then its peer closes. */
  async endAllViewerSessions() {
    for (const peer of this.peers.values()) peer.send('session_ended_by_host');
    await new Promise((resolve) => setTimeout(resolve, MultiViewerHost.END_NOTICE_FLUSH_MS));
    for (const peer of [...this.peers.values()]) peer.close();
    await this.flushPendingAudits();
  }

  viewerCount() {
    return this.connectedViewers.size;
  }

  viewersWhere(test) {
    return [...this.peers.entries()].filter(([, peer]) => test(peer)).map(([viewerId]) => viewerId);
  }

  micViewers() {
    return this.viewersWhere((peer) => peer.isMicOn());
  }

  viewOnlyViewers() {
    return this.viewersWhere((peer) => peer.isViewOnly());
  }

  noFilesClipboardViewers() {
    return this.viewersWhere((peer) => !peer.isViewOnly() && peer.getPermLevel() === 'no_files_clipboard');
  }

  /** Whether a viewer's files and clipboard are blocked (view-only or restricted level). */
  /** Who `viewerId`'s technician is for the program's bounds, or null without a peer. */
  requesterOf(viewerId) {
    return this.peers.get(viewerId)?.requester ?? null;
  }

  isRestricted(viewerId) {
    return this.peers.get(viewerId)?.filesClipboardBlocked() ?? false;
  }

  setLocalVideoStream(stream) {
    this.localVideoStream = stream;
  }

  localVideoTrack() {
    return this.localVideoStream?.getVideoTracks?.()[0] ?? null;
  }

  async republishVideoTrack() {
    const track = this.localVideoTrack();
    if (!track) return 0;
    const results = await Promise.all([...this.peers.values()].map((peer) => peer.replaceVideoTrack(track)));
    return results.filter(Boolean).length;
  }

  // ---- callbacks (a later registration replaces the earlier one) ----

  onStateChange(fn) { this.callbacks.onStateChange = fn; }
  onViewersChanged(fn) { this.callbacks.onViewersChanged = fn; }
  onIncomingRequest(fn) { this.callbacks.onIncomingRequest = fn; }
  onViewerAdmitted(fn) { this.callbacks.onViewerAdmitted = fn; }
  onRemoteAudioStream(fn) { this.callbacks.onRemoteAudioStream = fn; }
  onClipApplied(fn) { this.callbacks.onClipApplied = fn; }
  onWatermarkChanged(fn) { this.callbacks.onWatermarkChanged = fn; }
  onAnnotationsChanged(fn) { this.callbacks.onAnnotationsChanged = fn; }
  onCaptureFpsCap(fn) { this.callbacks.onCaptureFpsCap = fn; }
  onSafetyCode(fn) { this.callbacks.onSafetyCode = fn; }

  // ---- watermark and annotations ----

  /**
   * Stores or drops a technician's identity; the last one in the map's order is shown (the
   * callback hears whose it was).
   */
  setViewerWatermark(viewerId, identity) {
    if (typeof identity === 'string' && identity !== '') this.viewerWatermarks.set(viewerId, identity);
    else this.viewerWatermarks.delete(viewerId);
    const shown = [...this.viewerWatermarks.values()].at(-1) ?? null;
    this.callbacks.onWatermarkChanged?.(shown, viewerId);
  }

  /**
   * A technician's stroke: stored, relayed to the other technicians, mirrored on the screen (the
   * callback hears whose stroke it was).
   */
  handleAnnotation(viewerId, message) {
    this.annotations.apply(message);
    const text = serializeAnnotationMessage(message);
    for (const [id, peer] of this.peers) {
      if (id !== viewerId) peer.sendAnnotation(text);
    }
    this.callbacks.onAnnotationsChanged?.(this.annotations.active(), viewerId);
  }

  /** A leaving technician's strokes go; the others are told with one "clear" when any went. */
  dropViewerAnnotations(viewerId) {
    if (!this.annotations.removeViewer(viewerId)) return;
    const clear = serializeAnnotationMessage({
      type: 'annotation',
      kind: 'clear',
      id: newAnnotationId(),
      points: [],
      color: ANNOT_PALETTE[0],
      viewerId,
      ts: Date.now(),
    });
    for (const peer of this.peers.values()) peer.sendAnnotation(clear);
    this.callbacks.onAnnotationsChanged?.(this.annotations.active());
  }

  // ---- fan-out to viewers ----

  /** Calls `send(peer)` for every peer; true when at least one sent. */
  toEveryPeer(send) {
    let sent = false;
    for (const peer of this.peers.values()) {
      if (send(peer)) sent = true;
    }
    return sent;
  }

  /** One "hid" message of the catalogue to every viewer; true when at least one sent. */
  sendToAll(type, fields = {}) {
    if (sentHidEntry(type).replayed) this.replay.set(type, fields);
    return this.toEveryPeer((peer) => peer.send(type, fields));
  }

  /** One "hid" message of the catalogue to one viewer; true when it went out. */
  sendTo(viewerId, type, fields = {}) {
    const peer = this.peers.get(viewerId);
    return peer ? peer.send(type, fields) : false;
  }

  sendClipImage(base64) {
    this.toEveryPeer((peer) => peer.sendClipImage(base64));
  }

  sendClipFiles(paths) {
    this.toEveryPeer((peer) => peer.sendClipFiles(paths));
  }

  /** Whether any technician's clipboard sync is applying a received clipboard. */
  isClipApplying() {
    return [...this.peers.values()].some((peer) => peer.isClipApplying());
  }

  sendAudioPacket(bytes) {
    this.toEveryPeer((peer) => peer.sendAudioPacket(bytes));
  }

  /** A screen frame to every viewer's "video" channel; each peer numbers its own frames. */
  sendVideoChunk(jpeg, width, height) {
    this.toEveryPeer((peer) => peer.sendVideoChunk(jpeg, width, height));
  }

  /** The video statistics of the first connected viewer that has some, with the viewer count. */
  async collectVideoTxStats() {
    for (const peer of [...this.peers.values()]) {
      if (!peer.isConnected()) continue;
      const stats = await peer.collectVideoTxStats();
      if (stats) return { ...stats, viewers: this.connectedViewers.size };
    }
    return null;
  }

  // ---- quality adaptation ----

  /** A viewer chose a manual level (the peer has noted it): its sender follows at once. */
  onQualityManual(viewerId, level) {
    const peer = this.peers.get(viewerId);
    if (!peer) return;
    const manual = MANUAL_LEVELS[level];
    if (manual) {
      peer.setMaxBitrate(bitrateKbps(manual.bitrateTier));
      peer.setMaxFramerate(fpsCap(manual.fpsTier));
      return;
    }
    peer.setMaxBitrate(bitrateKbps(this.bitrateAdapters.get(viewerId)?.tierIndex ?? 0));
    peer.setMaxFramerate(0);
  }

  /** The shared frame rate starts afresh; the capture returns to its native rate when it was capped. */
  resetFpsAdapter() {
    const capped = this.fpsAdapter.tierIndex !== 0;
    this.fpsAdapter = new AdaptState();
    if (capped) this.callbacks.onCaptureFpsCap?.(0);
  }

  /** The 2 s quality tick: per-viewer bitrate, shared frame rate, snapshots to subscribers. */
  async runAdaptationTick() {
    if (this.adaptInFlight || this.connectedViewers.size === 0) return;
    this.adaptInFlight = true;
    try {
      const samples = [];
      for (const viewerId of [...this.connectedViewers]) {
        const peer = this.peers.get(viewerId);
        if (!peer || peer.getManualLevel() !== 'auto') continue;
        const stats = await peer.collectVideoTxStats();
        if (this.peers.get(viewerId) !== peer) continue;
        const sample = { limited: stats?.limited, rttMs: stats?.rttMs };
        samples.push(sample);
        let state = this.bitrateAdapters.get(viewerId);
        if (!state) {
          state = new AdaptState();
          this.bitrateAdapters.set(viewerId, state);
        }
        const change = state.step(bitrateVerdict(sample), 4);
        if (change) {
          const kbps = bitrateKbps(state.tierIndex);
          peer.setMaxBitrate(kbps);
          this.journal(`[adapt] bitrate ${change} viewer=${viewerId} → T${state.tierIndex} (${kbps} kbps)`);
        }
      }
      const change = this.fpsAdapter.step(fpsVerdict(samples), 3);
      if (change) {
        const cap = fpsCap(this.fpsAdapter.tierIndex);
        this.callbacks.onCaptureFpsCap?.(cap);
        this.journal(`[adapt] fps ${change} (partagé) → T${this.fpsAdapter.tierIndex} (cap ${cap === 0 ? 'natif' : cap})`);
      }
      for (const [viewerId, peer] of this.peers) {
        if (!peer.isHudSubscribed()) continue;
        const tier = this.bitrateAdapters.get(viewerId)?.tierIndex ?? 0;
        peer.send('quality_snapshot', qualitySnapshot(peer.getManualLevel(), tier, this.fpsAdapter.tierIndex));
      }
    } finally {
      this.adaptInFlight = false;
    }
  }

  startJitWindow(viewerId, grant) {
    this.jit.start(viewerId, grant);
  }

  clearJitTimers(viewerId) {
    this.jit.clearTimers(viewerId);
  }

  closeJitSession(viewerId) {
    return this.jit.close(viewerId);
  }

  rearmLocalJitGuard() {
    this.jit.rearm();
  }

  /** Stops everything: timers, the technicians' sessions (each told that it ended), and the link. */
  disconnect() {
    clearInterval(this.pingInterval);
    clearInterval(this.surveillanceSignaling);
    clearTimeout(this.repriseExpulsion);
    this.pingInterval = null;
    this.surveillanceSignaling = null;
    this.repriseExpulsion = null;
    this.deconnecteDepuis = 0;
    this.signalingConnecte = false;
    this.jit.clearAll();
    this.attendedViewers.clear();
    this.releaseAllKeys();
    this.hostIdRefused = false;
    this.annotations.clearAll();
    this.callbacks.onAnnotationsChanged?.([]);
    this.viewerWatermarks.clear();
    this.callbacks.onWatermarkChanged?.(null);
    // Nothing more is taken from the service; the link itself goes with the peers, below, or the
    // service's word that this device went offline could reach a technician before the notice and
    // send its window reconnecting.
    const socket = this.socket;
    this.socket = null;
    if (socket) {
      this.journalSignal('arrêt de l’hôte');
      socket.off();
    }
    // Every technician is told that the session is over, or its window would try to reconnect to a
    // session that no longer exists. Its peer is closed once the notice has left (closing the
    // connection drops what its channels still hold), and only then is the engine's state cleared:
    // each closing peer writes its viewer's end of session.
    const peers = [...this.peers.values()];
    for (const peer of peers) peer.send('session_ended_by_host');
    const closeAll = () => {
      socket?.disconnect();
      for (const peer of peers) peer.close();
      this.peers.clear();
      this.connectedViewers.clear();
      this.connectedVideoViewers.clear();
      this.bitrateAdapters.clear();
      this.fpsAdapter = new AdaptState();
    };
    if (peers.length === 0) closeAll();
    else setTimeout(closeAll, MultiViewerHost.END_NOTICE_FLUSH_MS);
  }
}

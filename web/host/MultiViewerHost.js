// The host engine of the main window: its link to the signaling server (registration, pings,
// the watchdog, reconnection after a kick or an unlock, the server's events) and the access-grant
// windows of its technicians. Admission and the technicians' peers attach to it (`peers`).
//
// Runs on the page's script thread; every timer here is owned by the engine and cleared by
// `disconnect`.

import { io as socketIo } from 'socket.io-client';
import { invoke as bridgeInvoke } from '../lib/bridge.js';
import { appVersion } from '../lib/config.js';
import { JIT_GRACE_MS, JIT_WARNING_MS, JitWindows } from './jitWindows.js';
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

function textsOf(value) {
  return Array.isArray(value) ? value.filter((v) => typeof v === 'string') : [];
}

export class MultiViewerHost {
  static JIT_WARNING_MS = JIT_WARNING_MS;
  static JIT_GRACE_MS = JIT_GRACE_MS;

  /**
   * `localClientId`: the guest session's client ID. Options: `io` (the socket.io client),
   * `invoke` (the bridge), `signIn` ({ token(), purge() }: the sign-in store, absent in the
   * quick-support flow).
   */
  constructor(localClientId, { io = socketIo, invoke = bridgeInvoke, signIn = null } = {}) {
    this.localClientId = localClientId;
    this.io = io;
    this.invoke = invoke;
    this.signIn = signIn;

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
    this.jit = new JitWindows({ invoke: (c, a) => this.invoke(c, a), peerOf: (id) => this.peers.get(id) });
    this.signalingListeners = [];
    this.hostIdRefusedListeners = [];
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

  onSignalingChange(callback) {
    this.signalingListeners.push(callback);
  }

  onHostIdRefusedChange(callback) {
    this.hostIdRefusedListeners.push(callback);
  }

  /** A page log line, on the console and in host.log. */
  journal(text) {
    console.log(text);
    Promise.resolve()
      .then(() => this.invoke('log_frontend', { message: text }))
      .catch(() => {});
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
        if (this.peers.size > 0) socket.emit('host:controlled', { active: true });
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
  }

  /** Every technician's session ends: their access-grant windows go and the grant is cleared. */
  endAllViewerSessions() {
    this.jit.clearAll();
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
    for (const listener of this.signalingListeners) listener(connected);
  }

  setHostIdRefused(refused) {
    if (refused === this.hostIdRefused) return;
    this.hostIdRefused = refused;
    const message = refused
      ? `[MVHost] inscription refusée par la signalisation : ID d’hôte ${this.localClientId} lié à un autre compte`
      : `[MVHost] inscription de l’ID d’hôte ${this.localClientId} acceptée — refus levé`;
    Promise.resolve()
      .then(() => this.invoke('log_frontend', { message }))
      .catch(() => {});
    for (const listener of this.hostIdRefusedListeners) listener(refused);
  }

  reflectUnattendedRevocation() {
    try {
      localStorage.removeItem('tlp_unattended_enabled');
      if (localStorage.getItem('tlp_require_auth_connections') === '1') {
        localStorage.setItem('tlp_require_auth_restore', '1');
      }
      localStorage.removeItem('tlp_require_auth_connections');
      localStorage.removeItem('tlp_auto_accept_connections');
      localStorage.removeItem('tlp_admin_approval_consent');
    } catch {
      // storage refused: the native disarm below still runs
    }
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
    try {
      const reply = await this.invoke('wake_send_magic_packet', { macs, ips });
      this.journal(
        `[MVHost] machine:wake → ${reply?.packets_sent} paquets magiques envoyés (${reply?.target_mac_count} MAC ciblées)`,
      );
    } catch (error) {
      this.journal(`[MVHost] machine:wake — envoi paquet magique échoué: ${error?.message ?? error}`);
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

  /** Stops everything: timers, technicians' windows, and the link. */
  disconnect() {
    clearInterval(this.pingInterval);
    clearInterval(this.surveillanceSignaling);
    clearTimeout(this.repriseExpulsion);
    this.pingInterval = null;
    this.surveillanceSignaling = null;
    this.repriseExpulsion = null;
    this.deconnecteDepuis = 0;
    this.signalingConnecte = false;
    this.endAllViewerSessions();
    this.hostIdRefused = false;
    const socket = this.socket;
    this.socket = null;
    if (socket) {
      this.journalSignal('arrêt de l’hôte');
      socket.disconnect();
    }
  }
}

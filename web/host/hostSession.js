// The host role of the session screen: builds the host engine for the guest identity, connects
// it, turns its callbacks into native commands and screen state, runs the per-capture polls while
// a technician receives the screen, plays the technicians' microphones, watches the session lock,
// pumps the chat outbox and keeps the security-code list. `useHostSession` mounts one per guest
// session; `stop` tears everything down. Runs on the page's script thread (plus the lock worker,
// which only ticks).

import { CLIP_PROBE_MS, clipIdentity, fileListIdentity, isClipboardFileSyncEnabled } from '../shared/clipboardSync.js';
import { ChatRelay } from './chatRelay.js';
import { runGdmSelfTest } from './gdmSelfTest.js';
import { HostControl, REPEAT_SPACING_MS } from './hostControl.js';
import { ADAPT_TICK_MS } from './qualityAdapt.js';
import { DisplaySelection, VIDEO_STATS_MS, VideoPath } from './videoPath.js';
import { Coalesced } from '../shared/coalesced.js';
import { errorText } from '../shared/errorText.js';
import { invokeUntilAnswered } from '../lib/untilAnswered.js';

export const CANVAS_WIDTH = 1280;
export const CANVAS_HEIGHT = 720;
export const CANVAS_FPS = 30;
export const STATE_POLL_MS = 400;
export const CHAT_PUMP_MS = 600;
export const SAFETY_POLL_MS = 500;
export const GDM_SELF_TEST_DELAY_MS = 6000;
/** How long the browser's capture started at a technician's request waits for its connection. */
export const PREPARED_CAPTURE_MS = 20000;

function ignore(promise) {
  Promise.resolve()
    .then(() => promise)
    .catch(() => {});
}

function storedSwitch(key) {
  try {
    return localStorage.getItem(key) === '1';
  } catch {
    return false;
  }
}

/**
 * A 30 frames/s stream of the canvas, its tracks hinted as detailed content and allowed to bring
 * no frame at all while the canvas stands still.
 *
 * That allowance (a frame rate of at least 0, at most 30) is what puts the browser's encoder in
 * its mode for screen content: it encodes as if frames came at 30/s, repeating the last one
 * itself while none comes. Without it the encoder estimates the rate from the frames it got, and
 * a still canvas, drawn again only now and then, brings that estimate down to a frame or two a
 * second: the encoder then drops any frame that follows the one before sooner than that rate
 * allows, and the first picture of a change after a pause was shown only with the next drawing.
 */
export function canvasStream(canvas) {
  const stream = canvas.captureStream(CANVAS_FPS);
  for (const track of stream.getVideoTracks()) {
    track.contentHint = 'detail';
    ignore(track.applyConstraints?.({ frameRate: { min: 0, max: CANVAS_FPS } }));
  }
  return stream;
}

/**
 * The 1280 × 720 canvas whose stream every peer sends; throws when it cannot be captured.
 *
 * The canvas is part of the page (a few pixels, all but transparent, under nothing the person
 * clicks): the browser hands the drawings of a canvas outside the page to its stream seconds
 * late, and the first picture of a session often came only after the viewer gave up and asked
 * again.
 */
export function makeCanvasVideo(doc = document) {
  const canvas = doc.createElement('canvas');
  canvas.width = CANVAS_WIDTH;
  canvas.height = CANVAS_HEIGHT;
  canvas.setAttribute('aria-hidden', 'true');
  canvas.style.cssText = 'position:fixed;left:0;top:0;width:4px;height:4px;opacity:0.01;pointer-events:none';
  doc.body?.appendChild(canvas);
  return { canvas, context: canvas.getContext('2d'), stream: canvasStream(canvas) };
}

// The chat window's showing waits on the browser on the program's thread that delivers the
// page's calls, which serves no other call meanwhile: at most one a second however fast a
// technician's lines come.
export const CHAT_SHOWING_SPACING_MS = 1000;

export class HostSession {
  /**
   * `guest`: { clientId, hostToken }; `setState(partial)`: the screen state sink; the rest are
   * the page's services, injected for tests: `invoke`, `createEngine(clientId, iceServers)`,
   * `fetchIceServers(hostToken)`, `lookupBranding(orgId)`, `makeVideo()`, `createWorker()`,
   * `signalingUrl`, `doc`, `win`, and `videoOptions` (the video path's browser services).
   * `audio`: the session's system-sound pipeline ({ start, stop } of `useHostAudio`, whose
   * packets go to the engine's `sendAudioPacket`).
   */
  constructor({
    guest,
    setState,
    audio,
    invoke,
    createEngine,
    fetchIceServers,
    lookupBranding,
    makeVideo,
    createWorker,
    signalingUrl,
    doc,
    win,
    videoOptions = {},
  }) {
    this.guest = guest;
    this.audio = audio;
    this.setStateSink = setState;
    this.invoke = invoke;
    this.createEngine = createEngine;
    this.fetchIceServers = fetchIceServers;
    this.lookupBranding = lookupBranding;
    this.makeVideo = makeVideo;
    this.createWorker = createWorker;
    this.signalingUrl = signalingUrl;
    this.doc = doc;
    this.win = win;
    this.videoOptions = videoOptions;

    this.mounted = false;
    this.selection = new DisplaySelection();
    this.videoPath = null;
    this.preparedCapture = null;
    this.selfTestTimer = null;
    this.engine = null;
    this.control = null;
    this.video = null;
    this.worker = null;
    this.captureRunning = false;
    this.captureTimers = [];
    this.pollsInFlight = new Set();
    this.lastBadge = null;
    this.lastInputSecure = null;
    this.lastTextFocus = null;
    this.locked = false;
    this.lockHoldsCaptureWindow = false;
    this.micElements = new Map();
    // The clipboard poll's memory, shared with the technicians' texts and applied receptions.
    this.lastClipText = '';
    this.lastClipSeq = null;
    this.lastImageIdentity = '';
    this.lastFilesIdentity = '';
    // A technician's clipboard text and the chat window's showing: one call in flight each, a
    // repeat meanwhile coalesced (the clipboard keeps the last text; the window shows once), at
    // most one start every REPEAT_SPACING_MS and CHAT_SHOWING_SPACING_MS. Chat lines go one call
    // at a time for each technician, spaced, a bounded number waiting.
    this.clipboardWrite = new Coalesced({ spacingMs: REPEAT_SPACING_MS });
    this.chatShowing = new Coalesced({ spacingMs: CHAT_SHOWING_SPACING_MS });
    this.chatRelay = new ChatRelay((viewerId, text) =>
      this.invoke('chat_relay_in', this.control.from(viewerId, { from: viewerId, text })),
    );
    this.overlayChanges = new Map(); // overlay name → { changes (Coalesced), shown: the last asked }
    this.safetyCodes = [];
    this.chatTimer = null;
    this.safetyTimer = null;
    this.onBeforeUnload = () => {
      invokeUntilAnswered(this.invoke, 'set_black_screen', { on: false }, { repeatable: true }).catch((error) =>
        console.warn('[HOST] set_black_screen(false) à la fermeture a échoué:', error),
      );
      this.engine?.disconnect();
    };
  }

  setState(partial) {
    if (this.mounted) this.setStateSink(partial);
  }

  journal(text) {
    ignore(this.invoke('log_frontend', { message: text }));
  }

  start() {
    this.mounted = true;
    this.startLockWorker();
    this.pushSafety();
    this.chatTimer = setInterval(() => this.pumpChatOutbox(), CHAT_PUMP_MS);
    this.safetyTimer = setInterval(() => this.drainDismissed(), SAFETY_POLL_MS);
    this.win?.addEventListener('beforeunload', this.onBeforeUnload);
    this.selfTestTimer = setTimeout(() => {
      this.selfTestTimer = null;
      runGdmSelfTest({ invoke: this.invoke, doc: this.doc, win: this.win });
    }, GDM_SELF_TEST_DELAY_MS);
    return this.init();
  }

  async init() {
    try {
      const { clientId, hostToken } = this.guest;
      const iceServers = await this.fetchIceServers(hostToken);
      if (!this.mounted) return;
      const engine = this.createEngine(clientId, iceServers);
      this.engine = engine;
      engine.setGuestMode(true);
      engine.setAutoAcceptProvider(() => storedSwitch('tlp_auto_accept_connections'));
      let autoLogin = null;
      try {
        autoLogin = await this.invoke('query_auto_login');
      } catch {
        autoLogin = null;
      }
      if (!this.mounted) return;
      engine.setAutoLoginProvider(() => autoLogin);
      this.attachVideo(engine);
      this.videoPath = new VideoPath({
        engine,
        invoke: this.invoke,
        video: this.video,
        selection: this.selection,
        restream: (video) => canvasStream(video.canvas),
        lockHoldsCaptureWindow: () => this.lockHoldsCaptureWindow,
        doc: this.doc,
        ...this.videoOptions,
      });
      this.control = new HostControl({ engine, invoke: this.invoke, selection: this.selection, video: this.videoPath });
      this.registerCallbacks(engine);
      await engine.connect(this.signalingUrl, hostToken, { staticToken: true });
      if (!this.mounted) return;
      this.setState({ isOnline: true });
      console.log('[HOST] Online and listening for connections (guest)');
    } catch (error) {
      console.error('[HOST] Initialization error:', error);
      this.journal(`[signal] initialisation de l’hôte en échec : ${errorText(error)}`);
    }
  }

  attachVideo(engine) {
    try {
      this.video = this.makeVideo();
      engine.setLocalVideoStream(this.video.stream);
      console.log('[HOST] Canvas video track ready (spike H.264)');
    } catch (error) {
      console.warn('[HOST] canvas.captureStream unavailable, JPEG only:', error);
    }
  }

  registerCallbacks(engine) {
    const control = this.control;
    engine.onIncomingRequest((request) => {
      if (!request.guest || request.brandingOrgId === undefined || request.brandingOrgId === null) return;
      Promise.resolve(this.lookupBranding(request.brandingOrgId)).then((branding) => {
        if (branding) this.setState({ guestBranding: branding });
      });
    });
    engine.onViewerAdmitted(({ toolsOnly }) => {
      if (!toolsOnly) this.prepareCapture();
    });
    engine.onStateChange(({ status }) => {
      if (status === 'connected') {
        console.log('[HOST] VIEWER connected, starting capture');
        this.setState({ viewerConnected: true });
        this.startCapture();
        return;
      }
      console.log('[HOST] VIEWER disconnected');
      // Nobody is left to see the person's screen: the black window must go, even when the
      // program cannot take the call at once.
      invokeUntilAnswered(this.invoke, 'set_black_screen', { on: false }, { repeatable: true })
        .then(() => this.videoPath?.overlayHidden('black-screen'))
        .catch((error) => console.warn('[HOST] set_black_screen(false) au départ du viewer a échoué:', error))
        .finally(() => this.engine?.sendToAll('black_screen', { on: false }));
      this.stopCapture();
    });
    engine.onHostIdRefusedChange((refused) => this.setState({ hostIdRefused: refused }));
    engine.onSignalingChange((online) => this.setState({ isOnline: online }));
    engine.onCaptureFpsCap((cap) => this.videoPath?.setFpsCap(cap));
    engine.onViewersChanged((count) => {
      this.setState({ viewerCount: count });
      if (count > 0) {
        ignore(this.invoke('warm_cpu_temp'));
        this.videoPath?.checkLiveness();
      } else {
        this.setState({ guestBranding: null });
        // The chat stays open for the person to read, below the main window's end of session.
        ignore(this.invoke('chat_keep_on_top', { onTop: false }));
      }
      this.recountPostures();
    });
    engine.onRemoteAudioStream((viewerId, stream) => this.remoteAudio(viewerId, stream));
    engine.setHidHandlers({
      ...control.hidHandlers(),
      view_only: () => this.recountPostures(),
      perm_level: () => this.recountPostures(),
      mic_state: () => this.recountPostures(),
      // Each call names the technician whose message it serves.
      clipboard: (viewerId, { text }) => {
        this.lastClipText = text;
        this.clipboardWrite.run(() => this.invoke('set_clipboard_text', control.from(viewerId, { text })).catch(() => {}));
      },
      chat: (viewerId, { text }) => {
        if (!this.mounted) return;
        // The page cannot tell when the person closes the chat window: native frames from its
        // first opening to the end of the capture.
        this.videoPath?.overlayShown('chat');
        this.chatShowing.run(() => this.invoke('open_chat_window', control.from(viewerId)).catch(() => {}));
        this.chatRelay.send(viewerId, text);
      },
    });
    engine.onClipApplied(({ kind, identity, seq }) => {
      this.lastClipSeq = seq;
      if (kind === 'image') this.lastImageIdentity = identity;
      else if (kind === 'files') this.lastFilesIdentity = identity;
    });
    engine.onSafetyCode((report) => this.reportSafetyCode(report));
    // Named for the technician whose message changed them (none once that technician left).
    engine.onWatermarkChanged((identity, viewerId) =>
      this.showOverlay('watermark', typeof identity === 'string' && identity.trim() !== '', () =>
        this.invoke('set_watermark', control.from(viewerId, { identity })),
      ),
    );
    engine.onAnnotationsChanged((items, viewerId) =>
      this.showOverlay('annotations', items.length > 0, () =>
        this.invoke('set_annotations', control.from(viewerId, {
          annotations: items.map(({ kind, points, color, expiresAt }) => ({ kind, points, color, expiresAt })),
        })),
      ),
    );
  }

  /**
   * Runs `change` of an overlay the browser's capture would show: path A draws native frames
   * from before it shows (`shown`) until after it is gone. One change of an overlay is in flight;
   * the newest asked meanwhile follows it, the ones between are moot.
   */
  showOverlay(name, shown, change) {
    if (shown) this.videoPath?.overlayShown(name);
    if (!this.overlayChanges.has(name)) this.overlayChanges.set(name, { changes: new Coalesced(), shown });
    const overlay = this.overlayChanges.get(name);
    overlay.shown = shown;
    overlay.changes.run(() =>
      Promise.resolve()
        .then(change)
        .then(
          () => {
            // Gone, unless a change asked since shows it again.
            if (!shown && !overlay.shown) this.videoPath?.overlayHidden(name);
          },
          () => {},
        ),
    );
  }

  recountPostures() {
    const engine = this.engine;
    if (!engine) return;
    this.setState({
      viewOnlyCount: engine.viewOnlyViewers().length,
      restrictedCount: engine.noFilesClipboardViewers().length,
      micCount: engine.micViewers().length,
    });
  }

  // ---- capture-bound work: from the first technician who receives the screen to the last ----

  /**
   * A technician who receives the screen was admitted: the browser's capture starts while its
   * connection is made (nothing goes to it before). Without a connection within
   * PREPARED_CAPTURE_MS it stops again.
   */
  prepareCapture() {
    if (this.captureRunning || !this.videoPath) return;
    clearTimeout(this.preparedCapture);
    this.preparedCapture = setTimeout(() => {
      this.preparedCapture = null;
      if (!this.captureRunning) this.videoPath?.stop();
    }, PREPARED_CAPTURE_MS);
    if (this.videoPath.running) return;
    this.engine?.firstPictureStep('capture started', 'at the request');
    this.videoPath.prepare();
  }

  startCapture() {
    clearTimeout(this.preparedCapture);
    this.preparedCapture = null;
    if (this.captureRunning) return;
    this.captureRunning = true;
    this.engine?.firstPictureStep('capture started');
    this.lastBadge = null;
    this.lastInputSecure = null;
    this.lastTextFocus = null;
    this.lastClipText = '';
    this.lastClipSeq = null;
    this.lastImageIdentity = '';
    this.lastFilesIdentity = '';
    this.audio.start();
    this.captureTimers = [
      setInterval(() => this.clipboardPoll(), CLIP_PROBE_MS),
      setInterval(() => this.once('focus', () => this.textFocusPoll()), STATE_POLL_MS),
      setInterval(() => this.once('secure', () => this.securePoll()), STATE_POLL_MS),
      setInterval(() => this.once('video-stats', () => this.videoPath?.statsTick()), VIDEO_STATS_MS),
      setInterval(() => this.engine?.runAdaptationTick(), ADAPT_TICK_MS),
    ];
    this.videoPath?.start();
  }

  /** Resolves once the audio pipeline has stopped, its last step. */
  async stopCapture() {
    for (const timer of this.captureTimers) clearInterval(timer);
    this.captureTimers = [];
    if (this.captureRunning) {
      ignore(this.invoke('stop_capture'));
      this.captureRunning = false;
    }
    this.videoPath?.stop();
    this.control?.stopLiveStats();
    this.removeMicElements();
    this.setState({ viewerConnected: false });
    await this.audio.stop();
  }

  /** Runs `poll` unless the previous run of the same poll is still waiting for its answers. */
  async once(name, poll) {
    if (this.pollsInFlight.has(name)) return;
    this.pollsInFlight.add(name);
    try {
      await poll();
    } finally {
      this.pollsInFlight.delete(name);
    }
  }

  async securePoll() {
    try {
      const [secureFrame, consent] = await Promise.all([
        this.invoke('is_secure_desktop_active'),
        this.invoke('is_uac_prompt_active'),
      ]);
      const badge = consent === true;
      if (this.captureRunning) this.videoPath?.setSecureCanvas(secureFrame === true);
      if (this.captureRunning && badge !== this.lastBadge) {
        this.lastBadge = badge;
        const sent = this.engine?.sendToAll('secure_active', { active: badge }) ?? false;
        this.journal(`[uac-poll] consent=${consent} secureFrame=${secureFrame} badge=${badge} sent=${sent}`);
      }
    } catch {
      // this part of the tick is skipped
    }
    try {
      const secure = await this.invoke('is_input_desktop_secure');
      if (this.captureRunning && secure !== this.lastInputSecure) {
        this.lastInputSecure = secure;
        const sent = this.engine?.sendToAll('input_secure', { active: secure }) ?? false;
        this.journal(`[input-desktop] secure=${secure} sent=${sent}`);
      }
    } catch {
      // this part of the tick is skipped
    }
  }

  /**
   * One clipboard probe: a new text goes to every technician at once; a new image or file set
   * (a sequence number not seen, an identity not seen) is streamed over their "clip" channels.
   * Ticks may overlap; every failure ends the tick silently.
   */
  async clipboardPoll() {
    let probe;
    try {
      probe = await this.invoke('clip_probe');
    } catch {
      return;
    }
    const engine = this.engine;
    if (!probe || !engine) return;
    if (this.lastClipSeq === null) this.lastClipSeq = probe.seq;
    if (probe.kind === 'text') {
      const text = probe.text ?? '';
      if (text !== '' && text !== this.lastClipText) {
        this.lastClipText = text;
        engine.sendToAll('clipboard', { text });
      }
      return;
    }
    if (engine.isClipApplying() || probe.seq === this.lastClipSeq) return;
    this.lastClipSeq = probe.seq;
    try {
      if (probe.kind === 'image') await this.sendClipboardImage(engine);
      else if (probe.kind === 'files') await this.sendClipboardFiles(engine);
    } catch {
      // a failed read ends the tick
    }
  }

  async sendClipboardImage(engine) {
    const png = await this.invoke('get_clipboard_image_png');
    if (!png) return;
    const identity = clipIdentity(png);
    if (identity === this.lastImageIdentity) return;
    this.lastImageIdentity = identity;
    engine.sendClipImage(png);
  }

  async sendClipboardFiles(engine) {
    if (!isClipboardFileSyncEnabled()) return;
    const paths = await this.invoke('get_clipboard_file_list');
    if (!Array.isArray(paths) || paths.length === 0) return;
    const identity = fileListIdentity(paths);
    if (identity === this.lastFilesIdentity) return;
    this.lastFilesIdentity = identity;
    engine.sendClipFiles(paths);
  }

  async textFocusPoll() {
    try {
      const focused = await this.invoke('is_text_input_focused');
      if (this.captureRunning && focused !== this.lastTextFocus) {
        this.lastTextFocus = focused;
        this.engine?.sendToAll('text_focus', { focused });
      }
    } catch {
      // skipped tick
    }
  }

  // ---- the technicians' microphones ----

  remoteAudio(viewerId, stream) {
    if (!stream) {
      this.micElements.get(viewerId)?.remove();
      this.micElements.delete(viewerId);
      this.journal(`[mic] viewer ${viewerId} parti → <audio> retiré`);
      return;
    }
    try {
      let element = this.micElements.get(viewerId);
      if (!element) {
        element = this.doc.createElement('audio');
        element.autoplay = true;
        element.style.display = 'none';
        this.doc.body.appendChild(element);
        this.micElements.set(viewerId, element);
      }
      element.srcObject = stream;
      const tracks = stream.getAudioTracks();
      this.journal(`[mic] piste audio viewer ${viewerId} reçue (${tracks.length} piste(s)) → HP du PC`);
      const play = (suffix) =>
        Promise.resolve()
          .then(() => element.play())
          .then(
            () => this.journal(`[mic] play() OK${suffix}`),
            (error) => this.journal(`[mic] play() refusé${suffix}: ${errorText(error)}`),
          );
      if (tracks[0]) tracks[0].addEventListener('unmute', () => play(' (unmute)'));
      play('');
    } catch (error) {
      this.journal(`[mic] attache échouée: ${errorText(error)}`);
    }
  }

  removeMicElements() {
    for (const element of this.micElements.values()) element.remove();
    this.micElements.clear();
  }

  // ---- session lock ----

  startLockWorker() {
    try {
      this.worker = this.createWorker();
      this.worker.onmessage = (event) => {
        if (event.data?.type === 'poll-tick') this.lockTick();
      };
    } catch (error) {
      this.journal(`[j6] poll worker init FAILED: ${errorText(error)}`);
      console.warn('[j6] poll worker non démarré:', error);
      this.worker = null;
    }
  }

  async lockTick() {
    let locked;
    try {
      locked = await this.invoke('is_session_locked');
    } catch {
      return;
    }
    if (locked === true) await this.lockStep('poll');
    else if (locked === false) await this.unlockStep('poll');
  }

  async lockStep(source) {
    if (this.locked) return;
    this.locked = true;
    const viewerActive = this.captureRunning;
    this.journal(`[j6] LOCK détecté via ${source} viewerActive=${viewerActive} t=${Date.now()}`);
    if (!viewerActive) {
      console.log('[HOST] lock sans viewer actif — no-op');
      return;
    }
    this.lockHoldsCaptureWindow = true;
    ignore(this.invoke('set_host_capture_window', { active: true }));
    let prelogin = false;
    try {
      prelogin = (await this.invoke('get_prelogin_state')) === true;
    } catch {
      prelogin = false;
    }
    this.engine?.sendToAll('session_locked', { preloginAvailable: prelogin });
  }

  async unlockStep(source) {
    if (!this.locked) return;
    this.locked = false;
    this.journal(`[j6] UNLOCK détecté via ${source} t=${Date.now()}`);
    this.lockHoldsCaptureWindow = false;
    // Without an engine (its start failed or is still under way) there is nothing to take back,
    // and the host is not online.
    const engine = this.engine;
    if (!engine) return;
    try {
      await engine.reclaimRegistration(this.signalingUrl, () => this.guest.hostToken);
      this.journal(`[j6] reclaim émis (via ${source}) t=${Date.now()}`);
      if (this.mounted) {
        this.setState({ isOnline: true });
        console.log('[HOST] ID machine réclamé après déverrouillage');
      }
    } catch (error) {
      console.warn('[HOST] reclaim signaling au déverrouillage échoué:', error);
    }
  }

  // ---- chat and security codes ----

  async pumpChatOutbox() {
    const engine = this.engine;
    if (!engine) return;
    let texts;
    try {
      texts = await this.invoke('chat_drain_outbox');
    } catch {
      return;
    }
    if (!Array.isArray(texts)) return;
    for (const text of texts) engine.sendToAll('chat', { text });
  }

  reportSafetyCode({ viewerId, code, requesterEmail }) {
    if (!this.mounted) return;
    const list = this.safetyCodes.filter((entry) => entry.viewerId !== viewerId);
    if (code !== null && code !== undefined) {
      const entry = { viewerId, code };
      if (requesterEmail !== undefined && requesterEmail !== null) entry.requesterEmail = requesterEmail;
      list.push(entry);
    }
    this.setSafetyCodes(list);
  }

  dismissSafetyCode(viewerId) {
    this.setSafetyCodes(this.safetyCodes.filter((entry) => entry.viewerId !== viewerId));
  }

  setSafetyCodes(list) {
    this.safetyCodes = list;
    this.setState({ hostSafetyCodes: list });
    this.pushSafety();
  }

  pushSafety() {
    ignore(this.invoke('safety_push', { payload: JSON.stringify(this.safetyCodes) }));
    if (this.safetyCodes.length > 0) {
      this.videoPath?.overlayShown('safety');
      this.invoke('open_safety_window').catch((error) => console.warn('[HOST] open_safety_window a échoué:', error));
    } else {
      this.showOverlay('safety', false, () => this.invoke('close_safety_window'));
    }
  }

  async drainDismissed() {
    let ids;
    try {
      ids = await this.invoke('safety_drain_dismissed');
    } catch {
      return;
    }
    if (!Array.isArray(ids) || ids.length === 0) return;
    const dismissed = new Set(ids);
    const list = this.safetyCodes.filter((entry) => !dismissed.has(entry.viewerId));
    if (list.length !== this.safetyCodes.length) this.setSafetyCodes(list);
  }

  endAllViewerSessions() {
    return this.engine?.endAllViewerSessions();
  }

  // ---- teardown ----

  /** Resolves once the audio pipeline has stopped. */
  async stop() {
    this.mounted = false;
    this.control?.dispose();
    this.clipboardWrite.cancel();
    this.chatShowing.cancel();
    this.chatRelay.dispose();
    this.worker?.terminate();
    this.worker = null;
    this.win?.removeEventListener('beforeunload', this.onBeforeUnload);
    clearInterval(this.chatTimer);
    clearInterval(this.safetyTimer);
    clearTimeout(this.selfTestTimer);
    this.selfTestTimer = null;
    clearTimeout(this.preparedCapture);
    this.preparedCapture = null;
    invokeUntilAnswered(this.invoke, 'set_black_screen', { on: false }, { repeatable: true }).catch((error) =>
      console.warn('[HOST] set_black_screen(false) au démontage a échoué:', error),
    );
    const audioStopped = this.stopCapture();
    ignore(this.invoke('chat_keep_on_top', { onTop: false }));
    this.engine?.disconnect();
    this.engine = null;
    this.removeMicElements();
    if (this.safetyCodes.length > 0) {
      this.safetyCodes = [];
      this.pushSafety();
    }
    await audioStopped;
  }
}

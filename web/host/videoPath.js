// The screen video of the host role: fills the canvas whose stream every technician receives,
// either from the browser's own screen capture (path A: getDisplayMedia, taken only when the
// capture permission is granted without a prompt) or from native JPEG frames (path B, paced at
// 20 frames/s or the adaptation's cap), copies every fourth path B frame to the technicians'
// "video" channels, tells them the screen size, re-acquires a dead path A track, and logs the
// 10 s video statistics.
//
// Built by the host session with its engine, canvas and display selection; runs on the page's
// script thread. `start` and `stop` follow the capture (first technician with video, last one
// gone); every timer here is cleared by `stop`.

import { errorText } from '../shared/errorText.js';

export const NATIVE_FPS = 20;
export const PATH_A_FPS = 30;
export const JPEG_QUALITY = 90;
export const JPEG_SCALE = 1;
export const VIDEO_CHANNEL_PERIOD = 4;
export const GDM_WAIT_MS = 15000;
export const MAX_DRAWN_WIDTH = 4096;
export const MOUSE_POLL_MS = 33;
// How early an animation frame may come and still take the drawing due (frame times jitter by a
// few milliseconds around the display's period).
const DRAW_SLACK_MS = 4;
// The browser's encoder for screen content drops a frame that follows the last one it encoded by
// less than 85 % of the stream's period: path A's drawings and path B's requests never follow the
// one before sooner than this share of their period, not even to catch up with their grid.
const MIN_DRAW_GAP_SHARE = 0.9;
// Path A's still redraw comes at no particular time, and the frame times the encoder sees stray
// from our drawing times by several milliseconds: a change drawn one period after a still redraw
// was often dropped, and then showed only with the next still redraw. A drawing after a still
// redraw waits this share of a period.
const AFTER_STILL_GAP_SHARE = 1.25;
export const VIDEO_STATS_MS = 10000;
// While the screen stands still, the kept picture (path B) or the browser's last frame (path A)
// is drawn again this often: the canvas stream then still brings a frame now and then, for a
// technician who joins or lost one.
export const STILL_REDRAW_MS = 500;
export const REACQUIRE_DELAYS_MS = [500, 1000, 2000, 4000, 8000];

const kCursor = [[0, 0], [0, 16], [4, 12], [7, 19], [10, 18], [7, 11], [12, 11]];

function ignore(promise) {
  Promise.resolve()
    .then(() => promise)
    .catch(() => {});
}

function stopTracks(stream) {
  for (const track of stream?.getTracks?.() ?? []) {
    try {
      track.stop();
    } catch {
      // already ended
    }
  }
}

function periodMs(limit, cap) {
  return Math.round(1000 / (cap > 0 ? Math.min(limit, cap) : limit));
}

/** The display a technician chose: its id (sent with every native frame request) and record. */
export class DisplaySelection {
  constructor() {
    this.reset();
  }

  reset() {
    this.id = 0;
    this.display = null;
  }
}

/** The path A pointer: an arrow filled white, outlined black, with its tip at (x, y). */
export function drawCursor(context, x, y) {
  context.beginPath();
  kCursor.forEach(([dx, dy], i) => (i === 0 ? context.moveTo(x + dx, y + dy) : context.lineTo(x + dx, y + dy)));
  context.closePath();
  context.fillStyle = '#ffffff';
  context.fill();
  context.lineWidth = 1.5;
  context.lineJoin = 'round';
  context.strokeStyle = '#000000';
  context.stroke();
}

/**
 * The pixels of the frame `element` shows, copied into `into` when it has the frame's size (else
 * into a new array); null when the browser cannot hand them out.
 */
export async function readVideoFrame(element, into) {
  if (typeof VideoFrame !== 'function') return null;
  const frame = new VideoFrame(element);
  try {
    const size = frame.allocationSize();
    const bytes = into?.byteLength === size ? into : new Uint8Array(size);
    await frame.copyTo(bytes);
    return bytes;
  } finally {
    frame.close();
  }
}

/** Decodes a JPEG into something drawable (an ImageBitmap in the browser). */
export function decodeJpeg(bytes) {
  return createImageBitmap(new Blob([bytes], { type: 'image/jpeg' }));
}

/**
 * Tries a dead getDisplayMedia track again after 500, 1000, 2000, 4000 and 8000 ms; after the
 * fifth failure the video path falls back to native frames.
 */
export class Reacquirer {
  constructor(path) {
    this.path = path;
    this.running = false;
    this.attempt = 0;
    this.reason = '';
    this.timer = null;
    this.token = 0;
  }

  log(text) {
    console.log(text);
    this.path.journal(`[cap1] ${text}`);
  }

  start(reason) {
    if (this.running) return;
    this.running = true;
    this.attempt = 0;
    this.reason = reason;
    this.schedule();
  }

  schedule() {
    const token = this.token;
    this.timer = setTimeout(() => this.tryOnce(token), REACQUIRE_DELAYS_MS[this.attempt]);
  }

  /** A viewer arrives while path A runs: a track already dead is re-acquired at once. */
  ensureLive(track, reason) {
    if (this.running || track?.readyState === 'live') return;
    this.log(`[HOST] capture getDisplayMedia morte à l'arrivée d'un viewer (readyState=${track ? track.readyState : 'absente'})`);
    this.start(reason);
  }

  cancel() {
    this.token += 1;
    this.running = false;
    clearTimeout(this.timer);
    this.timer = null;
  }

  async tryOnce(token) {
    const path = this.path;
    if (token !== this.token) return;
    if (!path.running || !path.pathA) {
      this.running = false;
      return;
    }
    this.attempt += 1;
    const n = this.attempt;
    this.log(`[HOST] ré-acquisition getDisplayMedia — essai ${n}/5 (${this.reason})`);
    try {
      ignore(path.invoke('set_host_capture_window', { active: true }));
      await path.acquire();
      if (token !== this.token) return;
      path.screenSizeSent = false;
      await path.followSelectionAfterReacquisition((text) => this.log(text));
      if (token !== this.token) return;
      this.running = false;
      let count = 0;
      try {
        count = await path.republish();
      } catch (error) {
        this.log(`[HOST] republication de la piste vidéo échouée : ${errorText(error)}`);
      }
      this.log(`[HOST] capture ré-acquise après changement d'écrans (essai ${n}/5, piste republiée sur ${count} viewer(s))`);
    } catch (error) {
      if (token !== this.token) return;
      const failure = `${error?.name ?? 'Error'}: ${errorText(error)}`;
      this.log(`[HOST] ré-acquisition getDisplayMedia — essai ${n}/5 échoué : ${failure}`);
      if (n < REACQUIRE_DELAYS_MS.length) {
        this.schedule();
        return;
      }
      this.running = false;
      this.log(`[HOST] ré-acquisition abandonnée après 5 essais (${failure}) → repli sur les trames natives`);
      path.giveUpPathA();
    }
  }
}

export class VideoPath {
  /**
   * `engine`: the host engine; `invoke`: the native commands; `video`: { canvas, context, stream }
   * (the session's canvas, or null); `selection`: the DisplaySelection shared with the control
   * channel; `restream(video)`: a new canvas stream for a dead track; `lockHoldsCaptureWindow()`;
   * for tests: `mediaDevices`, `doc`, `now`, `scheduleFrame(fn)`, `decode(bytes)`,
   * `readFrame(element, into)`.
   */
  constructor({
    engine,
    invoke,
    video,
    selection,
    restream,
    lockHoldsCaptureWindow = () => false,
    mediaDevices = globalThis.navigator?.mediaDevices,
    doc = globalThis.document,
    now = () => performance.now(),
    scheduleFrame = defaultScheduleFrame,
    decode = decodeJpeg,
    readFrame = readVideoFrame,
  }) {
    this.engine = engine;
    this.invoke = invoke;
    this.video = video;
    this.selection = selection;
    this.restream = restream;
    this.lockHoldsCaptureWindow = lockHoldsCaptureWindow;
    this.mediaDevices = mediaDevices;
    this.doc = doc;
    this.now = now;
    this.scheduleFrame = scheduleFrame;
    this.decode = decode;
    this.readFrame = readFrame;

    this.running = false;
    this.generation = 0;
    this.pathA = false;
    this.pathAGeneration = 0;
    this.nativeDisplayId = null;
    this.secureCanvas = false;
    this.screenSizeSent = false;
    this.frameCounter = 0;
    this.fpsCap = 0;
    this.mouse = [0, 0];
    this.mouseInFlight = false;
    this.mouseTimer = null;
    this.pathAInFlight = false;
    this.pathBTimer = null;
    this.stream = null;
    this.track = null;
    this.videoElement = null;
    // Whether the video element tells when it presents a frame (while the page is visible),
    // whether it presented a frame that differs from the one before since path A last drew it,
    // its count of frames at that drawing, and what that drawing was (size and cursor; null
    // after a JPEG).
    this.framesWatched = false;
    this.videoFrameFresh = false;
    // The pixels of the last frame the element presented and a spare array for the next, and
    // whether a comparison of the two runs or another frame was presented meanwhile.
    this.shownPixels = null;
    this.sparePixels = null;
    this.comparing = false;
    this.comparePending = false;
    this.drawnFrameCount = null;
    this.elementDrawn = null;
    // Whether path A's last drawing was a still redraw.
    this.stillRedrawn = false;
    this.drawSequence = 0;
    this.drawnSequence = 0;
    this.captureMsSum = 0;
    this.captureCount = 0;
    this.lastJpegLength = 0;
    // The JPEG the canvas shows (null when it shows something else), its decoded bitmap, and
    // when the canvas was last drawn from it.
    this.lastJpeg = null;
    this.lastImage = null;
    this.lastDrawnAt = 0;
    this.pictureEpoch = 0;
    // Our windows on the screen that the browser's capture cannot leave out (the black screen,
    // the watermark, strokes, the chat and security-code windows): while any shows, and until
    // the browser has captured a frame after the last went, path A draws native frames, which
    // leave them out.
    this.overlays = new Set();
    this.overlaysGoneAt = null;
    this.reacquirer = new Reacquirer(this);
  }

  /** One of our windows that path A would show is about to appear (call before asking for it). */
  overlayShown(name) {
    this.overlays.add(name);
  }

  /** That window is gone: path A shows its own capture again from a frame it captured after now. */
  overlayHidden(name) {
    if (!this.overlays.delete(name) || this.overlays.size > 0) return;
    this.overlaysGoneAt = this.now();
    this.awaitFreshFrame();
  }

  /** Waits (on the current video element) for path A's first frame captured after the last overlay went. */
  awaitFreshFrame() {
    const goneAt = this.overlaysGoneAt;
    const element = this.videoElement;
    if (goneAt === null) return;
    if (!this.pathA || typeof element?.requestVideoFrameCallback !== 'function') {
      this.overlaysGoneAt = null;
      return;
    }
    let presented = 0;
    const wait = (_, metadata) => {
      if (this.overlaysGoneAt !== goneAt || this.videoElement !== element) return;
      presented += 1;
      // Without a capture time, the third frame presented since is taken as captured after.
      const fresh = metadata?.captureTime !== undefined ? metadata.captureTime >= goneAt : presented >= 3;
      if (fresh) this.overlaysGoneAt = null;
      else element.requestVideoFrameCallback(wait);
    };
    element.requestVideoFrameCallback(wait);
  }

  journal(text) {
    ignore(this.invoke('log_frontend', { message: text }));
  }

  jalon(text) {
    this.journal(`[jalon1] ${text}`);
  }

  // ---- start and stop ----

  async start() {
    if (this.running) return;
    this.running = true;
    this.generation += 1;
    const generation = this.generation;
    this.frameCounter = 0;
    this.screenSizeSent = false;
    this.forgetPicture();
    this.reacquirer.cancel();
    const taken = await this.tryPathA();
    if (!taken && this.running && generation === this.generation) this.startPathB();
  }

  stop() {
    this.reacquirer.cancel();
    if (this.pathA || this.stream) this.stopPathA();
    this.running = false;
    this.generation += 1;
    clearTimeout(this.pathBTimer);
    this.pathBTimer = null;
    this.selection.reset();
    this.nativeDisplayId = null;
    this.secureCanvas = false;
    this.fpsCap = 0;
    this.screenSizeSent = false;
    this.overlaysGoneAt = null;
    this.overlays.delete('chat');
    this.forgetPicture();
  }

  setFpsCap(cap) {
    this.fpsCap = cap;
  }

  setSecureCanvas(on) {
    this.secureCanvas = on === true;
  }

  /** The technicians' count became non-zero: a dead path A track is re-acquired. */
  checkLiveness() {
    if (this.running && this.pathA) this.reacquirer.ensureLive(this.track, 'nouvelle session sur capture morte');
  }

  // ---- drawing ----

  /**
   * True when `jpeg` is the picture the canvas shows already (the capture answers its kept frame
   * again while the screen does not change): it is not decoded again, and drawn again from the
   * kept bitmap only once it has stood still STILL_REDRAW_MS.
   */
  showsAlready(jpeg) {
    if (!sameBytes(jpeg, this.lastJpeg)) return false;
    if (this.lastImage && this.now() - this.lastDrawnAt >= STILL_REDRAW_MS) this.paint(this.lastImage);
    return true;
  }

  /**
   * The canvas stream takes the drawing that follows. Its own requests come at its 30 frames/s,
   * on a clock of their own: a drawing between two of them (two drawings in one of its periods,
   * or a picture drawn soon after a still one) would otherwise reach the technicians only with
   * the next drawing. The drawings themselves keep to the stream's rate.
   */
  requestCapture() {
    for (const track of this.video.stream?.getVideoTracks?.() ?? []) track.requestFrame?.();
  }

  paint(image) {
    const canvas = this.video.canvas;
    if (canvas.width !== image.width || canvas.height !== image.height) {
      canvas.width = image.width;
      canvas.height = image.height;
    }
    this.requestCapture();
    this.video.context.drawImage(image, 0, 0);
    this.lastDrawnAt = this.now();
    this.elementDrawn = null;
  }

  /** The canvas shows something else than the last JPEG from now on. */
  forgetPicture() {
    this.pictureEpoch += 1;
    this.lastJpeg = null;
    this.lastImage?.close?.();
    this.lastImage = null;
  }

  async drawJpeg(bytes) {
    const canvas = this.video?.canvas;
    if (!canvas) return;
    this.lastJpeg = bytes;
    const epoch = this.pictureEpoch;
    const sequence = ++this.drawSequence;
    let image;
    try {
      image = await this.decode(bytes);
    } catch {
      return;
    }
    // A slower decode of an older frame never paints over a newer one, nor over what the canvas
    // showed since; a decode slower than the requests still paints each picture in turn.
    if (sequence < this.drawnSequence || epoch !== this.pictureEpoch) {
      image.close?.();
      return;
    }
    this.drawnSequence = sequence;
    this.paint(image);
    this.lastImage?.close?.();
    // Kept for drawing again only while it is the picture the replies are compared with.
    this.lastImage = this.lastJpeg === bytes ? image : null;
    if (!this.lastImage) image.close?.();
  }

  sendScreenSize(width, height, line) {
    if (this.screenSizeSent) return;
    if (this.engine.sendToAll('screen_info', { width, height })) {
      this.screenSizeSent = true;
      console.log(line, width, height);
    }
  }

  // ---- path B: native frames ----

  startPathB() {
    console.log('[HOST] repli sur les trames JPEG natives (voie B)');
    this.pathBLoop(this.generation);
  }

  /**
   * One native frame request; the next keeps to the rate's grid (`dueAt`, when this one was due),
   * so a timer that fires late does not lower the rate, but never comes sooner than
   * MIN_DRAW_GAP_SHARE of a period after this one; a loop more than a period behind starts its
   * grid again.
   */
  async pathBLoop(generation, dueAt = null) {
    if (!this.running || generation !== this.generation) return;
    const start = this.now();
    let reply = null;
    try {
      reply = await this.invoke('capture_frame_jpeg_bin', {
        displayId: this.selection.id,
        quality: JPEG_QUALITY,
        scale: JPEG_SCALE,
      });
    } catch (error) {
      if (!errorText(error).includes('no_new_frame')) console.warn('[HOST] capture_frame_jpeg error:', error);
    }
    const elapsed = this.now() - start;
    this.captureMsSum += elapsed;
    this.captureCount += 1;
    if (!this.running || generation !== this.generation) return;
    if (reply && reply.byteLength > 8) this.takeNativeFrame(reply);
    const period = periodMs(NATIVE_FPS, this.fpsCap);
    const due = dueAt === null || start - dueAt >= period ? start : dueAt;
    const next = Math.max(due + period, start + period * MIN_DRAW_GAP_SHARE);
    this.pathBTimer = setTimeout(() => this.pathBLoop(generation, next), Math.max(0, next - this.now()));
  }

  takeNativeFrame(reply) {
    const header = new DataView(reply, 0, 8);
    const width = header.getUint32(0, true);
    const height = header.getUint32(4, true);
    const jpeg = new Uint8Array(reply, 8);
    this.lastJpegLength = jpeg.byteLength;
    if (this.frameCounter % VIDEO_CHANNEL_PERIOD === 0) this.engine.sendVideoChunk(jpeg, width, height);
    this.frameCounter += 1;
    this.sendScreenSize(width, height, '[HOST] screen_info envoyé:');
    if (!this.showsAlready(jpeg)) this.drawJpeg(jpeg);
  }

  // ---- path A: the browser's own screen capture ----

  async tryPathA() {
    if (!this.video?.canvas) {
      this.jalon('canvas absent → repli');
      return false;
    }
    let status = null;
    try {
      status = await this.invoke('gdm_auto_grant_available');
    } catch {
      status = null;
    }
    if (!status || typeof status !== 'object') {
      this.jalon('auto-accord fake-ui inconnu (commande gdm_auto_grant_available indisponible) → voie B directe, aucun sélecteur');
      return false;
    }
    if (status.available !== true) {
      this.jalon(`fake-ui NON garanti pour ${status.exe} (${status.reason}) → voie B directe, aucun sélecteur`);
      return false;
    }
    this.jalon(`fake-ui garanti pour ${status.exe} (${status.reason}) → voie A`);
    if (!this.running) return false;
    try {
      ignore(this.invoke('set_host_capture_window', { active: true }));
      this.jalon('fenêtre off-screen, appel getDisplayMedia…');
      if (typeof this.mediaDevices?.getDisplayMedia !== 'function') {
        this.jalon('getDisplayMedia INDISPONIBLE → repli');
        ignore(this.invoke('set_host_capture_window', { active: false }));
        return false;
      }
      await this.acquire();
      this.jalon('getDisplayMedia OK');
      this.pathA = true;
      this.mouse = [0, 0];
      this.startMousePoll();
      this.startDrawLoop();
      console.log('[HOST] capture getDisplayMedia active (voie A)');
      this.jalon('chemin ACTIF = getDisplayMedia (voie A)');
      return true;
    } catch (error) {
      console.warn('[HOST] getDisplayMedia indisponible, repli JPEG:', error);
      this.jalon(`getDisplayMedia ÉCHEC name=${error?.name} msg=${error?.message ?? errorText(error)} → repli JPEG`);
      this.pathA = false;
      stopTracks(this.stream);
      this.stream = null;
      this.track = null;
      ignore(this.invoke('set_host_capture_window', { active: false }));
      return false;
    }
  }

  /** A new getDisplayMedia stream in a fresh video element, or a thrown failure. */
  async acquire() {
    let timedOut = false;
    let timer;
    const request = Promise.resolve().then(() =>
      this.mediaDevices.getDisplayMedia({ video: { frameRate: PATH_A_FPS }, audio: false }),
    );
    request.then(
      (late) => {
        if (timedOut) stopTracks(late);
      },
      () => {},
    );
    const timeout = new Promise((_, reject) => {
      timer = setTimeout(() => {
        timedOut = true;
        reject(new Error('__gdm_timeout__'));
      }, GDM_WAIT_MS);
    });
    let stream;
    try {
      stream = await Promise.race([request, timeout]);
    } finally {
      clearTimeout(timer);
    }
    const track = stream.getVideoTracks()[0];
    if (!track || track.readyState !== 'live') {
      stopTracks(stream);
      throw new Error(`piste neuve inutilisable (readyState=${track ? track.readyState : 'absente'})`);
    }
    if (!this.running) {
      stopTracks(stream);
      throw new Error('session terminée pendant l’acquisition');
    }
    const element = this.doc.createElement('video');
    element.muted = true;
    element.autoplay = true;
    element.playsInline = true;
    element.srcObject = stream;
    stopTracks(this.stream);
    this.videoElement = element;
    this.stream = stream;
    this.track = track;
    ignore(element.play?.());
    this.watchFrames(element);
    this.awaitFreshFrame();
    track.addEventListener('ended', () => {
      if (this.track !== track) return;
      console.warn('[HOST] piste getDisplayMedia terminée');
      this.journal('[cap1] piste getDisplayMedia terminée');
      this.reacquirer.start('piste getDisplayMedia terminée');
    });
  }

  /** Notes each frame `element` presents while it is path A's element. */
  watchFrames(element) {
    this.framesWatched = typeof element.requestVideoFrameCallback === 'function';
    this.videoFrameFresh = true;
    this.drawnFrameCount = null;
    this.elementDrawn = null;
    this.shownPixels = null;
    this.sparePixels = null;
    if (!this.framesWatched) return;
    const presented = () => {
      if (this.videoElement !== element) return;
      this.comparePresented(element);
      element.requestVideoFrameCallback(presented);
    };
    element.requestVideoFrameCallback(presented);
  }

  /**
   * The browser's capture presents frames at its rate whether the screen changed or not, and
   * drawing one into the canvas costs far more than comparing its pixels with the frame before:
   * only a frame that differs (or whose pixels cannot be read) is new. One comparison runs at a
   * time; a frame presented meanwhile is compared once it ended, so the last frame is always
   * compared.
   */
  comparePresented(element) {
    if (this.comparing) {
      this.comparePending = true;
      return;
    }
    this.comparing = true;
    Promise.resolve()
      .then(() => this.readFrame(element, this.sparePixels))
      .catch(() => null)
      .then((pixels) => {
        this.comparing = false;
        if (this.videoElement === element) {
          if (!pixels || !this.shownPixels || !sameBytes(pixels, this.shownPixels)) this.videoFrameFresh = true;
          this.sparePixels = this.shownPixels;
          this.shownPixels = pixels;
        }
        if (this.comparePending && this.videoElement) {
          this.comparePending = false;
          this.comparePresented(this.videoElement);
        }
      });
  }

  startMousePoll() {
    clearInterval(this.mouseTimer);
    this.mouseTimer = setInterval(() => {
      if (this.mouseInFlight) return;
      this.mouseInFlight = true;
      Promise.resolve()
        .then(() => this.invoke('get_mouse_position'))
        .then(
          (position) => {
            if (Array.isArray(position) && position.length === 2) this.mouse = position;
          },
          () => {},
        )
        .finally(() => {
          this.mouseInFlight = false;
        });
    }, MOUSE_POLL_MS);
  }

  startDrawLoop() {
    this.pathAGeneration += 1;
    const generation = this.pathAGeneration;
    // When the next drawing falls due. Frames keep to the rate's grid: a drawing is taken on the
    // animation frame that reaches its time (within DRAW_SLACK_MS, the jitter of frame times), and
    // the one after falls due a period after it was due, not after it was drawn; a loop that fell
    // more than a period behind starts its grid again. A drawing with nothing new to show stays
    // due, and the first animation frame that has something takes it. A drawing taken late does
    // not bring the next one closer than MIN_DRAW_GAP_SHARE of a period (AFTER_STILL_GAP_SHARE
    // after a still redraw).
    let dueAt = null;
    let drawnAt = null;
    const tick = () => {
      if (!this.pathA || generation !== this.pathAGeneration) return;
      const t = this.now();
      const period = periodMs(PATH_A_FPS, this.fpsCap);
      const gap = period * (this.stillRedrawn ? AFTER_STILL_GAP_SHARE : MIN_DRAW_GAP_SHARE);
      const due = dueAt === null || (t >= dueAt - DRAW_SLACK_MS && t - drawnAt >= gap);
      if (due && this.drawPathAFrame()) {
        dueAt = dueAt === null || t - dueAt >= period ? t + period : dueAt + period;
        drawnAt = t;
      }
      this.scheduleFrame(tick);
    };
    this.scheduleFrame(tick);
  }

  /** Native frames of this display stand in for the browser's capture; null when none. */
  nativeSource() {
    const ours = this.overlays.size > 0 || this.overlaysGoneAt !== null;
    return this.secureCanvas || ours ? this.selection.id : this.nativeDisplayId;
  }

  /**
   * Whether path A's element has a frame it did not draw yet: its frame callbacks tell while the
   * page is visible; a hidden page gets none (as it gets no animation frames), and its count of
   * frames tells instead (`frameCount`, undefined when it keeps none: then every frame is new).
   */
  newVideoFrame(frameCount) {
    if (this.framesWatched && !this.doc?.hidden) return this.videoFrameFresh;
    return frameCount === undefined || frameCount !== this.drawnFrameCount;
  }

  /**
   * One drawing of path A; false when there was nothing new to draw (the browser's capture
   * presented no frame and the cursor stayed since the last drawing, less than STILL_REDRAW_MS ago).
   */
  drawPathAFrame() {
    const source = this.nativeSource();
    if (source !== null && source !== undefined) {
      this.stillRedrawn = false;
      if (this.pathAInFlight) return true;
      this.pathAInFlight = true;
      Promise.resolve()
        .then(() => this.invoke('capture_frame_jpeg_bin', { displayId: source, quality: JPEG_QUALITY, scale: JPEG_SCALE }))
        .then(
          (reply) => {
            if (!this.pathA || this.nativeSource() !== source || !(reply?.byteLength > 8)) return;
            const jpeg = new Uint8Array(reply, 8);
            if (!this.showsAlready(jpeg)) this.drawJpeg(jpeg);
          },
          () => {},
        )
        .finally(() => {
          this.pathAInFlight = false;
        });
      return true;
    }
    const element = this.videoElement;
    const canvas = this.video?.canvas;
    if (!element || !canvas || element.readyState < 2) return true;
    const w = element.videoWidth;
    const h = element.videoHeight;
    if (!w || !h) return true;
    const q = w > MAX_DRAWN_WIDTH ? MAX_DRAWN_WIDTH / w : 1;
    const width = Math.round(w * q);
    const height = Math.round(h * q);
    const origin = this.selection.display ?? { x: 0, y: 0 };
    const cursorX = (this.mouse[0] - origin.x) * q;
    const cursorY = (this.mouse[1] - origin.y) * q;
    const drawing = `${width}x${height} ${cursorX},${cursorY}`;
    const frameCount = element.getVideoPlaybackQuality?.().totalVideoFrames;
    const fresh = this.newVideoFrame(frameCount) || drawing !== this.elementDrawn;
    if (!fresh && this.now() - this.lastDrawnAt < STILL_REDRAW_MS) return false;
    if (canvas.width !== width || canvas.height !== height) {
      canvas.width = width;
      canvas.height = height;
    }
    const context = this.video.context;
    this.requestCapture();
    context.drawImage(element, 0, 0, width, height);
    if (this.lastJpeg) this.forgetPicture();
    drawCursor(context, cursorX, cursorY);
    this.stillRedrawn = !fresh;
    this.videoFrameFresh = false;
    this.drawnFrameCount = frameCount;
    this.elementDrawn = drawing;
    this.lastDrawnAt = this.now();
    this.sendScreenSize(w, h, '[HOST] screen_info (gdm) envoyé:');
    return true;
  }

  /** Stops the browser's capture (also when it failed to start); the window goes back unless the lock holds it. */
  stopPathA() {
    this.pathA = false;
    this.pathAGeneration += 1;
    clearInterval(this.mouseTimer);
    this.mouseTimer = null;
    stopTracks(this.stream);
    this.stream = null;
    this.track = null;
    if (this.videoElement) this.videoElement.srcObject = null;
    this.videoElement = null;
    this.shownPixels = null;
    this.sparePixels = null;
    if (!this.lockHoldsCaptureWindow()) ignore(this.invoke('set_host_capture_window', { active: false }));
  }

  /** Re-acquisition gave up: native frames from now on, for this capture. */
  giveUpPathA() {
    this.stopPathA();
    this.nativeDisplayId = null;
    this.screenSizeSent = false;
    if (this.running) this.startPathB();
  }

  // ---- displays ----

  /** A technician chose `display` (from the listing); path A follows it, path B reads the selection. */
  displaySelected(display) {
    this.screenSizeSent = false;
    if (!this.pathA) return;
    this.switchPathA(display);
    if (display.x !== 0 || display.y !== 0) {
      if (this.engine.sendToAll('screen_info', { width: display.width, height: display.height })) this.screenSizeSent = true;
    }
  }

  switchPathA(display) {
    if (!this.pathA) {
      this.journal('[jalon1.5] switch ignoré : voie A inactive, la boucle native suit déjà l’écran sélectionné');
      return;
    }
    this.screenSizeSent = false;
    if (display.x === 0 && display.y === 0) {
      this.nativeDisplayId = null;
      this.journal(`[jalon1.5] switch → écran primaire ${display.id} (capture native gdm, VP9 plein)`);
    } else {
      this.nativeDisplayId = display.id;
      this.journal(`[jalon1.5] switch → écran ${display.id} (${display.name}) capturé en natif`);
    }
  }

  clearScreenSizeSent() {
    this.screenSizeSent = false;
  }

  /** After a re-acquisition: the chosen display again, or the main one when it is gone. */
  async followSelectionAfterReacquisition(log) {
    const chosen = this.selection.display;
    if (!chosen) return;
    let list;
    try {
      list = await this.invoke('list_displays');
    } catch (error) {
      log(`[HOST] list_displays après ré-acquisition : ${errorText(error)}`);
      return;
    }
    const display = Array.isArray(list) ? list.find((d) => d?.id === chosen.id) : undefined;
    if (display) {
      this.selection.display = display;
      this.switchPathA(display);
      if ((display.x !== 0 || display.y !== 0) && this.engine.sendToAll('screen_info', { width: display.width, height: display.height })) {
        this.screenSizeSent = true;
      }
      return;
    }
    log(`[HOST] écran ${chosen.id} disparu → retour à l'écran principal`);
    this.selection.reset();
    this.nativeDisplayId = null;
    ignore(this.invoke('select_display', { displayId: 0 }));
  }

  /** A dead canvas track gets a new stream; the current track goes to every peer. */
  async republish() {
    const track = this.engine.localVideoTrack();
    if ((!track || track.readyState !== 'live') && this.video?.canvas) {
      this.video.stream = this.restream(this.video);
      this.engine.setLocalVideoStream(this.video.stream);
    }
    return this.engine.republishVideoTrack();
  }

  // ---- statistics ----

  async statsTick() {
    const stats = await this.engine.collectVideoTxStats();
    const count = this.captureCount;
    const record = {
      ...(stats ?? {}),
      captureMsAvg: count > 0 ? Math.round((this.captureMsSum / count) * 10) / 10 : null,
      captureFps: Math.round(count) / 10,
      jpegKB: Math.round(this.lastJpegLength / 1024),
    };
    this.captureMsSum = 0;
    this.captureCount = 0;
    this.journal(`[video-stats] ${JSON.stringify(record)}`);
  }
}

/** Whether two byte arrays (JPEGs, frames' pixels) hold the same bytes (`last` may be null). */
function sameBytes(jpeg, last) {
  if (!last || last.byteLength !== jpeg.byteLength) return false;
  // Compared four bytes at a time where the views allow it.
  const whole = jpeg.byteOffset % 4 === 0 && last.byteOffset % 4 === 0 ? jpeg.byteLength >>> 2 : 0;
  if (whole > 0) {
    const a = new Uint32Array(jpeg.buffer, jpeg.byteOffset, whole);
    const b = new Uint32Array(last.buffer, last.byteOffset, whole);
    for (let i = 0; i < whole; i += 1) if (a[i] !== b[i]) return false;
  }
  for (let i = whole * 4; i < jpeg.byteLength; i += 1) if (jpeg[i] !== last[i]) return false;
  return true;
}

/**
 * Animation frames while the page is visible; a hidden page (the main window minimised or moved
 * away) gets none from the browser, so a short timer stands in.
 */
function defaultScheduleFrame(fn) {
  if (globalThis.document?.visibilityState === 'visible' && typeof requestAnimationFrame === 'function') {
    requestAnimationFrame(fn);
  } else {
    setTimeout(fn, 16);
  }
}

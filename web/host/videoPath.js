// The screen video of the host role: fills the canvas whose stream every technician receives,
// either from the browser's own screen capture (path A: getDisplayMedia, taken only when the
// capture permission is granted without a prompt) or from native JPEG frames (path B, paced at
// 20 frames/s or the adaptation's cap), copies every fourth path B frame to the technicians'
// "video" channels, tells them the screen size, re-acquires a dead path A track, and logs the
// 10 s video statistics.
//
// Built by the host session with its engine, canvas and display selection; runs on the page's
// script thread. `start` and `stop` follow the capture (first technician with video, last one
// gone), and `prepare` starts the browser's capture ahead of it, at such a technician's request;
// every timer here is cleared by `stop`.

import { errorText } from '../shared/errorText.js';

export const NATIVE_FPS = 20;
export const PATH_A_FPS = 30;
export const JPEG_QUALITY = 90;
export const JPEG_SCALE = 1;
export const VIDEO_CHANNEL_PERIOD = 4;
export const GDM_WAIT_MS = 15000;
export const MAX_DRAWN_WIDTH = 4096;
export const MOUSE_POLL_MS = 33;
// While the screen changes, one frame of the browser's capture in this many is compared with the
// picture before it, to notice that the screen stands still; while it stands still, every frame is.
export const COMPARE_EVERY = 4;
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
 * A reader of `track`'s frames as the capture delivers them, whether or not the page is shown
 * (null when the browser has no such reader). It keeps only the newest frame not read yet.
 */
export function openTrackFrames(track) {
  if (typeof MediaStreamTrackProcessor !== 'function') return null;
  return new MediaStreamTrackProcessor({ track, maxBufferSize: 1 }).readable.getReader();
}

/** Pixels that a canvas takes (an ImageData in the browser). */
export function pixelImage(pixels, width, height) {
  return new ImageData(pixels, width, height);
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
   * for tests: `mediaDevices`, `doc`, `now`, `decode(bytes)`, `openFrames(track)` (a reader of
   * the track's frames, or null), `makeImage(pixels, width, height)`.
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
    decode = decodeJpeg,
    openFrames = openTrackFrames,
    makeImage = pixelImage,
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
    this.decode = decode;
    this.openFrames = openFrames;
    this.makeImage = makeImage;

    this.running = false;
    // Started ahead of the capture (path A only), whether path B runs, and path A's attempt.
    this.early = false;
    this.native = false;
    this.opening = Promise.resolve(false);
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
    this.drawTimer = null;
    this.stream = null;
    this.track = null;
    // The reader of the capture track's frames, its read under way (kept across a wait that ran
    // out), and how many frames it gave since the last of our windows went.
    this.frames = null;
    this.pendingRead = null;
    this.framesSinceOverlays = 0;
    // The RGBA pixels of the capture frame the canvas shows and their size, a spare array for
    // the next frame, the same frame's bytes in the format the browser captured it in ({ format,
    // bytes }, null when it gave none) and a spare array for those, whether the screen stands
    // still, the frames drawn since the last comparison, and what path A's last drawing was (size
    // and cursor; null after a JPEG).
    this.shownPixels = null;
    this.shownSize = null;
    this.sparePixels = null;
    this.shownOwn = null;
    this.spareOwn = null;
    this.still = false;
    this.uncompared = 0;
    this.pictureDrawn = null;
    this.scratch = null;
    // Whether path A's last drawing was a still redraw.
    this.stillRedrawn = false;
    this.drawSequence = 0;
    this.drawnSequence = 0;
    this.captureMsSum = 0;
    this.captureCount = 0;
    this.lastJpegLength = 0;
    // Drawings of the canvas and the encoder's count of frames at the last statistics, and when
    // those were taken: both rates of the statistics cover the same window.
    this.drawings = 0;
    this.statsEncoded = null;
    this.statsAt = null;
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

  /** Waits for path A's first frame captured after the last overlay went. */
  awaitFreshFrame() {
    if (this.overlaysGoneAt === null) return;
    if (!this.pathA || !this.frames) {
      this.overlaysGoneAt = null;
      return;
    }
    this.framesSinceOverlays = 0;
  }

  /** A frame of the capture track was read: it may be the first captured after our windows went. */
  frameRead(frame) {
    const goneAt = this.overlaysGoneAt;
    if (goneAt === null) return;
    this.framesSinceOverlays += 1;
    // Without a capture time, the third frame read since is taken as captured after.
    const captureTime = frame.metadata?.()?.captureTime;
    const fresh = captureTime !== undefined ? captureTime >= goneAt : this.framesSinceOverlays >= 3;
    if (fresh) this.overlaysGoneAt = null;
  }

  journal(text) {
    ignore(this.invoke('log_frontend', { message: text }));
  }

  jalon(text) {
    this.journal(`[jalon1] ${text}`);
  }

  // ---- start and stop ----

  /**
   * A technician who receives the screen was admitted and its connection is being made: the
   * browser's capture starts now, so that its frames are in the canvas when the connection is.
   * Native frames wait for `start`: every fourth goes to the "video" channels, whose frames are
   * unordered and never sent again, and one sent while a connection is just starting was lost.
   */
  prepare() {
    if (this.running) return;
    this.begin();
    this.early = true;
  }

  /** The capture of the first connected technician who receives the screen. */
  async start() {
    if (this.running && !this.early) return;
    if (!this.running) this.begin();
    this.early = false;
    const generation = this.generation;
    // Path A may have been given up since it was taken (its track ended and came back no more).
    await this.opening;
    if (this.running && generation === this.generation && !this.pathA && !this.native) this.startPathB();
  }

  begin() {
    this.running = true;
    this.generation += 1;
    this.frameCounter = 0;
    this.screenSizeSent = false;
    this.drawings = 0;
    this.statsAt = this.now();
    this.statsEncoded = 0;
    this.forgetPicture();
    this.reacquirer.cancel();
    this.opening = this.tryPathA();
  }

  stop() {
    this.reacquirer.cancel();
    if (this.pathA || this.stream) this.stopPathA();
    this.running = false;
    this.early = false;
    this.native = false;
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
    this.drawings += 1;
    this.noteDrawing('JPEG');
    this.lastDrawnAt = this.now();
    this.pictureDrawn = null;
  }

  /** A technician that waits for its first picture learns when the canvas is first drawn. */
  noteDrawing(what) {
    this.engine?.firstPictureStep?.('frame on the canvas', what);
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
    this.native = true;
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
    const frames = this.openFrames(track);
    if (!frames) {
      stopTracks(stream);
      throw new Error('trames de la piste illisibles (MediaStreamTrackProcessor absent)');
    }
    stopTracks(this.stream);
    this.closeFrames();
    this.frames = frames;
    this.stream = stream;
    this.track = track;
    this.forgetShown();
    this.awaitFreshFrame();
    track.addEventListener('ended', () => {
      if (this.track !== track) return;
      console.warn('[HOST] piste getDisplayMedia terminée');
      this.journal('[cap1] piste getDisplayMedia terminée');
      this.reacquirer.start('piste getDisplayMedia terminée');
    });
  }

  /** Path A draws the next frame of the capture as a new picture. */
  forgetShown() {
    this.shownPixels = null;
    this.shownSize = null;
    this.sparePixels = null;
    this.shownOwn = null;
    this.spareOwn = null;
    this.still = false;
    this.uncompared = 0;
    this.pictureDrawn = null;
  }

  /** Lets go of the capture track's frames (a read under way ends and its frame is closed). */
  closeFrames() {
    const frames = this.frames;
    this.frames = null;
    this.pendingRead = null;
    if (frames) ignore(frames.cancel());
  }

  /**
   * The capture track's next frame, or null when none came within `waitMs` (the read goes on and
   * the next call takes its frame) or the track gave its last. The caller closes the frame.
   */
  async nextFrame(waitMs) {
    const frames = this.frames;
    if (!frames) {
      await new Promise((resolve) => setTimeout(resolve, waitMs));
      return null;
    }
    if (!this.pendingRead) {
      this.pendingRead = Promise.resolve()
        .then(() => frames.read())
        .then(
          (result) => ({ frames, result }),
          () => ({ frames, result: { done: true } }),
        );
    }
    const read = this.pendingRead;
    let timer;
    const got = await Promise.race([read, new Promise((resolve) => (timer = setTimeout(() => resolve(null), waitMs)))]);
    clearTimeout(timer);
    if (!got) return null;
    if (this.pendingRead === read) this.pendingRead = null;
    const frame = got.result.value ?? null;
    if (got.frames !== this.frames || got.result.done) {
      frame?.close();
      if (got.frames === this.frames) this.frames = null;
      return null;
    }
    this.frameRead(frame);
    return frame;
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

  /**
   * Path A's drawings, on timers paced to the capture: each step takes the capture's next frame
   * (waiting at most one period, so that a moved cursor and the still redraw need no frame) and
   * draws what is new. Drawings keep to the rate's grid: the one after falls due a period after
   * this one was due, not after it was drawn; a loop that fell more than a period behind starts
   * its grid again. A drawing taken late does not bring the next one closer than
   * MIN_DRAW_GAP_SHARE of a period (AFTER_STILL_GAP_SHARE after a still redraw). A step that
   * drew nothing takes the next frame at once.
   */
  startDrawLoop() {
    this.pathAGeneration += 1;
    const generation = this.pathAGeneration;
    const current = () => this.pathA && generation === this.pathAGeneration;
    let dueAt = null;
    const step = async () => {
      this.drawTimer = null;
      if (!current()) return;
      const period = periodMs(PATH_A_FPS, this.fpsCap);
      const drawn = await this.drawPathAFrame(period);
      if (!current()) return;
      const t = this.now();
      let next = t;
      if (drawn) {
        const due = dueAt === null || t - dueAt >= period ? t : dueAt;
        dueAt = due + period;
        next = Math.max(dueAt, t + period * (this.stillRedrawn ? AFTER_STILL_GAP_SHARE : MIN_DRAW_GAP_SHARE));
      }
      this.drawTimer = setTimeout(step, Math.max(0, Math.ceil(next - t)));
    };
    step();
  }

  drawsNative() {
    const source = this.nativeSource();
    return source !== null && source !== undefined;
  }

  /** Native frames of this display stand in for the browser's capture; null when none. */
  nativeSource() {
    const ours = this.overlays.size > 0 || this.overlaysGoneAt !== null;
    return this.secureCanvas || ours ? this.selection.id : this.nativeDisplayId;
  }

  /**
   * One step of path A; false when there was nothing new to draw (the capture's frame showed the
   * picture drawn already, and the cursor stayed since the last drawing, less than
   * STILL_REDRAW_MS ago).
   */
  async drawPathAFrame(period) {
    if (this.drawsNative()) {
      // The capture's frames are still read (those at hand): the first captured after our windows
      // went ends this.
      (await this.nextFrame(0))?.close();
      this.requestNativeFrame();
      return true;
    }
    const frame = await this.nextFrame(period);
    // Native frames may have taken over during the wait (a display chosen, one of our windows
    // shown): the capture's picture is not drawn again over theirs, nor its size told.
    if (!frame) return this.pathA && !this.drawsNative() && this.redrawShown();
    try {
      if (!this.pathA || this.drawsNative()) return false;
      const width = frame.visibleRect?.width ?? frame.displayWidth;
      const height = frame.visibleRect?.height ?? frame.displayHeight;
      if (!width || !height) return false;
      // The frame is compared as the browser captured it (no conversion), where it says how; only
      // a new picture is converted to RGBA, for the canvas.
      const own = await this.ownBytes(frame);
      if (!this.pathA) return false;
      if (own) {
        const shown = this.shownOwn?.format === own.format ? this.shownOwn.bytes : null;
        if (!this.newPicture(own.bytes, shown, width, height)) {
          this.spareOwn = own.bytes;
          return this.redrawShown();
        }
      }
      let pixels = this.sparePixels?.byteLength === width * height * 4 ? this.sparePixels : new Uint8ClampedArray(width * height * 4);
      try {
        await frame.copyTo(pixels, { format: 'RGBA' });
      } catch {
        pixels = null;
      }
      if (!this.pathA) return false;
      if (!pixels) {
        // Pixels the browser cannot hand out as RGBA: the frame itself is drawn.
        this.forgetShown();
        this.paintPathA(frame, width, height, true);
        return true;
      }
      if (own || this.newPicture(pixels, this.shownPixels, width, height)) {
        this.sparePixels = this.shownPixels;
        this.shownPixels = pixels;
        this.shownSize = { width, height };
        this.spareOwn = this.shownOwn?.bytes ?? null;
        this.shownOwn = own;
        this.paintPathA(null, width, height, true);
        return true;
      }
      this.sparePixels = pixels;
    } finally {
      frame.close();
    }
    return this.redrawShown();
  }

  /**
   * `frame`'s bytes in the format the browser captured it in ({ format, bytes }), copied without
   * conversion; null when the browser does not say the format or cannot copy them.
   */
  async ownBytes(frame) {
    if (!frame.format) return null;
    try {
      const size = frame.allocationSize();
      const bytes = this.spareOwn?.byteLength === size ? this.spareOwn : new Uint8Array(size);
      // Taken: the spare array must not stand for another frame's bytes as well.
      this.spareOwn = null;
      await frame.copyTo(bytes);
      return { format: frame.format, bytes };
    } catch {
      return null;
    }
  }

  /** Native frames in place of the browser's capture: one request at a time. */
  requestNativeFrame() {
    const source = this.nativeSource();
    this.stillRedrawn = false;
    if (this.pathAInFlight || source === null || source === undefined) return;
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
  }

  /**
   * Whether the capture's frame (its `bytes`) shows another picture than the one drawn (`shown`,
   * the same kind of bytes, or null): while the screen changes, one frame in COMPARE_EVERY is
   * compared, to notice that it stands still; while it stands still, every frame is.
   */
  newPicture(bytes, shown, width, height) {
    if (!shown || this.shownSize.width !== width || this.shownSize.height !== height) {
      this.still = false;
      this.uncompared = 0;
      return true;
    }
    if (!this.still && (this.uncompared += 1) < COMPARE_EVERY) return true;
    this.uncompared = 0;
    this.still = sameBytes(bytes, shown);
    return !this.still;
  }

  /** The kept picture again when the cursor moved, or when it stood still STILL_REDRAW_MS. */
  redrawShown() {
    if (!this.shownPixels) return false;
    const { width, height } = this.shownSize;
    const moved = this.drawingOf(width, height) !== this.pictureDrawn;
    if (!moved && this.now() - this.lastDrawnAt < STILL_REDRAW_MS) return false;
    this.paintPathA(null, width, height, moved);
    return true;
  }

  /** Path A's drawing of a capture `w` × `h`: wider than MAX_DRAWN_WIDTH scaled down, and the cursor. */
  geometry(w, h) {
    const q = w > MAX_DRAWN_WIDTH ? MAX_DRAWN_WIDTH / w : 1;
    const origin = this.selection.display ?? { x: 0, y: 0 };
    const width = Math.round(w * q);
    const height = Math.round(h * q);
    const x = (this.mouse[0] - origin.x) * q;
    const y = (this.mouse[1] - origin.y) * q;
    return { q, width, height, x, y, key: `${width}x${height} ${x},${y}` };
  }

  drawingOf(w, h) {
    return this.geometry(w, h).key;
  }

  /**
   * Draws path A's picture: `frame` itself, or else the kept pixels (put as they are, or through
   * a canvas of their size when they are scaled down), then the cursor. `fresh`: not a still
   * redraw.
   */
  paintPathA(frame, w, h, fresh) {
    const canvas = this.video.canvas;
    const context = this.video.context;
    const { q, width, height, x, y, key } = this.geometry(w, h);
    if (canvas.width !== width || canvas.height !== height) {
      canvas.width = width;
      canvas.height = height;
    }
    this.requestCapture();
    if (frame) {
      context.drawImage(frame, 0, 0, width, height);
    } else if (q === 1) {
      context.putImageData(this.makeImage(this.shownPixels, w, h), 0, 0);
    } else {
      this.scratch ??= this.doc.createElement('canvas');
      this.scratch.width = w;
      this.scratch.height = h;
      this.scratch.getContext('2d').putImageData(this.makeImage(this.shownPixels, w, h), 0, 0);
      context.drawImage(this.scratch, 0, 0, width, height);
    }
    if (this.lastJpeg) this.forgetPicture();
    drawCursor(context, x, y);
    this.drawings += 1;
    this.noteDrawing(frame ? 'capture frame' : 'kept pixels');
    this.stillRedrawn = !fresh;
    this.pictureDrawn = key;
    this.lastDrawnAt = this.now();
    this.sendScreenSize(w, h, '[HOST] screen_info (gdm) envoyé:');
  }

  /** Stops the browser's capture (also when it failed to start); the window goes back unless the lock holds it. */
  stopPathA() {
    this.pathA = false;
    this.pathAGeneration += 1;
    clearInterval(this.mouseTimer);
    this.mouseTimer = null;
    clearTimeout(this.drawTimer);
    this.drawTimer = null;
    stopTracks(this.stream);
    this.closeFrames();
    this.stream = null;
    this.track = null;
    this.forgetShown();
    this.scratch = null;
    if (!this.lockHoldsCaptureWindow()) ignore(this.invoke('set_host_capture_window', { active: false }));
  }

  /** Re-acquisition gave up: native frames from now on, for this capture. */
  giveUpPathA() {
    this.stopPathA();
    this.nativeDisplayId = null;
    this.screenSizeSent = false;
    if (this.running && !this.early) this.startPathB();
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

  /**
   * The 10 s statistics line. Beside the encoder's own figures (its `fps` is a rate over the last
   * second), the canvas drawings (`sourceFps10s`) and the frames the encoder sent (`encodedFps10s`,
   * null when its count went back: another technician's sender) over the same window, since the
   * line before.
   */
  async statsTick() {
    const stats = await this.engine.collectVideoTxStats();
    const at = this.now();
    const seconds = Math.max(0.001, (at - (this.statsAt ?? at - VIDEO_STATS_MS)) / 1000);
    const { framesEncoded, ...figures } = stats ?? {};
    const encoded = typeof framesEncoded === 'number' ? framesEncoded : null;
    const count = this.captureCount;
    const record = {
      ...figures,
      captureMsAvg: count > 0 ? Math.round((this.captureMsSum / count) * 10) / 10 : null,
      captureFps: Math.round(count) / 10,
      jpegKB: Math.round(this.lastJpegLength / 1024),
      sourceFps10s: Math.round((this.drawings / seconds) * 10) / 10,
      encodedFps10s: encoded !== null && encoded >= this.statsEncoded ? Math.round(((encoded - this.statsEncoded) / seconds) * 10) / 10 : null,
    };
    this.captureMsSum = 0;
    this.captureCount = 0;
    this.drawings = 0;
    this.statsAt = at;
    this.statsEncoded = encoded ?? 0;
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

// How a technician's first picture comes: one log line per step, in milliseconds since the
// technician's request reached this page, so that the logs say where its time goes (the answer,
// the connection, the capture's start, the first drawing of the canvas, the canvas track's first
// frame reaching the sender, the encoder's first frame and its first frame sent). The technician
// decodes that frame next.

/** How long the encoder is watched for its first frame after the connection. */
export const FIRST_PICTURE_WATCH_MS = 15000;
export const ENCODER_POLL_MS = 50;

const PREFIX = '[first-picture]';

/**
 * The video sender's statistics: what its track gave it (`source`) and what it encoded and sent
 * (`outbound`), each null before it has any.
 */
async function senderVideo(sender) {
  const stats = await sender.getStats();
  const found = { source: null, outbound: null };
  stats.forEach((report) => {
    if ((report.kind ?? report.mediaType) !== 'video') return;
    if (report.type === 'media-source') found.source = report;
    if (report.type === 'outbound-rtp') found.outbound = report;
  });
  return found;
}

export class FirstPictureTimeline {
  /** For tests: `now`, `log(text)`, `setTimer`, `clearTimer`. */
  constructor({
    now = () => performance.now(),
    log = (text) => console.log(text),
    setTimer = (fn, ms) => setTimeout(fn, ms),
    clearTimer = (id) => clearTimeout(id),
  } = {}) {
    this.now = now;
    this.log = log;
    this.setTimer = setTimer;
    this.clearTimer = clearTimer;
    // viewerId → { began, steps, timer }
    this.viewers = new Map();
  }

  /** The technician `viewerId` asked for a session: its steps count from now. */
  start(viewerId) {
    this.forget(viewerId);
    this.viewers.set(viewerId, { began: this.now(), steps: new Set(), timer: null });
    this.mark(viewerId, 'request');
  }

  /** Logs `step` of `viewerId`'s first picture, the first time only. */
  mark(viewerId, step, detail = '') {
    const viewer = this.viewers.get(viewerId);
    if (!viewer || viewer.steps.has(step)) return;
    viewer.steps.add(step);
    const ms = Math.round(this.now() - viewer.began);
    this.log(`${PREFIX} ${viewerId} ${step} +${ms} ms${detail ? ` (${detail})` : ''}`);
  }

  /** A step of the capture, which every technician still waiting for its picture shares. */
  markAll(step, detail = '') {
    for (const viewerId of this.viewers.keys()) this.mark(viewerId, step, detail);
  }

  get watching() {
    return this.viewers.size > 0;
  }

  /**
   * Follows `sender`'s statistics until its first frame is encoded and sent, then forgets the
   * technician; gives up, saying so, after FIRST_PICTURE_WATCH_MS.
   */
  watchEncoder(viewerId, sender) {
    const viewer = this.viewers.get(viewerId);
    if (!viewer) return;
    if (!sender) {
      this.mark(viewerId, 'no video sender');
      this.forget(viewerId);
      return;
    }
    const until = this.now() + FIRST_PICTURE_WATCH_MS;
    const poll = async () => {
      viewer.timer = null;
      let source = null;
      let report = null;
      try {
        ({ source, outbound: report } = await senderVideo(sender));
      } catch {
        report = null;
      }
      if (this.viewers.get(viewerId) !== viewer) return;
      if ((source?.frames ?? 0) > 0) this.mark(viewerId, 'first frame at the sender');
      if ((report?.framesEncoded ?? 0) > 0) {
        const encodeMs = Math.round((report.totalEncodeTime ?? 0) * 1000);
        this.mark(viewerId, 'first encoded frame',
          `${report.frameWidth ?? '?'}x${report.frameHeight ?? '?'}, ${report.keyFramesEncoded ?? '?'} key frame(s), ` +
          `${encodeMs} ms encoding${report.encoderImplementation ? `, ${report.encoderImplementation}` : ''}`);
      }
      if ((report?.framesSent ?? 0) > 0) {
        this.mark(viewerId, 'first frame sent');
        this.forget(viewerId);
        return;
      }
      if (this.now() >= until) {
        this.mark(viewerId, `no frame sent after ${FIRST_PICTURE_WATCH_MS} ms`);
        this.forget(viewerId);
        return;
      }
      viewer.timer = this.setTimer(poll, ENCODER_POLL_MS);
    };
    viewer.timer = this.setTimer(poll, 0);
  }

  /** The technician left, or its first picture is told: nothing more of it. */
  forget(viewerId) {
    const viewer = this.viewers.get(viewerId);
    if (!viewer) return;
    if (viewer.timer !== null) this.clearTimer(viewer.timer);
    this.viewers.delete(viewerId);
  }
}

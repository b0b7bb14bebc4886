// What the frame watchdog knows of one attempt's picture: the decoded frames, and before the
// first of them, whether a connected peer's picture is on its way. On a loaded machine the
// device's first encoded frame comes seconds after the connection; a peer dropped then is asked
// again from the start, and its picture comes later still. So before the first frame, the
// watchdog counts as progress the connection itself, video bytes arriving, and the device's own
// steps toward the picture (its screen size, sent once its picture is drawn; a frame on the
// "video" channel). A connected peer that receives none of these is still given up after
// INITIAL_FRAME_TIMEOUT_MS, and one whose bytes never make a frame after FIRST_FRAME_LIMIT_MS.

export const INITIAL_FRAME_TIMEOUT_MS = 6000;
export const FRAME_STALL_TIMEOUT_MS = 3000;
// Time allowed without a further sign once a connected peer's picture is known to be on its way.
export const FIRST_FRAME_ON_THE_WAY_MS = 15000;
// Time allowed from the answer to the first decoded frame, whatever arrives meanwhile.
export const FIRST_FRAME_LIMIT_MS = 45000;

export class FrameProgress {
  constructor(now) {
    this.count = 0;
    this.progressAt = now;
    this.answeredAt = now;
    this.flowed = false;
    this.checking = false;
    // Before the first frame: the video bytes and packets seen at the last look, the device's
    // steps noted and those seen at the last look, and whether the picture is known to be coming.
    this.arrived = 0;
    this.steps = 0;
    this.seenSteps = 0;
    this.onTheWay = false;
  }

  /** The answer arrived: the wait for the first frame starts now. */
  answered(now) {
    this.answeredAt = now;
    this.progressAt = now;
  }

  /** The peer connected: a step toward the first frame. */
  connected(now) {
    if (!this.flowed) this.progressAt = now;
  }

  /** The device told a step of its picture (its screen size, a "video" channel frame). */
  step() {
    this.steps += 1;
  }

  /**
   * One reading of the statistics (`decoded` frames, `arrived` video bytes and packets, whether
   * the peer is `connected`): "progress" for a new decoded frame, "wait", or "stalled" when the
   * attempt has had its time.
   */
  judge({ decoded, arrived, connected }, now) {
    if (decoded > this.count) {
      this.count = decoded;
      this.progressAt = now;
      this.flowed = true;
      return 'progress';
    }
    if (this.flowed) {
      if (now - this.progressAt < FRAME_STALL_TIMEOUT_MS) return 'wait';
      // A live connection whose frames paused (a still screen) only restarts its timer.
      if (!connected) return 'stalled';
      this.progressAt = now;
      return 'wait';
    }
    if (connected && (arrived > this.arrived || this.steps > this.seenSteps)) {
      this.arrived = arrived;
      this.seenSteps = this.steps;
      this.onTheWay = true;
      this.progressAt = now;
    }
    if (now - this.answeredAt >= FIRST_FRAME_LIMIT_MS) return 'stalled';
    const limit = connected && this.onTheWay ? FIRST_FRAME_ON_THE_WAY_MS : INITIAL_FRAME_TIMEOUT_MS;
    return now - this.progressAt < limit ? 'wait' : 'stalled';
  }
}

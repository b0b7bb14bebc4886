// Quality adaptation of the screen video: one AdaptState per technician steps its bitrate tier,
// one shared AdaptState steps the capture's frame-rate cap, both from 2 s samples of the
// connections' health ({limited, rttMs}); a technician's manual level pins both tiers.
// Pure functions and a small state record, used by the host engine on the page's script thread.

export const BITRATE_TIERS_KBPS = [12000, 8000, 5000, 3000, 1500];
// 0 is the native rate (no cap).
export const FPS_TIERS = [0, 20, 15, 12];
export const BAD_RTT_MS = 300;
export const GOOD_RTT_MS = 150;
export const BAD_STEPS = 3;
export const GOOD_STEPS = 6;
export const COOLDOWN_TICKS = 2;
export const ADAPT_TICK_MS = 2000;

export const MANUAL_LEVELS = {
  high: { bitrateTier: 0, fpsTier: 0 },
  medium: { bitrateTier: 2, fpsTier: 1 },
  low: { bitrateTier: 4, fpsTier: 3 },
};

export class AdaptState {
  constructor() {
    this.tierIndex = 0;
    this.badStreak = 0;
    this.goodStreak = 0;
    this.cooldown = 0;
  }

  /** One verdict ("bad", "good" or "neutral") with `lastTier` the lowest quality; "down", "up" or null. */
  step(verdict, lastTier) {
    if (this.cooldown > 0) {
      this.cooldown -= 1;
      this.badStreak = 0;
      this.goodStreak = 0;
      return null;
    }
    if (verdict === 'bad') {
      this.badStreak += 1;
      this.goodStreak = 0;
      if (this.badStreak >= BAD_STEPS && this.tierIndex < lastTier) return this.change(+1, 'down');
      return null;
    }
    if (verdict === 'good') {
      this.goodStreak += 1;
      this.badStreak = 0;
      if (this.goodStreak >= GOOD_STEPS && this.tierIndex > 0) return this.change(-1, 'up');
      return null;
    }
    this.badStreak = 0;
    this.goodStreak = 0;
    return null;
  }

  change(delta, direction) {
    this.tierIndex += delta;
    this.badStreak = 0;
    this.goodStreak = 0;
    this.cooldown = COOLDOWN_TICKS;
    return direction;
  }
}

function clamp(table, index) {
  return table[Math.min(Math.max(index, 0), table.length - 1)];
}

export function bitrateKbps(tier) {
  return clamp(BITRATE_TIERS_KBPS, tier);
}

export function fpsCap(tier) {
  return clamp(FPS_TIERS, tier);
}

/** One technician's link: bad on bandwidth limits or a slow round trip, good only when clearly idle. */
export function bitrateVerdict({ limited, rttMs }) {
  if (limited === 'bandwidth' || (typeof rttMs === 'number' && rttMs > BAD_RTT_MS)) return 'bad';
  if (limited === 'none' && (rttMs === undefined || rttMs === null || rttMs < GOOD_RTT_MS)) return 'good';
  return 'neutral';
}

/** The shared frame rate: bad as soon as one encoder is CPU-bound. */
export function fpsVerdict(samples) {
  if (samples.length === 0) return 'neutral';
  return samples.some((s) => s.limited === 'cpu') ? 'bad' : 'good';
}

/** The "quality_snapshot" a subscribed technician receives. */
export function qualitySnapshot(manualLevel, bitrateTier, fpsTier) {
  const manual = MANUAL_LEVELS[manualLevel];
  const b = manual ? manual.bitrateTier : bitrateTier;
  const f = manual ? manual.fpsTier : fpsTier;
  return {
    type: 'quality_snapshot',
    bitrateTierIndex: b,
    bitrateKbps: bitrateKbps(b),
    fpsTierIndex: f,
    fpsCap: fpsCap(f),
    manual: manual !== undefined,
    manualLevel,
  };
}

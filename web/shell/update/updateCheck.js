// The release check of the portable build: asks the API server for the latest published release
// and decides whether the running version needs or may take an update.

import { apiUrl, appVersion } from '../../lib/config.js';

export const kUpdateCheckPeriodMs = 6 * 60 * 60 * 1000;
export const kReleaseRequestTimeoutMs = 8000;
export const kLastCheckKey = 'tlp_last_update_check_at';
export const kDismissedVersionKey = 'tlp_dismissed_update_version';
export const kRunningVersion = appVersion;

const kStrictVersion = /^(0|[1-9][0-9]*)\.(0|[1-9][0-9]*)\.(0|[1-9][0-9]*)$/;
const kReleaseUrl = /^https?:\/\/\S+$/i;

export function isStrictVersion(text) {
  return typeof text === 'string' && kStrictVersion.test(text);
}

/** Compares two strict versions as numbers, major first: negative, 0 or positive. */
export function compareVersions(a, b) {
  const pa = a.split('.');
  const pb = b.split('.');
  for (let i = 0; i < 3; i += 1) {
    // Without leading zeros, a longer number is the larger one; this stays exact past 2^53.
    if (pa[i].length !== pb[i].length) return pa[i].length - pb[i].length;
    if (pa[i] !== pb[i]) return pa[i] < pb[i] ? -1 : 1;
  }
  return 0;
}

/** The release described by an API reply for `variant`, or null when the reply does not fit. */
export function releaseFromReply(body, variant) {
  if (body === null || typeof body !== 'object' || Array.isArray(body)) return null;
  if (body.platform !== 'desktop' || body.variant !== variant) return null;
  const { latest, minimum, url } = body;
  if (typeof latest !== 'string' || typeof minimum !== 'string') return null;
  if (typeof url !== 'string' || !kReleaseUrl.test(url)) return null;
  return { latest, minimum, url };
}

/** The latest published release of `variant`, or null on any failure. */
export async function fetchLatestRelease(variant = 'portable') {
  const controller = new AbortController();
  const timer = setTimeout(() => controller.abort(), kReleaseRequestTimeoutMs);
  try {
    const query = `platform=desktop&variant=${encodeURIComponent(variant)}`;
    const response = await fetch(`${apiUrl}/releases/latest?${query}`, {
      credentials: 'omit',
      signal: controller.signal,
    });
    if (!response.ok) return null;
    return releaseFromReply(await response.json(), variant);
  } catch {
    return null;
  } finally {
    clearTimeout(timer);
  }
}

/** "update-required", "update-available", "up-to-date" or "unknown". */
export function updateVerdict(running, release) {
  if (!isStrictVersion(running) || !release) return 'unknown';
  if (!isStrictVersion(release.latest) || !isStrictVersion(release.minimum)) return 'unknown';
  if (compareVersions(running, release.minimum) < 0) return 'update-required';
  if (compareVersions(running, release.latest) < 0) return 'update-available';
  return 'up-to-date';
}

/** Whether a check is due: never in a session; otherwise after 6 hours, or when the clock went back. */
export function shouldCheckForUpdate(lastCheckAt, now, inSession) {
  if (inSession) return false;
  if (lastCheckAt === null || lastCheckAt === undefined || !Number.isFinite(lastCheckAt)) return true;
  if (lastCheckAt > now) return true;
  return now - lastCheckAt >= kUpdateCheckPeriodMs;
}

/** The banner to show, or null. A required update cannot be put aside. */
export function updateBannerFor(verdict, latest, dismissedVersion) {
  if (!isStrictVersion(latest)) return null;
  if (verdict === 'update-required') return { kind: 'required', latest };
  if (verdict === 'update-available' && dismissedVersion !== latest) return { kind: 'available', latest };
  return null;
}

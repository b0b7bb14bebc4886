// The update check of the guest session view: at mount, on every change of `inSession` and every
// 6 hours, at most one request at a time and none while a technician is connected.

import { useCallback, useEffect, useRef, useState } from 'react';
import {
  fetchLatestRelease,
  kDismissedVersionKey,
  kLastCheckKey,
  kRunningVersion,
  kUpdateCheckPeriodMs,
  shouldCheckForUpdate,
  updateBannerFor,
  updateVerdict,
} from './updateCheck.js';

function readStored(key) {
  try {
    return window.localStorage.getItem(key);
  } catch {
    return null;
  }
}

function writeStored(key, value) {
  try {
    window.localStorage.setItem(key, value);
  } catch {
    // Unwritable storage: the next trigger simply checks again.
  }
}

function lastCheckTime() {
  const text = readStored(kLastCheckKey);
  return text === null ? null : Number(text);
}

export function useUpdateCheck(inSession) {
  const [release, setRelease] = useState(null);
  const [dismissed, setDismissed] = useState(() => readStored(kDismissedVersionKey));
  const inFlight = useRef(false);
  const inSessionNow = useRef(inSession);
  inSessionNow.current = inSession;

  const check = useCallback(async () => {
    if (inFlight.current) return;
    if (!shouldCheckForUpdate(lastCheckTime(), Date.now(), inSessionNow.current)) return;
    inFlight.current = true;
    try {
      const found = await fetchLatestRelease();
      if (found) {
        setRelease(found);
        writeStored(kLastCheckKey, String(Date.now()));
      }
    } finally {
      inFlight.current = false;
    }
  }, []);

  useEffect(() => {
    check();
  }, [check, inSession]);

  useEffect(() => {
    const timer = setInterval(check, kUpdateCheckPeriodMs);
    return () => clearInterval(timer);
  }, [check]);

  const banner = release
    ? updateBannerFor(updateVerdict(kRunningVersion, release), release.latest, dismissed)
    : null;

  const dismiss = useCallback(() => {
    if (!release) return;
    writeStored(kDismissedVersionKey, release.latest);
    setDismissed(release.latest);
  }, [release]);

  return { banner, url: release ? release.url : null, dismiss };
}

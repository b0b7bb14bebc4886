// The main page's heartbeat: every 10 s it tells the native watchdog that the page is alive, with a
// sample of its health since the previous beat, and it leaves breadcrumbs for page events.

import { invoke } from '../lib/bridge.js';
import { sendBreadcrumb } from './breadcrumbs.js';

export const kBeatPeriodMs = 10000;
const kTickMs = 1000;
const kMiB = 1048576;

/**
 * Samples the page's health: the lateness of a 1000 ms ticker, long tasks where the web view
 * reports them, the script heap, visibility, focus and the document's size.
 */
export function createUiSampler() {
  let lastSampleAt = performance.now();
  let lastTickAt = lastSampleAt;
  let maxLateMs = 0;
  let longestTaskMs = 0;
  let longTaskCount = 0;

  const ticker = setInterval(() => {
    const now = performance.now();
    maxLateMs = Math.max(maxLateMs, now - lastTickAt - kTickMs);
    lastTickAt = now;
  }, kTickMs);

  let observer = null;
  if (typeof PerformanceObserver !== 'undefined' &&
      PerformanceObserver.supportedEntryTypes?.includes('longtask')) {
    observer = new PerformanceObserver((list) => {
      for (const entry of list.getEntries()) {
        longestTaskMs = Math.max(longestTaskMs, entry.duration);
        longTaskCount += 1;
      }
    });
    observer.observe({ type: 'longtask' });
  }

  function sample() {
    const now = performance.now();
    const memory = performance.memory;
    const diag = {
      longTaskMs: observer ? Math.round(longestTaskMs) : null,
      longTaskCount: observer ? longTaskCount : null,
      lagMs: Math.max(0, Math.round(maxLateMs)),
      beatLateMs: Math.max(0, Math.round(now - lastSampleAt - kBeatPeriodMs)),
      heapMb: memory ? Math.round(memory.usedJSHeapSize / kMiB) : null,
      heapLimitMb: memory ? Math.round(memory.jsHeapSizeLimit / kMiB) : null,
      visibility: document.visibilityState,
      focused: document.hasFocus(),
      domNodes: document.getElementsByTagName('*').length,
    };
    maxLateMs = 0;
    longestTaskMs = 0;
    longTaskCount = 0;
    lastSampleAt = now;
    return diag;
  }

  function stop() {
    clearInterval(ticker);
    observer?.disconnect();
  }

  return { sample, stop };
}

/** Leaves a breadcrumb for visibility, focus, page errors and unhandled rejections. */
export function watchPageEvents() {
  const onVisibility = () => sendBreadcrumb('ui:visibility', document.visibilityState);
  const onFocus = () => sendBreadcrumb('ui:focus');
  const onBlur = () => sendBreadcrumb('ui:blur');
  const onError = (event) => sendBreadcrumb('ui:error', event.message);
  const onRejection = (event) => sendBreadcrumb('ui:unhandledrejection', String(event.reason));
  document.addEventListener('visibilitychange', onVisibility);
  window.addEventListener('focus', onFocus);
  window.addEventListener('blur', onBlur);
  window.addEventListener('error', onError);
  window.addEventListener('unhandledrejection', onRejection);
  return () => {
    document.removeEventListener('visibilitychange', onVisibility);
    window.removeEventListener('focus', onFocus);
    window.removeEventListener('blur', onBlur);
    window.removeEventListener('error', onError);
    window.removeEventListener('unhandledrejection', onRejection);
  };
}

/** Starts the heartbeat and the page-event breadcrumbs; returns the function that stops both. */
export function startUiHeartbeat() {
  let sampler = null;
  try {
    sampler = createUiSampler();
  } catch {
    // Without a sampler the beats still go out, without their diagnostics.
  }
  const stopWatching = watchPageEvents();
  sendBreadcrumb('ui:start', document.visibilityState);

  let refusalLogged = false;
  const beat = () => {
    let diag;
    try {
      diag = sampler?.sample();
    } catch {
      diag = undefined;
    }
    invoke('ui_heartbeat', diag === undefined ? {} : { diag }).catch((error) => {
      if (refusalLogged) return;
      refusalLogged = true;
      invoke('log_frontend', { message: `[5.169] ui_heartbeat refusé : ${String(error)}` }).catch(() => {});
    });
  };
  beat();
  const interval = setInterval(beat, kBeatPeriodMs);

  return () => {
    clearInterval(interval);
    sampler?.stop();
    stopWatching();
  };
}

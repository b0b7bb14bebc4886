// Breadcrumbs: short traces of what the page was doing, kept by the native side for its freeze
// report. At most 20 leave a page per second so that a storm of page errors cannot flood the ring.

import { invoke, isInApp } from '../lib/bridge.js';

const kMaxLength = 160;
const kWindowMs = 1000;
const kMaxPerWindow = 20;

/** The rate limit of one page, with its clock; `accept(text)` gives the text to send or null. */
export function createBreadcrumbLimiter(now = () => performance.now()) {
  let windowStart = -Infinity;
  let count = 0;
  let omitted = 0;
  return function accept(text) {
    const t = now();
    if (t - windowStart >= kWindowMs) {
      windowStart = t;
      count = 0;
    }
    if (count >= kMaxPerWindow) {
      omitted += 1;
      return null;
    }
    count += 1;
    if (omitted === 0) return text;
    const withNote = `${text} (+${omitted} omises)`;
    omitted = 0;
    return withNote;
  };
}

/** The text of a breadcrumb: `name`, a blank and `detail` when given, cut to 160 characters. */
export function breadcrumbText(name, detail) {
  const text = detail === undefined || detail === null ? String(name) : `${name} ${detail}`;
  return Array.from(text).slice(0, kMaxLength).join('');
}

const acceptForThisPage = createBreadcrumbLimiter();

/** Sends one breadcrumb to the native ring; silent outside the application and on failure. */
export function sendBreadcrumb(name, detail) {
  if (!isInApp()) return;
  const crumb = acceptForThisPage(breadcrumbText(name, detail));
  if (crumb === null) return;
  try {
    invoke('ui_breadcrumb', { crumb }).catch(() => {});
  } catch {
    // A broken bridge must not break the page that leaves a trace.
  }
}

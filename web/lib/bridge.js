// The one way a page reaches the native side. The host injects `window.__TLP_IPC__` before any
// page script runs; every other module goes through `invoke`, `Channel` and `postToIntake` here
// and knows nothing of the transport behind them.

const kAbsent = "Pont natif absent : la page ne tourne pas dans l'application";

function nativeBridge() {
  return typeof window === 'undefined' ? undefined : window.__TLP_IPC__;
}

/** Whether the page runs inside the application (the host's bridge object is present). */
export function isInApp() {
  return nativeBridge() !== undefined && nativeBridge() !== null;
}

/**
 * The label of the window that holds this page ("main", "session-2", ...), as the host injected it;
 * the empty text outside the application.
 */
export function windowLabel() {
  const label = nativeBridge()?.label;
  return typeof label === 'string' ? label : '';
}

/**
 * Calls the native command `command` with `args` (one JSON object). Resolves with the reply
 * (JSON value or ArrayBuffer) and rejects with the error text.
 */
export function invoke(command, args = {}) {
  const bridge = nativeBridge();
  if (!bridge) return Promise.reject(kAbsent);
  try {
    return Promise.resolve(bridge.invoke(command, args));
  } catch (error) {
    return Promise.reject(error);
  }
}

/**
 * A channel the native side writes messages to; set `onmessage` before passing the channel as a
 * command argument. Construct only inside the application.
 */
export class Channel {
  constructor() {
    const bridge = nativeBridge();
    if (!bridge) throw new Error(kAbsent);
    return new bridge.Channel();
  }
}

/** How long an intake has to answer a part before the part is taken for unanswered. */
export const INTAKE_ANSWER_MS = 15_000;
/** The pauses before asking again whether a busy intake has room: doubling, up to the last. */
export const INTAKE_BUSY_PAUSE_MS = 100;
export const INTAKE_BUSY_PAUSE_MAX_MS = 2_000;

/** A request to an intake, given up after `answerMs`; rejects as unanswered when no answer came. */
async function askIntake(url, init, answerMs) {
  const abort = new AbortController();
  const timer = setTimeout(() => abort.abort(), answerMs);
  try {
    return await fetch(url, { ...init, cache: 'no-store', signal: abort.signal });
  } catch (error) {
    throw Object.assign(new Error(String((error && error.message) || error)), { unanswered: true });
  } finally {
    clearTimeout(timer);
  }
}

/**
 * Posts `bytes` to a loopback intake of the program (`address`, as a command handed it over), as
 * the part that starts `at` bytes into what that intake takes. Resolves once the part is taken;
 * rejects with the program's error text, the empty text when the intake answers nothing readable
 * (it is closed), or, when no answer comes (within `answerMs`, or the connection fails), an Error
 * whose `unanswered` is true: the part may or may not have been taken, and goes another way.
 *
 * A part the intake turns away as busy (503: other parts wait to be written on the same disk,
 * nothing of this one taken) waits, holding no request: after each pause the page asks the
 * intake whether it has room (a GET, no body), and posts the part again once it has.
 */
export async function postToIntake(address, at, bytes, answerMs = INTAKE_ANSWER_MS) {
  let pause = INTAKE_BUSY_PAUSE_MS;
  for (;;) {
    const response = await askIntake(`${address}?at=${at}`, { method: 'POST', body: bytes }, answerMs);
    if (response.status !== 503) {
      if (!response.ok) throw await response.text();
      return;
    }
    for (let room = false; !room; pause = Math.min(2 * pause, INTAKE_BUSY_PAUSE_MAX_MS)) {
      await new Promise((resolve) => setTimeout(resolve, pause));
      // Whatever else it answers (closed, no answer), the post says it.
      room = await askIntake(address, { method: 'GET' }, answerMs).then((r) => r.status !== 503, () => true);
    }
  }
}

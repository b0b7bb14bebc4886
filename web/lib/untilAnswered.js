// Calls the page must see answered: taking the black window down when no technician is left, a
// session record. A call the program refused for want of a thread, or that the call road refused
// for having too many calls of the window under way, was never looked at: it is made again, later
// and later, until the program answers it (with its result or with its own error). A call whose
// road closed before its answer came may have been carried out all the same: it is made again
// only when doing it twice does what doing it once does (`repeatable`); otherwise its caller
// gets the road's error, so keys, a log line or a session record are never written twice.

// The program's answer to a call for which none of its threads was free.
export const RUNTIME_BUSY_TEXT = 'Le programme attend déjà trop d\'opérations en cours : réessayez dans un instant.';
// The call road's answer to a call past the calls its window may have under way.
export const ROAD_BUSY_TEXT = 'Trop d\'appels en cours sur cette fenêtre : réessayez une fois les précédents finis';
// The bridge's answer to calls whose road closed before they were answered.
export const ROAD_CLOSED_TEXT = 'Connexion des appels fermée';
// The pauses before each new try; the last one repeats.
export const RETRY_DELAYS_MS = [250, 500, 1000, 2000, 4000];

const textOf = (error) => (typeof error === 'string' ? error : error?.message);

/** True when `error` says that the program refused the call before any command looked at it. */
export function refusedUnseen(error) {
  const text = textOf(error);
  return text === RUNTIME_BUSY_TEXT || text === ROAD_BUSY_TEXT;
}

/**
 * `invoke(name, args)` until it is answered: resolves with its result, or rejects with the
 * command's own error (or the road's, for a call that is not `repeatable`). `onRetry(error,
 * attempt)` hears of each try made again before the pause.
 */
export async function invokeUntilAnswered(invoke, name, args, { onRetry = () => {}, repeatable = false } = {}) {
  for (let attempt = 0; ; attempt += 1) {
    try {
      return await invoke(name, args);
    } catch (error) {
      if (!refusedUnseen(error) && !(repeatable && textOf(error) === ROAD_CLOSED_TEXT)) throw error;
      onRetry(error, attempt);
      const delay = RETRY_DELAYS_MS[Math.min(attempt, RETRY_DELAYS_MS.length - 1)];
      await new Promise((resolve) => setTimeout(resolve, delay));
    }
  }
}

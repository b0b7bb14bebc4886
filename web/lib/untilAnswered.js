// Calls the page must see answered: taking the black window down when no technician is left, a
// session record. A call the program refused for want of a thread, that the call road refused
// for having too many calls of the window under way, or that the call road lost, was never
// looked at: it is made again, later and later, until the program answers it (with its result or
// with its own error).

// The program's answer to a call for which none of its threads was free.
export const RUNTIME_BUSY_TEXT = 'Le programme attend déjà trop d\'opérations en cours : réessayez dans un instant.';
// The call road's answer to a call past the calls its window may have under way.
export const ROAD_BUSY_TEXT = 'Trop d\'appels en cours sur cette fenêtre : réessayez une fois les précédents finis';
// The bridge's answer to calls whose road closed before they were answered.
export const ROAD_CLOSED_TEXT = 'Connexion des appels fermée';
// The pauses before each new try; the last one repeats.
export const RETRY_DELAYS_MS = [250, 500, 1000, 2000, 4000];

/** True when `error` says that the call was never answered by the command. */
export function unanswered(error) {
  const text = typeof error === 'string' ? error : error?.message;
  return text === RUNTIME_BUSY_TEXT || text === ROAD_BUSY_TEXT || text === ROAD_CLOSED_TEXT;
}

/**
 * `invoke(name, args)` until it is answered: resolves with its result, or rejects with the
 * command's own error. `onRetry(error, attempt)` hears of each refusal before the pause.
 */
export async function invokeUntilAnswered(invoke, name, args, { onRetry = () => {} } = {}) {
  for (let attempt = 0; ; attempt += 1) {
    try {
      return await invoke(name, args);
    } catch (error) {
      if (!unanswered(error)) throw error;
      onRetry(error, attempt);
      const delay = RETRY_DELAYS_MS[Math.min(attempt, RETRY_DELAYS_MS.length - 1)];
      await new Promise((resolve) => setTimeout(resolve, delay));
    }
  }
}

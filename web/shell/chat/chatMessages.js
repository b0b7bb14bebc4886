// The chat page's message list: remote messages drained from the native side (each delivered
// once, by `seq`) and the person's own messages.

let lastId = 0;

/** A new message with the next page-wide id. */
export function newMessage(from, text, ts = Date.now()) {
  lastId += 1;
  return { id: lastId, from, text, ts };
}

/**
 * Messages for the drained elements whose `seq` has not been seen; marks them seen. Elements
 * without a text are marked seen but not shown.
 */
export function takeUnseen(elements, seen, now = Date.now()) {
  if (!Array.isArray(elements)) return [];
  const fresh = [];
  for (const element of elements) {
    if (element === null || typeof element !== 'object' || seen.has(element.seq)) continue;
    seen.add(element.seq);
    if (typeof element.text === 'string') fresh.push(newMessage('remote', element.text, now));
  }
  return fresh;
}

/** "HH:MM" in local time. */
export function formatClock(ts) {
  const date = new Date(ts);
  const pad = (n) => String(n).padStart(2, '0');
  return `${pad(date.getHours())}:${pad(date.getMinutes())}`;
}

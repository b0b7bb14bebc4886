// Keeping the previous state object when a new answer says the same thing, so React bails out of
// the render (and of the layout after it) on every poll that changed nothing.

/** `state` merged with `partial`; `state` itself when every member of `partial` is already there. */
export function mergeState(state, partial) {
  for (const key of Object.keys(partial)) {
    if (!Object.is(state[key], partial[key])) return { ...state, ...partial };
  }
  return state;
}

const sameRecord = (a, b) => {
  if (Object.is(a, b)) return true;
  if (a === null || b === null || typeof a !== 'object' || typeof b !== 'object') return false;
  const keys = Object.keys(a);
  return keys.length === Object.keys(b).length && keys.every((key) => Object.hasOwn(b, key) && Object.is(a[key], b[key]));
};

/** `previous` when `next` holds the same records in the same order (members compared one level deep), else `next`. */
export function keepIfSameList(previous, next) {
  if (previous.length !== next.length) return next;
  return previous.every((record, i) => sameRecord(record, next[i])) ? previous : next;
}

// Re-renders a panel when something it reads from the connection client changes.

import { useEffect, useReducer } from 'react';

/** Calls `subscribe(onChange)` (which returns its undo) and re-renders on each change. */
export function useChanges(subscribe, deps) {
  const [, bump] = useReducer((n) => n + 1, 0);
  useEffect(() => (subscribe ? subscribe(bump) : undefined), deps); // eslint-disable-line react-hooks/exhaustive-deps
}

/** Listens to the data channel `label` of `client` while mounted. */
export function useChannel(client, label, listener) {
  useEffect(() => (client ? client.hub.subscribe(label, listener) : undefined), [client, label, listener]);
}

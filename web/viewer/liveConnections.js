// The page-wide registry of live viewer connections: every connection client enters it when made
// and leaves it when disconnected, so that the session page can hang up what its viewers left.

const live = new Set();

export function registerConnection(connection) {
  live.add(connection);
}

export function unregisterConnection(connection) {
  live.delete(connection);
}

/** Disconnects every registered connection (a failure is ignored); returns how many there were. */
export function hangUpAll() {
  const entries = [...live];
  live.clear();
  for (const connection of entries) {
    try {
      connection.disconnect();
    } catch {
      // the connection is gone either way
    }
  }
  return entries.length;
}

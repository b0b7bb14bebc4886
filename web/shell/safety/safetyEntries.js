// The security-code entries of the native side's JSON text: only well-formed entries count.

/** The entries of `text` (a JSON list) that have a text `viewerId` and a text `code`. */
export function parseSafetyEntries(text) {
  let list;
  try {
    list = JSON.parse(text);
  } catch {
    return [];
  }
  if (!Array.isArray(list)) return [];
  return list.filter(
    (entry) =>
      entry !== null &&
      typeof entry === 'object' &&
      typeof entry.viewerId === 'string' &&
      typeof entry.code === 'string',
  );
}

/** The entries to show: those whose viewer was not dismissed, in the order received. */
export function visibleEntries(entries, dismissed) {
  return entries.filter((entry) => !dismissed.has(entry.viewerId));
}

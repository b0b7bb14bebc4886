// What the technician did in this session (scripts, installs, elevation answers, reboot), kept
// for the session summary. No screen content, no typed text, no password.

export function createSessionJournal(now = () => Date.now()) {
  const entries = [];
  return {
    add(entry) {
      entries.push({ ...entry, at: new Date(now()).toISOString() });
    },
    entries: () => [...entries],
  };
}

/** The file name of a saved summary: "session-" + machine id + "-" + YYYY-MM-DD + ".md". */
export function summaryFileName(targetId, date) {
  const pad = (n) => String(n).padStart(2, '0');
  return `session-${targetId}-${date.getFullYear()}-${pad(date.getMonth() + 1)}-${pad(date.getDate())}.md`;
}

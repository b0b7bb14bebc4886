// CPU time of processes, read from /proc: for the benchmarks that report a process tree's share
// of one core over a measuring window.
import { execFileSync } from 'node:child_process';
import { readFileSync, readdirSync } from 'node:fs';

export const ticksPerSecond = Number(execFileSync('getconf', ['CLK_TCK'], { encoding: 'utf8' }));

// The command name, the parent and the user + system ticks from a /proc stat line (of a process
// or of a thread); the fields after the command name, which may itself hold spaces.
export function parseStat(stat) {
  const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
  return {
    comm: stat.slice(stat.indexOf('(') + 1, stat.lastIndexOf(')')),
    ppid: Number(fields[1]),
    ticks: Number(fields[11]) + Number(fields[12]),
  };
}

// pid -> { comm, ppid, ticks } for every process.
export function processTable() {
  const table = new Map();
  for (const name of readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    try {
      table.set(Number(name), parseStat(readFileSync(`/proc/${name}/stat`, 'utf8')));
    } catch {
      // ended meanwhile
    }
  }
  return table;
}

// pid -> ticks for `root` and every process below it.
export function treeTicks(root) {
  const table = processTable();
  const out = new Map();
  const walk = (pid) => {
    const entry = table.get(pid);
    if (!entry || out.has(pid)) return;
    out.set(pid, entry.ticks);
    for (const [child, e] of table) if (e.ppid === pid) walk(child);
  };
  walk(root);
  return out;
}

// Starts measuring the tree under `root`; the returned function gives the share of one core (in
// %) it used since. Processes that started meanwhile count from zero, those that ended are left out.
export function cpuShare(root) {
  const before = treeTicks(root);
  const started = process.hrtime.bigint();
  return () => {
    const after = treeTicks(root);
    const seconds = Number(process.hrtime.bigint() - started) / 1e9;
    let ticks = 0;
    for (const [pid, now] of after) ticks += now - (before.get(pid) ?? 0);
    return (100 * ticks) / ticksPerSecond / seconds;
  };
}

// The program run by an ordinary local account instead of root, as people run it: the account
// tlp-e2e-user (made when missing; the suite runs as root), its own home and its own entry of the
// display's X authority; its browser keeps the sandbox root's runs leave out. Where the account
// cannot reach the build's executable (a checkout in a folder only root may enter), a copy of the
// executable in a folder it may enter runs instead: the program needs nothing else beside it.
import { execFileSync, spawn, spawnSync } from 'node:child_process';
import { chmodSync, copyFileSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { kProgram, startProgram } from './program.mjs';

export const kAccountName = 'tlp-e2e-user';

const runs = (file, args, opts = {}) => spawnSync(file, args, { stdio: 'ignore', ...opts }).status === 0;

function accountIds() {
  const entry = spawnSync('getent', ['passwd', kAccountName], { encoding: 'utf8' });
  if (entry.status !== 0) return null;
  const [, , uid, gid] = entry.stdout.trim().split(':');
  return { uid: Number(uid), gid: Number(gid) };
}

// The account, made when missing: { name, uid, gid }, or { skip: reason } where this run cannot
// act as another account.
export function ordinaryAccount() {
  if (process.getuid() !== 0) return { skip: 'running the program as another account needs root' };
  let ids = accountIds();
  if (!ids) {
    // A login account's uid (UID_MIN..UID_MAX), as the people who run the program have; no home.
    execFileSync('useradd', ['--no-create-home', '--shell', '/usr/sbin/nologin', kAccountName]);
    ids = accountIds();
  }
  // The browser's sandbox needs user namespaces of an unprivileged account.
  if (!runs('unshare', ['--user', 'true'], { uid: ids.uid, gid: ids.gid })) {
    return { skip: `${kAccountName} may not make a user namespace: the browser's sandbox cannot start` };
  }
  return { name: kAccountName, ...ids };
}

// The executable the account may run: the build's, or a copy (removed by `done`).
function executableFor(account) {
  if (runs('test', ['-x', kProgram], { uid: account.uid, gid: account.gid })) return { program: kProgram, done() {} };
  const dir = mkdtempSync(join(tmpdir(), 'tlp-e2e-exe-'));
  chmodSync(dir, 0o755);
  const program = join(dir, 'tessaline-fieldassist');
  copyFileSync(kProgram, program);
  chmodSync(program, 0o755);
  return { program, done: () => rmSync(dir, { recursive: true, force: true }) };
}

// The display's cookie in an authority file of the account's own, in `home`.
function ownXauthority(account, home) {
  if (!process.env.XAUTHORITY || !process.env.DISPLAY) return {};
  const file = join(home, '.Xauthority');
  const cookie = execFileSync('xauth', ['nlist', process.env.DISPLAY]);
  execFileSync('xauth', ['-f', file, 'nmerge', '-'], { input: cookie, stdio: ['pipe', 'ignore', 'ignore'] });
  return { XAUTHORITY: file };
}

// startProgram with the program run as `account`, its home (and every folder in it) the
// account's; `extraEnv` as for startProgram. The machine folder is the caller's to make.
export async function startProgramAs(account, { extraEnv = {} } = {}) {
  const exe = executableFor(account);
  try {
    const run = await startProgram({
      extraEnv,
      launch: (env) => {
        const auth = ownXauthority(account, env.HOME);
        execFileSync('chown', ['-R', `${account.uid}:${account.gid}`, env.HOME]);
        return spawn(exe.program, [], {
          env: { ...env, ...auth, USER: account.name, LOGNAME: account.name },
          uid: account.uid,
          gid: account.gid,
          stdio: ['ignore', 'ignore', 'pipe'],
        });
      },
    });
    const stop = run.stop;
    run.stop = async () => {
      await stop();
      exe.done();
    };
    return run;
  } catch (e) {
    exe.done();
    throw e;
  }
}

// The machine folder as scripts/install-machine-folder makes it, in a folder of its own that
// every account may enter: { machine, remove }.
export function installedMachineFolder() {
  const dir = mkdtempSync(join(tmpdir(), 'tlp-e2e-installed-'));
  chmodSync(dir, 0o755);
  const machine = join(dir, 'TessalinePro');
  execFileSync(join(import.meta.dirname, '../../../scripts/install-machine-folder'), [machine], { stdio: 'pipe' });
  return {
    machine,
    // Append-only logs go only with the attribute removed.
    remove() {
      spawnSync('chattr', ['-R', '-a', machine], { stdio: 'ignore' });
      rmSync(dir, { recursive: true, force: true });
    },
  };
}

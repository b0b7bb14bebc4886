// The host's side of a technician's "procs" data channel: turns the viewer's requests into the
// process and service commands and sends their results or error texts back, cut into fragments
// when long.
//
//   viewer → host  {t:"list_procs"}  {t:"list_svcs"}  {t:"kill", pid}  {t:"svc", name, action}
//                  {t:"svc_startup", name, startup}
//   host → viewer  {t:"procs", list}  {t:"svcs", list, caps?}  {t:"ok", for, target, ...}
//                  {t:"error", for, msg}  {t:"frag", seq, total, data}
//
// At most one list of each kind is fetched at a time; requests arriving meanwhile cause exactly one
// more fetch after it. Runs on the page's script thread.

import { errorText } from './errorText.js';

/** Code units per fragment, and the most fragments a viewer accepts for one message. */
export const PROCS_FRAGMENT_UNITS = 8000;
export const PROCS_MAX_FRAGMENTS = 4096;
export const START_MODES = ['automatic', 'manual', 'disabled'];
const SERVICE_ACTIONS = ['start', 'stop', 'restart'];

export const JIT_REVOKED_TEXT = 'Temps alloué écoulé : gestionnaire de processus refusé par l’hôte.';
export const VIEW_ONLY_TEXT = 'Observation seule : action refusée par l’hôte.';
export const UNSUPPORTED_MODE_TEXT = 'Type de démarrage non pris en charge par cet hôte.';
export const NO_STARTUP_TEXT = 'Modification du type de démarrage non prise en charge par cet hôte.';

export class ProcMgrHostEngine {
  /**
   * `ops`: `send` (text; may throw), `listProcs` (), `listSvcs` (), `killProc` (pid, viewerId),
   * `svcAction` (name, action, viewerId), `svcStartup` (name, startup; optional), `viewOnly` (),
   * `jitRevoked` (), `log` (text). The calls answer promises.
   */
  constructor(ops) {
    this.ops = ops;
    this.disposed = false;
    this.enVol = { procs: false, svcs: false };
    this.redemande = { procs: false, svcs: false };
  }

  onString(text) {
    if (this.disposed) return;
    let message;
    try {
      message = JSON.parse(text);
    } catch {
      return;
    }
    if (this.rejectIfJitRevoked(message)) return;
    switch (message?.t) {
      case 'list_procs':
        this.handleListProcs();
        break;
      case 'list_svcs':
        this.handleListSvcs();
        break;
      case 'kill':
        if (!this.rejectIfViewOnly('kill')) this.handleKill(message);
        break;
      case 'svc':
        if (!this.rejectIfViewOnly('svc')) this.handleSvc(message);
        break;
      case 'svc_startup':
        if (!this.rejectIfViewOnly('svc_startup')) this.handleSvcStartup(message);
        break;
      default:
        break;
    }
  }

  dispose() {
    this.disposed = true;
  }

  rejectIfJitRevoked(message) {
    if (!this.ops.jitRevoked()) return false;
    const error = { t: 'error' };
    if (message?.t !== undefined) error.for = message.t;
    error.msg = JIT_REVOKED_TEXT;
    this.sendMsg(error);
    return true;
  }

  rejectIfViewOnly(type) {
    if (!this.ops.viewOnly()) return false;
    this.sendMsg({ t: 'error', for: type, msg: VIEW_ONLY_TEXT });
    return true;
  }

  handleListProcs() {
    return this.handleListe('procs');
  }

  handleListSvcs() {
    return this.handleListe('svcs');
  }

  async handleListe(kind) {
    if (this.enVol[kind]) {
      this.redemande[kind] = true;
      return;
    }
    this.enVol[kind] = true;
    try {
      do {
        this.redemande[kind] = false;
        const list = await (kind === 'procs' ? this.ops.listProcs() : this.ops.listSvcs());
        if (this.disposed) return;
        if (kind === 'procs') this.sendMsg({ t: 'procs', list });
        else this.sendMsg({ t: 'svcs', list, ...(this.ops.svcStartup ? { caps: ['svc_startup'] } : {}) });
      } while (this.redemande[kind] && !this.disposed);
    } catch (error) {
      this.sendMsg({ t: 'error', for: kind === 'procs' ? 'list_procs' : 'list_svcs', msg: errorText(error) });
    } finally {
      this.enVol[kind] = false;
      this.redemande[kind] = false;
    }
  }

  async handleKill(message) {
    if (typeof message.pid !== 'number') return;
    try {
      await this.ops.killProc(message.pid, message.viewerId);
      this.sendMsg({ t: 'ok', for: 'kill', target: String(message.pid) });
    } catch (error) {
      this.sendMsg({ t: 'error', for: 'kill', msg: errorText(error) });
    }
  }

  async handleSvc(message) {
    if (typeof message.name !== 'string' || !SERVICE_ACTIONS.includes(message.action)) return;
    try {
      await this.ops.svcAction(message.name, message.action, message.viewerId);
      this.sendMsg({ t: 'ok', for: 'svc', target: message.name });
    } catch (error) {
      this.sendMsg({ t: 'error', for: 'svc', msg: errorText(error) });
    }
  }

  async handleSvcStartup(message) {
    if (typeof message.name !== 'string' || !START_MODES.includes(message.startup)) {
      this.sendMsg({ t: 'error', for: 'svc_startup', msg: UNSUPPORTED_MODE_TEXT });
      return;
    }
    if (!this.ops.svcStartup) {
      this.sendMsg({ t: 'error', for: 'svc_startup', msg: NO_STARTUP_TEXT });
      return;
    }
    try {
      const change = await this.ops.svcStartup(message.name, message.startup);
      this.sendMsg({
        t: 'ok',
        for: 'svc_startup',
        target: message.name,
        previous: START_MODES.includes(change?.previous) ? change.previous : null,
        startup: START_MODES.includes(change?.startup) ? change.startup : message.startup,
      });
    } catch (error) {
      this.sendMsg({ t: 'error', for: 'svc_startup', msg: errorText(error) });
    }
  }

  sendMsg(message) {
    if (this.disposed) return;
    try {
      const text = JSON.stringify(message);
      if (text.length <= PROCS_FRAGMENT_UNITS) {
        this.ops.send(text);
        return;
      }
      const total = Math.ceil(text.length / PROCS_FRAGMENT_UNITS);
      // The viewer drops a message of more fragments: say so instead of sending it.
      if (total > PROCS_MAX_FRAGMENTS) throw new Error(`message de ${total} fragments (au plus ${PROCS_MAX_FRAGMENTS})`);
      for (let seq = 0; seq < total; seq += 1) {
        const data = text.slice(seq * PROCS_FRAGMENT_UNITS, (seq + 1) * PROCS_FRAGMENT_UNITS);
        this.ops.send(JSON.stringify({ t: 'frag', seq, total, data }));
      }
    } catch (error) {
      this.ops.log(`[procs-host] send: ${errorText(error)}`);
      if (message.t === 'error') return;
      const type = message.t === 'procs' ? 'list_procs' : message.t === 'svcs' ? 'list_svcs' : message.t;
      try {
        this.ops.send(JSON.stringify({ t: 'error', for: type, msg: `Envoi impossible : ${errorText(error)}` }));
      } catch {
        // The channel refuses even the error: nothing more to do.
      }
    }
  }
}

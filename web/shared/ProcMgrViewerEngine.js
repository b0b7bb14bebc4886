// The viewer's side of the "procs" data channel: sends the technician's requests and hands the
// host's answers to its owner, joining fragmented messages first. Runs on the page's script
// thread.

import { errorText } from './errorText.js';
import { PROCS_MAX_FRAGMENTS, START_MODES } from './ProcMgrHostEngine.js';

export const UNKNOWN_ERROR_TEXT = 'Erreur inconnue.';

export class ProcMgrViewerEngine {
  /**
   * `ops`: `send` (text; may throw), `onProcs` (list), `onSvcs` (list, {startupEditable}),
   * `onOk` (type, target, change), `onError` (type, text), `log` (text).
   */
  constructor(ops) {
    this.ops = ops;
    this.disposed = false;
    this.resetFrag();
  }

  requestProcs() {
    return this.sendMsg({ t: 'list_procs' });
  }

  requestSvcs() {
    return this.sendMsg({ t: 'list_svcs' });
  }

  kill(pid, viewerId) {
    return this.sendMsg({ t: 'kill', pid, viewerId });
  }

  svcAction(name, action, viewerId) {
    return this.sendMsg({ t: 'svc', name, action, viewerId });
  }

  svcStartup(name, startup) {
    if (!START_MODES.includes(startup)) return false;
    return this.sendMsg({ t: 'svc_startup', name, startup });
  }

  dispose() {
    this.disposed = true;
    this.resetFrag();
  }

  resetFrag() {
    this.fragParts = [];
    this.fragTotal = 0;
  }

  onString(text) {
    if (this.disposed) return;
    let message;
    try {
      message = JSON.parse(text);
    } catch {
      return;
    }
    if (message?.t === 'frag') {
      this.onFrag(message);
      return;
    }
    this.handle(message);
  }

  onFrag(fragment) {
    const { seq, total, data } = fragment;
    const valid =
      Number.isInteger(seq) && Number.isInteger(total) && typeof data === 'string' &&
      total >= 1 && total <= PROCS_MAX_FRAGMENTS && seq >= 0 && seq < total;
    if (!valid) {
      this.resetFrag();
      return;
    }
    if (seq === 0) {
      this.fragParts = [];
      this.fragTotal = total;
    } else if (seq !== this.fragParts.length || total !== this.fragTotal || this.fragParts.length === 0) {
      this.resetFrag();
      return;
    }
    this.fragParts.push(data);
    if (this.fragParts.length < this.fragTotal) return;
    const whole = this.fragParts.join('');
    this.resetFrag();
    this.onString(whole);
  }

  handle(message) {
    switch (message?.t) {
      case 'procs':
        if (Array.isArray(message.list)) this.ops.onProcs(message.list);
        break;
      case 'svcs':
        if (Array.isArray(message.list)) {
          const startupEditable = Array.isArray(message.caps) && message.caps.includes('svc_startup');
          this.ops.onSvcs(message.list, { startupEditable });
        }
        break;
      case 'ok': {
        const change =
          message.for === 'svc_startup'
            ? {
                startup: START_MODES.includes(message.startup) ? message.startup : undefined,
                previous: START_MODES.includes(message.previous) ? message.previous : undefined,
              }
            : undefined;
        this.ops.onOk(message.for, message.target, change);
        break;
      }
      case 'error':
        this.ops.onError(message.for, typeof message.msg === 'string' ? message.msg : UNKNOWN_ERROR_TEXT);
        break;
      default:
        break;
    }
  }

  sendMsg(message) {
    if (this.disposed) return false;
    try {
      this.ops.send(JSON.stringify(message));
      return true;
    } catch (error) {
      this.ops.log(`[procs-viewer] send: ${errorText(error)}`);
      return false;
    }
  }
}

// What the host does with the technicians' control messages ("hid" channel): input through the
// one promise chain that keeps its order up to the native queue, the privileged requests whose
// answers the engine sends back to the requester, display selection, the black screen, the live
// statistics and the once-at-a-time collections. Every call a technician's message causes names
// that technician (its requester), so that the program bounds it among that technician's calls;
// the black screen, the display list, the display choice and the statistics snapshot have one call
// in flight, a repeat asked meanwhile coalesced into one that follows it, and a technician's
// repeats start at most once every REPEAT_SPACING_MS. Built by the host session
// with its engine, which relays the messages to `hidHandlers()`; runs on the page's script thread
// and owns its timers (`dispose` clears them).

import { approveUacAnswer, blackScreenErrorCode, inputCommand, installMode } from './hidInput.js';
import { DisplaySelection } from './videoPath.js';
import { Coalesced } from '../shared/coalesced.js';
import { errorText } from '../shared/errorText.js';

export const HID_REPORT_INTERVAL_MS = 5000;
export const LIVE_STATS_INTERVAL_MS = 3000;
export const TELEMETRY_COOLDOWN_MS = 3000;
export const INVENTORY_COOLDOWN_MS = 10000;
// The least time between two starts of a state change or list a technician repeats (the black
// screen, the displays, the clipboard text, the chat window): a flood of them costs a few calls a
// second, never as many as the program can answer.
export const REPEAT_SPACING_MS = 200;
// A display choice sets the capture up again (its shared memory, its X resources), which costs
// the display server more than the other repeats: at most one a second.
export const DISPLAY_CHOICE_SPACING_MS = 1000;

const kTelemetryBusy = 'Collecte déjà en cours ou trop fréquente — réessayez dans quelques secondes.';
const kInventoryBusy = 'Inventaire déjà en cours ou trop fréquent — réessayez dans quelques secondes.';
const kScriptRestricted = 'Niveau « sans fichiers/presse-papier » : exécution de script refusée par l’hôte.';
const kInstallRestricted = 'Niveau « sans fichiers/presse-papier » : installation d\'application refusée par l’hôte.';
// A technician keeps one script and one install in flight; past that, the answer the supervisor
// gives a second one.
export const SCRIPT_BUSY_TEXT = 'Un script est déjà en cours d\'exécution sur la machine hôte (un seul à la fois).';
export const INSTALL_BUSY_TEXT = 'Une installation est déjà en cours sur la machine hôte (une seule à la fois).';

function ignore(promise) {
  Promise.resolve(promise).catch(() => {});
}

/** One collection at a time, and none sooner than `cooldownMs` after the last one finished. */
class Throttled {
  constructor(cooldownMs, now) {
    this.cooldownMs = cooldownMs;
    this.now = now;
    this.busy = false;
    this.finishedAt = null;
  }

  mayStart() {
    if (this.busy) return false;
    return this.finishedAt === null || this.now() - this.finishedAt >= this.cooldownMs;
  }

  async run(work) {
    this.busy = true;
    try {
      return await work();
    } finally {
      this.busy = false;
      this.finishedAt = this.now();
    }
  }
}

export class HostControl {
  /**
   * `engine`: the host engine (`sendToAll(type, fields)`, `isRestricted(viewerId)`, `requesterOf(viewerId)`); `invoke`: the native
   * commands; `selection`: the chosen display, shared with the video path; `video`: the video
   * path told of a display choice (or null); `now`: milliseconds (injected for tests).
   */
  constructor({ engine, invoke, selection = new DisplaySelection(), video = null, now = () => Date.now() }) {
    this.engine = engine;
    this.invoke = invoke;
    this.selection = selection;
    this.video = video;
    this.now = now;

    this.chain = Promise.resolve();
    this.received = 0;
    this.finished = 0;
    this.slowestMs = 0;
    this.reportTimer = setInterval(() => this.report(), HID_REPORT_INTERVAL_MS);

    this.liveStatsSubscribers = 0;
    this.liveStatsTimer = null;
    // The requester of the last subscription: the snapshots are taken on its behalf.
    this.liveStatsFor = null;
    this.snapshot = new Coalesced();
    this.blackScreenSwitch = new Coalesced({ spacingMs: REPEAT_SPACING_MS, now });
    this.displayListing = new Coalesced({ spacingMs: REPEAT_SPACING_MS, now });
    this.displayChoice = new Coalesced({ spacingMs: DISPLAY_CHOICE_SPACING_MS, now });
    this.telemetry = new Throttled(TELEMETRY_COOLDOWN_MS, now);
    this.inventory = new Throttled(INVENTORY_COOLDOWN_MS, now);
    // "script:<requester>" and "install:<requester>" while that request waits for its answer.
    this.inFlight = new Set();
  }

  /**
   * `args` of a call made for `viewerId`'s request, with the requester the engine names for that
   * technician: the program bounds each technician's calls by it.
   */
  from(viewerId, args = {}) {
    const requester = this.engine.requesterOf?.(viewerId);
    return typeof requester === 'string' ? { ...args, requester } : args;
  }

  /** Who `viewerId` is for the bounds of this page: its requester, else the viewer itself. */
  who(viewerId) {
    return this.engine.requesterOf?.(viewerId) ?? viewerId;
  }

  dispose() {
    clearInterval(this.reportTimer);
    this.reportTimer = null;
    this.stopLiveStats();
    for (const repeats of [this.blackScreenSwitch, this.displayListing, this.displayChoice]) repeats.cancel();
  }

  /**
   * The handlers of the viewers' messages this module answers, by type (see hidMessages.js): each
   * gets (viewerId, fields); a request's handler resolves with its answer's fields.
   */
  hidHandlers() {
    return {
      hid: (viewerId, message) => this.handleInput(viewerId, message),
      reboot: (viewerId, { safeMode }) => this.reboot(viewerId, safeMode),
      black_screen: (viewerId, { on }) => this.blackScreenSwitch.run(() => this.blackScreen(viewerId, on)),
      list_displays: (viewerId) => this.displayListing.run(() => this.listDisplays(viewerId)),
      select_display: (viewerId, { displayId }) => this.displayChoice.run(() => this.selectDisplay(viewerId, displayId)),
      collect_telemetry: (viewerId, { requestId }) => this.collectTelemetry(requestId, viewerId),
      collect_inventory: (viewerId, { requestId }) => this.collectInventory(requestId, viewerId),
      run_approved_script: (viewerId, request) => this.runScript(viewerId, request),
      install_app: (viewerId, request) => this.installApp(viewerId, request),
      live_stats: (viewerId, { on }) => this.liveStats(on, viewerId),
    };
  }

  // ---- input, in arrival order across every technician ----

  /**
   * Appends one input message to the chain; resolves when it has been handled, with the answer of
   * an "approve_uac" (the members of its "approve_uac_result") or nothing.
   */
  handleInput(viewerId, message) {
    this.received += 1;
    const turn = this.chain.then(async () => {
      const start = this.now();
      let answer;
      try {
        answer = await this.dispatchInput(viewerId, message);
      } catch (error) {
        console.warn('[HOST] HID dispatch error:', error);
      }
      this.finished += 1;
      this.slowestMs = Math.max(this.slowestMs, this.now() - start);
      return answer;
    });
    this.chain = turn;
    return turn;
  }

  async dispatchInput(viewerId, message) {
    if (message.kind === 'decline_uac' || message.kind === 'approve_uac') {
      return this.uacAction(viewerId, message.kind);
    }
    const call = inputCommand(message, this.selection.display);
    if (!call) return undefined;
    await this.invoke(call.command, this.from(viewerId, call.args));
    if (call.command === 'send_sas') console.log('[HOST] send_sas → Ctrl+Alt+Suppr déclenché');
    return undefined;
  }

  async uacAction(viewerId, kind) {
    const approve = kind === 'approve_uac';
    try {
      await this.invoke('audit_uac_action', this.from(viewerId, { viewerId, action: approve ? 'uac_approve' : 'uac_decline' }));
    } catch (error) {
      console.warn(`[HOST] ${kind} bloqué (audit SYSTEM indisponible):`, error);
      return undefined;
    }
    if (!approve) {
      console.log('[HOST] decline_uac → invites fermées:', await this.invoke('decline_uac', this.from(viewerId)));
      return undefined;
    }
    let result;
    try {
      result = await this.invoke('approve_uac', this.from(viewerId, { viewerId }));
    } catch (error) {
      console.warn('[HOST] approve_uac invoke error:', error);
      return { ok: false, reason: 'failed' };
    }
    const answer = approveUacAnswer(result);
    console.log('[HOST] approve_uac →', answer.ok ? 'approuvé' : 'échec', result?.message);
    return answer;
  }

  /** The 5 s processing report; the slowest time starts again from 0 after each report. */
  report() {
    const slowest = Math.round(this.slowestMs);
    this.slowestMs = 0;
    const message = `HID recus=${this.received} traites=${this.finished} en_attente=${this.received - this.finished} plus_lent_depuis_le_dernier_rapport=${slowest}ms`;
    ignore(this.invoke('cursor_diag_log', { message }));
  }

  // ---- requests that start at once ----

  async reboot(viewerId, safeMode) {
    try {
      await this.invoke('request_reboot', this.from(viewerId, { viewerId, safeMode }));
    } catch (error) {
      console.warn('[HOST] request_reboot a échoué:', error);
    }
  }

  async blackScreen(viewerId, on) {
    // The browser's capture would show the black window: native frames from before it shows.
    if (on) this.video?.overlayShown('black-screen');
    try {
      await this.invoke('set_black_screen', this.from(viewerId, { on }));
      if (!on) this.video?.overlayHidden('black-screen');
      this.engine.sendToAll('black_screen', { on });
    } catch (error) {
      if (on) this.video?.overlayHidden('black-screen');
      console.warn('[HOST] set_black_screen failed:', error);
      this.engine.sendToAll('black_screen', { on: false, error: on ? blackScreenErrorCode(errorText(error)) : undefined });
    }
  }

  async listDisplays(viewerId) {
    try {
      const list = await this.invoke('list_displays', this.from(viewerId));
      this.engine.sendToAll('displays', { list, currentId: this.selection.id });
    } catch (error) {
      console.warn('[HOST] list_displays error:', error);
    }
  }

  /**
   * The technician's display: native frames and pointer coordinates follow it, the video path
   * sends its size again; the browser's own capture switches to it.
   */
  async selectDisplay(viewerId, displayId) {
    try {
      await this.invoke('select_display', this.from(viewerId, { displayId }));
      this.selection.id = displayId;
      this.video?.clearScreenSizeSent();
      const list = await this.invoke('list_displays', this.from(viewerId));
      this.engine.sendToAll('displays', { list, currentId: displayId });
      const display = Array.isArray(list) ? list.find((d) => d?.id === displayId) : undefined;
      if (!display) return;
      this.selection.display = display;
      this.video?.displaySelected(display);
    } catch (error) {
      console.warn('[HOST] select_display error:', error);
    }
  }

  /** The members of the "telemetry_result" answering `requestId`. */
  async collectTelemetry(requestId, viewerId) {
    if (!this.telemetry.mayStart()) return { requestId, telemetry: '', error: kTelemetryBusy };
    return this.telemetry.run(async () => {
      try {
        return { requestId, telemetry: await this.invoke('collect_telemetry', this.from(viewerId)) };
      } catch (error) {
        return { requestId, telemetry: '', error: errorText(error) };
      }
    });
  }

  /** The members of the "inventory_report" answering `requestId`. */
  async collectInventory(requestId, viewerId) {
    if (!this.inventory.mayStart()) return { requestId, data: '', error: kInventoryBusy };
    return this.inventory.run(async () => {
      try {
        return { requestId, data: await this.invoke('collect_inventory', this.from(viewerId)) };
      } catch (error) {
        return { requestId, data: '', error: errorText(error) };
      }
    });
  }

  /** The members of the "run_script_result" answering the request. */
  async runScript(viewerId, { requestId, shell, script }) {
    if (this.engine.isRestricted(viewerId)) return refusal(requestId, kScriptRestricted, 'script_blocked_restricted');
    const args = this.from(viewerId, { viewerId, shell: textOr(shell), script: textOr(script) });
    return this.oneAtATime(`script:${this.who(viewerId)}`, requestId, SCRIPT_BUSY_TEXT, () =>
      this.invoke('run_approved_script', args),
    );
  }

  /** The members of the "install_app_result" answering the request. */
  async installApp(viewerId, { requestId, source, packageId, sha256, mode }) {
    if (this.engine.isRestricted(viewerId)) return refusal(requestId, kInstallRestricted, 'install_blocked_restricted');
    const args = this.from(viewerId, {
      viewerId,
      source: textOr(source),
      packageId: textOr(packageId),
      sha256: textOr(sha256),
      mode: installMode(mode, source),
    });
    return this.oneAtATime(`install:${this.who(viewerId)}`, requestId, INSTALL_BUSY_TEXT, () => {
      if (args.source === 'host_file_interactive') ignore(this.invoke('start_input_diagnostics', this.from(viewerId)));
      return this.invoke('install_approved_app', args);
    });
  }

  /** The answer of `call`, unless the request `key` is already in flight: then `busy` at once. */
  async oneAtATime(key, requestId, busy, call) {
    if (this.inFlight.has(key)) return { requestId, exit: -1, stdout: '', stderr: '', error: busy };
    this.inFlight.add(key);
    try {
      return await processAnswer(requestId, call);
    } finally {
      this.inFlight.delete(key);
    }
  }

  // ---- live statistics, one subscription count for every technician ----

  /** `viewerId`: the technician who asked; the snapshots go to every technician all the same. */
  liveStats(on, viewerId) {
    if (on) {
      this.liveStatsFor = viewerId;
      this.liveStatsSubscribers += 1;
      if (this.liveStatsSubscribers === 1) {
        this.liveStatsTimer = setInterval(() => this.sendLiveStats(), LIVE_STATS_INTERVAL_MS);
      }
      return;
    }
    this.liveStatsSubscribers = Math.max(0, this.liveStatsSubscribers - 1);
    if (this.liveStatsSubscribers === 0) this.stopLiveStats();
  }

  stopLiveStats() {
    this.liveStatsSubscribers = 0;
    clearInterval(this.liveStatsTimer);
    this.liveStatsTimer = null;
  }

  /** One tick: a snapshot, unless the last tick's is still awaited (this tick is then skipped). */
  sendLiveStats() {
    if (this.snapshot.busy) return;
    this.snapshot.run(async () => {
      try {
        this.engine.sendToAll('live_stats_snapshot', await this.invoke('get_live_stats_snapshot', this.from(this.liveStatsFor)));
      } catch {
        // skipped tick
      }
    });
  }
}

function textOr(value) {
  return typeof value === 'string' ? value : '';
}

function refusal(requestId, error, code) {
  return { requestId, exit: -1, stdout: '', stderr: '', error, code };
}

async function processAnswer(requestId, call) {
  try {
    const result = await call();
    return { requestId, exit: result?.exit, stdout: result?.stdout, stderr: result?.stderr };
  } catch (error) {
    return { requestId, exit: -1, stdout: '', stderr: '', error: errorText(error) };
  }
}

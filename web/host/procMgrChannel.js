// The host page's "procs" channel: one ProcMgrHostEngine per technician's channel, its operations
// bound to the technician's peer and to the native process and service commands. The host session
// hands it to every ViewerPeer as "procs".

import { invoke } from '../lib/bridge.js';
import { withRequester } from './ViewerPeer.js';
import { ProcMgrHostEngine } from '../shared/ProcMgrHostEngine.js';

// A service change goes through the supervisor's run-script pipe: a technician keeps one in
// flight, whatever channel or viewer id it comes by; past that, the answer the supervisor gives a
// second one.
export const SERVICE_CHANGE_BUSY_TEXT = 'Un script est déjà en cours d\'exécution sur la machine hôte (un seul à la fois).';
const changing = new Set(); // requesters (else viewer ids) with a service change in flight

async function oneChangeAtATime(who, change) {
  if (changing.has(who)) throw SERVICE_CHANGE_BUSY_TEXT;
  changing.add(who);
  try {
    return await change();
  } finally {
    changing.delete(who);
  }
}

/**
 * The engine of `peer`'s "procs" `channel`. The native commands always receive the peer's own
 * viewer id and requester, whatever a message carries. `native` ({invoke}) stands in for the
 * bridge in tests.
 */
export function setupProcMgrChannel(peer, channel, native = {}) {
  const invokeNative = native.invoke ?? invoke;
  const call = (command, args) => invokeNative(command, withRequester(peer, args));
  const who = peer.requester ?? peer.viewerId;
  return new ProcMgrHostEngine({
    send: (text) => channel.send(text),
    listProcs: () => call('pm_list_processes', {}),
    listSvcs: () => call('pm_list_services', {}),
    killProc: (pid) => call('pm_kill_process', { pid, viewerId: peer.viewerId }),
    svcAction: (name, action) =>
      oneChangeAtATime(who, () => call('pm_service_action', { name, action, viewerId: peer.viewerId })),
    svcStartup: (name, startup) =>
      oneChangeAtATime(who, () => call('pm_service_startup', { name, startup, viewerId: peer.viewerId })),
    viewOnly: () => peer.viewOnly === true,
    jitRevoked: () => peer.jitRevoked === true,
    log: (text) => console.log(text),
  });
}

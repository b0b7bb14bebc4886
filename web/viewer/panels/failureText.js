// The failures that the viewer's own layers word natively (the file channel, the installer
// upload, the requests on "hid", their waits and the inventory's report) and the device's refusals
// of process and service requests, shown in the page's language: each known text has a key of the
// language tables; a text the viewer does not know (a device's or the system's own words) is shown
// as it is.

import { errorText } from '../../shared/errorText.js';
import { TEXT as FILE_TEXT } from '../../shared/fileChannelEngine.js';
import { INSTALLER_TEXT } from '../installerUpload.js';
import {
  INVENTORY_TIMEOUT_TEXT, INVENTORY_UNREADABLE_TEXT, TELEMETRY_TIMEOUT_TEXT, inventoryTooLargeText,
} from './inventoryModel.js';
import { REQUEST_TEXT } from '../ViewerSessionClient.js';
import { JIT_REVOKED_TEXT, VIEW_ONLY_TEXT } from '../../shared/ProcMgrHostEngine.js';

// The device's own words for the process and service requests that the page has words of its own
// for: the refusals of its "procs" channel and the native texts of the service commands.
const kDeviceTexts = [
  [JIT_REVOKED_TEXT, 'session.jitExpiredBody'],
  ['Accès JIT expiré — arrêt de processus suspendu.', 'session.jitExpiredBody'],
  [VIEW_ONLY_TEXT, 'viewOnly.banner'],
  ['Délai dépassé lors de la liste des services.', 'files.newFolderErrNoReply'],
];
// Those that name the service, matched whatever the name, and the services list's failure with
// its code (handed to the page's text as `code`).
const kDeviceShapes = [
  [/^Service protégé : le type de démarrage de .+ ne se modifie pas à distance\.$/, 'procMgr.startupLocked', []],
  [/^Service protégé : .+ ne s'arrête pas à distance\.$/, 'procMgr.stopLocked', []],
  [/^Service protégé : .+ ne redémarre pas à distance \(/, 'procMgr.restartLocked', []],
  [/^Énumération des services échouée \(code (-?\d+)\)\.$/, 'procMgr.svcListFailed', ['code']],
];

const kKnown = new Map([
  [FILE_TEXT.closed, 'files.errInterrupted'],
  [FILE_TEXT.blocked, 'files.errInterrupted'],
  [FILE_TEXT.stalled, 'files.errInterrupted'],
  [FILE_TEXT.hostClosed, 'files.errInterrupted'],
  [FILE_TEXT.viewerClosed, 'files.errInterrupted'],
  [FILE_TEXT.intakeClosed, 'files.errInterrupted'],
  [FILE_TEXT.busy, 'files.errBusy'],
  [FILE_TEXT.hostBusy, 'files.errBusy'],
  [FILE_TEXT.listTimeout, 'files.newFolderErrNoReply'],
  [FILE_TEXT.mkdirTimeout, 'files.newFolderErrNoReply'],
  [FILE_TEXT.beginTimeout, 'files.newFolderErrNoReply'],
  [FILE_TEXT.noDone, 'files.newFolderErrNoReply'],
  [FILE_TEXT.mkdirInvalidParent, 'files.newFolderErrInvalidParent'],
  [FILE_TEXT.refused, 'files.remoteUnavailable'],
  [FILE_TEXT.restricted, 'permLevel.filesBlockedByRestriction'],
  [FILE_TEXT.resumeMismatch, 'files.errChanged'],
  [FILE_TEXT.readShort, 'files.errIncomplete'],
  [INSTALLER_TEXT.busy, 'files.errBusy'],
  [INSTALLER_TEXT.noChannel, 'files.channelNotReady'],
  [INSTALLER_TEXT.failed, 'appInstall.uploadFailed'],
  [INSTALLER_TEXT.cancelled, 'files.statusCancelled'],
  [REQUEST_TEXT.interrupted, 'session.requestNotDelivered'],
  [REQUEST_TEXT.telemetryUnsent, 'session.requestNotDelivered'],
  [REQUEST_TEXT.inventoryUnsent, 'session.requestNotDelivered'],
  [INVENTORY_TIMEOUT_TEXT, 'files.newFolderErrNoReply'],
  [TELEMETRY_TIMEOUT_TEXT, 'files.newFolderErrNoReply'],
  [INVENTORY_UNREADABLE_TEXT, 'inventory.unreadable'],
  ...kDeviceTexts,
]);

// The texts made with counts (the file's bytes, the inventory's characters over the limit): matched
// whatever the counts; the counts a text of the page shows are handed to it under their names.
const escape = (text) => text.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');
const kShapes = [
  ...[
    [FILE_TEXT.incomplete, 'files.errIncomplete', []],
    [FILE_TEXT.tooLong, 'files.errIncomplete', []],
    [inventoryTooLargeText, 'inventory.tooLarge', ['over']],
  ].map(([make, key, names]) => [new RegExp(`^${escape(make('\u0000', '\u0000')).replaceAll('\u0000', '(\\d+)')}$`), key, names]),
  ...kDeviceShapes,
];

// A count is a number, shown in the page's digits; a code stays as it came.
const asShown = (name, digits) => (name === 'code' ? digits : Number(digits));

/** The language-table key of a failure the viewer words itself and the counts its text shows, or null. */
function known(error) {
  const text = errorText(error);
  const key = kKnown.get(text);
  if (key !== undefined) return { key, counts: {} };
  for (const [shape, shapeKey, names] of kShapes) {
    const found = shape.exec(text);
    if (found) return { key: shapeKey, counts: Object.fromEntries(names.map((name, i) => [name, asShown(name, found[i + 1])])) };
  }
  return null;
}

/** The language-table key of a failure the viewer words itself, or null. */
export function failureKey(error) {
  return known(error)?.key ?? null;
}

/**
 * What to show for `error`: the page's own text for a known failure, else the text as it came.
 * The superseded folder listing is no failure to show: null.
 */
export function failureText(t, error) {
  if (errorText(error) === FILE_TEXT.listSuperseded) return null;
  const found = known(error);
  return found === null ? errorText(error) : t(found.key, found.counts);
}

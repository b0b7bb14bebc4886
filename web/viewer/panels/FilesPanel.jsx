// The files panel: this computer's folders beside the host's, transfers both ways through the
// client's file channel (one at a time, the others queued), with pause, resume and the automatic
// resumption of a transfer cut by the connection. The transfers come first, each with its name,
// state, speed and time left, so that a running one is in view whatever the folders hold.

import { useCallback, useEffect, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { errorText } from '../../shared/errorText.js';
import { shownPath } from '../../shared/pathText.js';
import { failureText } from './failureText.js';
import { formatBytes, formatRate } from './localeFormat.js';
import { useChanges } from './useClientStore.js';

const kMkdirErrors = {
  exists: 'files.newFolderErrExists',
  invalid_name: 'files.newFolderErrInvalidName',
  invalid_parent: 'files.newFolderErrInvalidParent',
  denied: 'files.newFolderErrDenied',
  no_reply: 'files.newFolderErrNoReply',
  unsupported: 'files.newFolderErrUnsupported',
};

const kStatus = {
  active: 'files.statusActive',
  completed: 'files.statusCompleted',
  failed: 'files.statusFailed',
  cancelled: 'files.statusCancelled',
  queued: 'files.statusQueued',
};

/** The text of a folder-creation failure: its code's key, else the "io" text with the reason. */
export function mkdirErrorText(t, error) {
  const key = kMkdirErrors[error?.code];
  return key ? t(key) : t('files.newFolderErrIo', { reason: errorText(error) });
}

/** The status key of a transfer event, the pause and retry flags first. */
export function transferStatusKey(event) {
  if (event.status === 'failed' && event.resumePending) return 'files.statusResuming';
  if (event.status === 'active' && event.paused) return 'files.statusPaused';
  if (event.status === 'active' && event.pausePending) return 'files.statusPausing';
  return kStatus[event.status] ?? 'files.statusActive';
}

function FilePane({ side, title, load, mkdir, shortcuts, actionLabel, onAction, onPathChange }) {
  const { t, i18n } = useTranslation();
  const [listing, setListing] = useState(null);
  const [error, setError] = useState(null);
  const [selected, setSelected] = useState(() => new Map());
  const [newName, setNewName] = useState(null);
  const [mkdirError, setMkdirError] = useState(null);
  // Why the last click of the transfer button queued nothing, or some of the files only: {key, values}.
  const [actionNote, setActionNote] = useState(null);

  const open = useCallback(async (path) => {
    setError(null);
    try {
      const next = await load(path);
      setListing(next);
      setSelected(new Map());
      setActionNote(null);
      onPathChange?.(next.path);
    } catch (e) {
      setError(failureText(t, e));
    }
  }, [load, onPathChange, t]);

  useEffect(() => {
    open(null);
  }, [open]);

  const toggle = (item) => {
    setActionNote(null);
    setSelected((current) => {
      const next = new Map(current);
      if (next.has(item.path)) next.delete(item.path);
      else next.set(item.path, item);
      return next;
    });
  };

  const create = async () => {
    if (!listing?.path) {
      setMkdirError(t('files.newFolderPickFolder'));
      return;
    }
    try {
      await mkdir(listing.path, newName);
      setNewName(null);
      setMkdirError(null);
      open(listing.path);
    } catch (e) {
      setMkdirError(mkdirErrorText(t, e));
    }
  };

  const units = t('files.sizeUnits');
  const items = listing?.items ?? [];
  const shown = (listing?.total_files ?? 0) + (listing?.total_folders ?? 0);
  return (
    <div className="files-pane" data-side={side}>
      <h3>{title}</h3>
      <div className="files-pane-bar">
        <button type="button" data-action="up" disabled={!listing?.parent_path} onClick={() => open(listing.parent_path)}>{t('files.up')}</button>
        <button type="button" data-action="home" onClick={() => open(null)}>{t('files.home')}</button>
        {shortcuts.map(([path, key]) => (
          <button type="button" key={path} data-path={path} onClick={() => open(path)}>{t(key)}</button>
        ))}
        <button type="button" data-action="refresh" onClick={() => open(listing?.path ?? null)}>{t('files.refresh')}</button>
        <button type="button" data-action="new-folder" onClick={() => setNewName(t('files.newFolderDefaultName'))}>{t('files.newFolder')}</button>
      </div>
      <div className="files-path" data-path={listing?.path ?? ''}>{shownPath(listing?.path ?? '')}</div>
      {newName !== null && (
        <div className="files-new-folder">
          <label>{t('files.newFolderLabel')}<input value={newName} onChange={(e) => setNewName(e.target.value)} /></label>
          <button type="button" data-action="create" onClick={create}>{t('files.newFolderCreate')}</button>
          <button type="button" onClick={() => { setNewName(null); setMkdirError(null); }}>{t('files.newFolderCancel')}</button>
        </div>
      )}
      {mkdirError && <p className="files-error" role="alert">{mkdirError}</p>}
      {error && <p className="files-error" role="alert">{error}</p>}
      {listing && items.length === 0 && <p className="files-empty">{t('files.noFiles')}</p>}
      {listing && shown > items.length && <p>{t('files.truncated', { max: items.length })}</p>}
      {items.length > 0 && (
        <table className="files-list">
          <thead><tr><th /><th>{t('files.colName')}</th><th>{t('files.colSize')}</th></tr></thead>
          <tbody>
            {items.map((item) => (
              <tr key={item.path} data-name={item.name}>
                <td>{!item.is_directory && <input type="checkbox" aria-label={item.name} checked={selected.has(item.path)} onChange={() => toggle(item)} />}</td>
                <td>{item.is_directory
                  ? <button type="button" className="files-folder" onClick={() => open(item.path)}>{item.name}</button>
                  : item.name}</td>
                <td>{item.is_directory ? '' : formatBytes(i18n.language, item.size, units)}</td>
              </tr>
            ))}
          </tbody>
        </table>
      )}
      <button type="button" data-action="transfer" disabled={selected.size === 0} onClick={() => setActionNote(onAction([...selected.values()]))}>
        {t(actionLabel, { count: selected.size })}
      </button>
      {actionNote && <p className="files-action-note" role="status">{t(actionNote.key, actionNote.values)}</p>}
    </div>
  );
}

/** What to say of the files a click did not queue again (already queued or moving there), or null. */
export function passedOverNote(names) {
  return names.length === 0 ? null : { key: 'files.alreadyQueued', values: { name: names.join(', ') } };
}

/** Seconds as the time a transfer has left, in the language table's words. */
export function timeLeftText(t, seconds) {
  if (seconds < 60) return t('files.etaSeconds', { s: seconds });
  if (seconds < 3600) return t('files.etaMinutes', { m: Math.floor(seconds / 60), s: seconds % 60 });
  return t('files.etaHours', { h: Math.floor(seconds / 3600), m: Math.floor((seconds % 3600) / 60) });
}

function TransferRow({ event, pace, onRemove }) {
  const { t, i18n } = useTranslation();
  const units = t('files.sizeUnits');
  const total = event.totalBytes ?? 0;
  const done = event.bytesTransferred ?? 0;
  const running = event.status === 'active' && !event.paused && !event.pausePending;
  const speed = running ? formatRate(i18n.language, pace?.bytesPerSecond) : null;
  const left = running && pace?.secondsLeft != null ? timeLeftText(t, pace.secondsLeft) : null;
  return (
    <li className="files-transfer" data-id={event.id} data-status={event.status} data-direction={event.direction}>
      <div className="files-transfer-head">
        <span className="files-transfer-name" title={event.filename}>{event.filename}</span>
        <span className="files-transfer-status">{t(transferStatusKey(event))}</span>
      </div>
      <progress max={total || 1} value={Math.min(done, total || 1)} />
      <div className="files-transfer-figures">
        <span className="files-transfer-bytes">{formatBytes(i18n.language, done, units)} / {formatBytes(i18n.language, total, units)}</span>
        {speed !== null && <span className="files-transfer-speed">{speed}</span>}
        {left !== null && <span className="files-transfer-left">{left}</span>}
      </div>
      {event.pauseUnsupported && <p>{t('files.pauseUnsupported')}</p>}
      {event.resumePending && <p>{t('files.resumeHint')}</p>}
      {event.error && !event.resumePending && <p className="files-error">{failureText(t, event.error)}</p>}
      {onRemove && <button type="button" onClick={onRemove}>{t('files.removeFromList')}</button>}
    </li>
  );
}

export function FilesPanel({ client, invoke }) {
  const { t } = useTranslation();
  const files = client?.files ?? null;
  useChanges(files ? (f) => files.subscribe(f) : null, [files]);
  const [localDir, setLocalDir] = useState(null);
  const [remoteDir, setRemoteDir] = useState(null);

  const loadLocal = useCallback(async (path) => {
    if (path === ':drives:') return invoke('list_drives');
    const folder = path ?? (await invoke('get_home_directory'));
    return invoke('list_directory', { path: folder, localSide: true });
  }, [invoke]);
  const mkdirLocal = useCallback((parent, name) => invoke('create_directory', { parent, name, hostSide: false }).catch((e) => {
    const text = errorText(e);
    const m = /^\[([a-z_]+)\]\s*([\s\S]*)$/.exec(text);
    const error = new Error(m ? m[2] : text);
    error.code = m ? m[1] : 'io';
    throw error;
  }), [invoke]);
  const loadRemote = useCallback((path) => files.listRemote(path ?? ''), [files]);
  const mkdirRemote = useCallback((parent, name) => files.makeRemoteDir(parent, name), [files]);

  if (!files) return <p>{t('files.remoteConnecting')}</p>;
  const events = [...files.transfers.values()];
  const queued = files.queue;
  const active = events.find((e) => e.status === 'active') ?? null;
  const settled = events.some((e) => e.status !== 'active');
  return (
    <div className="files-panel">
      <h2>{t('files.title')}</h2>
      <section className="files-transfers-box" aria-label={t('files.activeTransfers')}>
        <h3>{t('files.activeTransfers')}</h3>
        {active && (
          <div className="files-transfer-actions">
            {active.paused || active.pausePending
              ? <button type="button" data-action="resume" disabled={!files.canResume} onClick={() => files.resume()}>{t('files.resume')}</button>
              : <button type="button" data-action="pause" onClick={() => files.pause()}>{t('files.pause')}</button>}
            <button type="button" data-action="cancel" onClick={() => files.cancel()}>{t('common.cancel')}</button>
            {active.paused && !files.canResume && <span>{t('files.pausedByPeer')}</span>}
          </div>
        )}
        {events.length === 0 && queued.length === 0 && <p>{t('files.noTransfers')}</p>}
        <ul className="files-transfers">
          {events.map((e) => <TransferRow key={e.id} event={e} pace={files.pace(e.id)} />)}
          {queued.map((q) => (
            <TransferRow key={q.key} onRemove={() => files.unqueue(q.key)}
              event={{ id: q.key, filename: q.filename, direction: q.direction, status: 'queued', bytesTransferred: 0, totalBytes: q.size }} />
          ))}
        </ul>
        {settled && <button type="button" data-action="clear" onClick={() => files.clearSettled()}>{t('files.clearHistory')}</button>}
      </section>
      <div className="files-panes">
        <FilePane side="local" title={t('files.local')} load={loadLocal} mkdir={mkdirLocal}
          shortcuts={[[':drives:', 'files.drives']]} actionLabel="files.sendCount" onPathChange={setLocalDir}
          onAction={(picked) => (remoteDir === null ? { key: 'files.pickRemoteFolder' } : passedOverNote(files.enqueueUploads(picked, remoteDir)))} />
        {files.ready ? (
          <FilePane side="remote" title={t('files.remote')} load={loadRemote} mkdir={mkdirRemote}
            shortcuts={[[':drives:', 'files.drives'], [':desktop:', 'files.desktopShortcut'], [':tlplogs:', 'files.tlpLogsShortcut']]}
            actionLabel="files.downloadCount" onPathChange={setRemoteDir}
            onAction={(picked) => (localDir === null ? { key: 'files.pickLocalFolder' } : passedOverNote(files.enqueueDownloads(picked, localDir)))} />
        ) : (
          <div className="files-pane" data-side="remote">
            <p>{t('files.remoteConnecting')}</p>
            <p>{t('files.remoteConnectingHint')}</p>
          </div>
        )}
      </div>
    </div>
  );
}

export default FilesPanel;

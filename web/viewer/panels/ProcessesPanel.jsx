// The process and service manager: the host's lists over the "procs" channel, refreshed every
// 5 s while the panel is open, ending a process and acting on services after a confirmation; the
// host's refusals and failures are shown in the tab they concern, in the page's words when the
// page knows them, else as they come.

import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { ModalDialog } from '../ModalDialog.jsx';
import { usePosture } from './hidBus.js';
import { ProcMgrViewerEngine } from '../../shared/ProcMgrViewerEngine.js';
import { failureText } from './failureText.js';
import { formatBytes, formatNumber } from './localeFormat.js';
import { useChannel } from './useClientStore.js';

export const PROCS_REFRESH_MS = 5000;

const kStatus = { Running: 'procMgr.statusRunning', Stopped: 'procMgr.statusStopped', Paused: 'procMgr.statusPaused' };
const kStartTypes = { Automatic: 'automatic', Manual: 'manual', Disabled: 'disabled' };
const kStartKeys = { automatic: 'procMgr.startAuto', manual: 'procMgr.startManual', disabled: 'procMgr.startDisabled' };
const kActionKeys = { start: 'procMgr.svcStart', stop: 'procMgr.svcStop', restart: 'procMgr.svcRestart' };
const kErrorKeys = { list_procs: 'procMgr.errLoad', list_svcs: 'procMgr.errLoad', kill: 'procMgr.errKill', svc: 'procMgr.errSvc', svc_startup: 'procMgr.errSvc' };
// The tab each request's failure belongs to.
const kErrorTabs = { list_procs: 'procs', kill: 'procs', list_svcs: 'svcs', svc: 'svcs', svc_startup: 'svcs' };

/** The controls a service offers: stop and restart unless locked, start always, start types when allowed. */
export function serviceControls(service, { startupEditable, viewOnly }) {
  return {
    start: true,
    stop: service.stopLocked !== true,
    restart: service.restartLocked !== true,
    startup: startupEditable && !viewOnly && service.startLocked !== true && kStartTypes[service.startType] !== undefined,
  };
}

export function ProcessesPanel({ client, bus, viewOnly: viewOnlyProp = false, timers = globalThis }) {
  const { t, i18n } = useTranslation();
  // View-only, as the device last told (or as the caller says): the list stays, its actions do not.
  const posture = usePosture(bus);
  const viewOnly = viewOnlyProp || posture.viewOnly;
  const [tab, setTab] = useState('procs');
  const [procs, setProcs] = useState(null);
  const [svcs, setSvcs] = useState(null);
  const [startupEditable, setStartupEditable] = useState(false);
  const [error, setError] = useState(null);
  const [filter, setFilter] = useState('');
  const [confirm, setConfirm] = useState(null);
  const tabRef = useRef(tab);
  tabRef.current = tab;

  const engine = useMemo(() => (client ? new ProcMgrViewerEngine({
    send: (text) => {
      if (!client.hub.send('procs', text)) throw new Error(t('files.channelNotReady'));
    },
    onProcs: (list) => { setProcs(list); setError((e) => (e?.tab === 'procs' ? null : e)); },
    onSvcs: (list, options) => { setSvcs(list); setStartupEditable(options.startupEditable); setError((e) => (e?.tab === 'svcs' ? null : e)); },
    onOk: (type) => {
      if (type === 'kill') engine.requestProcs();
      else engine.requestSvcs();
    },
    onError: (type, text) => setError({ tab: kErrorTabs[type] ?? tabRef.current, key: kErrorKeys[type] ?? 'procMgr.errLoad', text }),
    log: (text) => console.warn(text),
  }) : null), [client, t]);
  useEffect(() => () => engine?.dispose(), [engine]);

  const ask = useCallback(() => {
    if (!engine) return;
    if (tabRef.current === 'procs') engine.requestProcs();
    else engine.requestSvcs();
  }, [engine]);

  useChannel(client, 'procs', useMemo(() => ({
    onMessage: (data) => typeof data === 'string' && engine?.onString(data),
    onOpen: () => ask(),
    onClose: () => engine?.resetFrag(),
  }), [engine, ask]));

  useEffect(() => {
    if (client?.hub.isOpen('procs')) ask();
    const id = timers.setInterval(() => client?.hub.isOpen('procs') && ask(), PROCS_REFRESH_MS);
    return () => timers.clearInterval(id);
  }, [client, ask, tab, timers]);

  const run = () => {
    const c = confirm;
    setConfirm(null);
    if (c.kind === 'kill') engine.kill(c.pid, client.localId);
    else if (c.kind === 'svc') engine.svcAction(c.name, c.action, client.localId);
    else engine.svcStartup(c.name, c.startup);
  };

  const needle = filter.trim().toLowerCase();
  const match = (...texts) => needle === '' || texts.some((x) => String(x ?? '').toLowerCase().includes(needle));
  const units = t('files.sizeUnits');
  const list = tab === 'procs' ? procs : svcs;
  // One state at a time in a tab: its failure, else the wait for its list, else an empty list.
  const failure = error?.tab === tab ? t(error.key, { msg: failureText(t, error.text) }) : null;
  return (
    <div className="procs-panel">
      <h2>{t('procMgr.title')}</h2>
      <div role="tablist">
        <button type="button" role="tab" aria-selected={tab === 'procs'} data-tab="procs" onClick={() => setTab('procs')}>{t('procMgr.tabProcs')}</button>
        <button type="button" role="tab" aria-selected={tab === 'svcs'} data-tab="svcs" onClick={() => setTab('svcs')}>{t('procMgr.tabSvcs')}</button>
        <button type="button" data-action="refresh" onClick={ask}>{t('procMgr.refresh')}</button>
        <input type="search" placeholder={t('procMgr.filter')} value={filter} onChange={(e) => setFilter(e.target.value)} />
      </div>
      {viewOnly && <p className="panel-error" role="alert" data-refusal="view-only">{t('viewOnly.banner')}</p>}
      {failure !== null && <p className="procs-error" role="alert">{failure}</p>}
      {list === null && failure === null && <p className="procs-loading">{t('procMgr.loading')}</p>}
      {list !== null && list.length === 0 && <p>{t('procMgr.empty')}</p>}
      {tab === 'procs' && procs !== null && (
        <table className="procs-list">
          <thead><tr><th>{t('procMgr.colName')}</th><th>{t('procMgr.colPid')}</th><th>{t('procMgr.colMem')}</th><th>{t('procMgr.colCpu')}</th><th /></tr></thead>
          <tbody>
            {procs.filter((p) => match(p.name, p.pid)).map((p) => (
              <tr key={p.pid} data-pid={p.pid} data-name={p.name}>
                <td>{p.name}</td><td>{p.pid}</td><td>{formatBytes(i18n.language, p.mem, units)}</td><td>{formatNumber(i18n.language, Number(p.cpu ?? 0), 1, true)}</td>
                <td><button type="button" data-action="kill" disabled={viewOnly} onClick={() => setConfirm({ kind: 'kill', pid: p.pid, name: p.name })}>{t('procMgr.kill')}</button></td>
              </tr>
            ))}
          </tbody>
        </table>
      )}
      {tab === 'svcs' && svcs !== null && (
        <table className="svcs-list">
          <thead><tr><th>{t('procMgr.colName')}</th><th /></tr></thead>
          <tbody>
            {svcs.filter((s) => match(s.name, s.displayName)).map((s) => {
              const controls = serviceControls(s, { startupEditable, viewOnly });
              const startup = kStartTypes[s.startType];
              return (
                <tr key={s.name} data-name={s.name}>
                  <td title={s.name}>
                    <div className="svc-name">{s.displayName}</div>
                    <div className="svc-facts">
                      <span className="svc-status" title={t('procMgr.colStatus')}>{kStatus[s.status] ? t(kStatus[s.status]) : s.status}</span>
                      {controls.startup ? (
                        <select value={startup} aria-label={t('procMgr.colStartType')} title={t('procMgr.colStartType')}
                          onChange={(e) => setConfirm({ kind: 'startup', name: s.name, startup: e.target.value })}>
                          {Object.entries(kStartKeys).map(([word, key]) => <option key={word} value={word}>{t(key)}</option>)}
                        </select>
                      ) : <span className="svc-startup" title={t('procMgr.colStartType')}>{t(startup ? kStartKeys[startup] : 'procMgr.startUnknown')}</span>}
                    </div>
                  </td>
                  <td>{['start', 'stop', 'restart'].filter((a) => controls[a]).map((a) => (
                    <button type="button" key={a} data-action={a} disabled={viewOnly} onClick={() => setConfirm({ kind: 'svc', name: s.name, action: a })}>{t(kActionKeys[a])}</button>
                  ))}</td>
                </tr>
              );
            })}
          </tbody>
        </table>
      )}
      {confirm && (
        <ModalDialog role="alertdialog" className="procs-confirm" onCancel={() => setConfirm(null)}>
          {confirm.kind === 'kill' && <><p>{t('procMgr.killConfirm', { name: confirm.name, pid: confirm.pid })}</p><p>{t('procMgr.killConfirmHint')}</p></>}
          {confirm.kind === 'svc' && <p>{t('procMgr.svcConfirm', { action: t(kActionKeys[confirm.action]), name: confirm.name })}</p>}
          {confirm.kind === 'startup' && <><p>{t('procMgr.startupConfirm', { name: confirm.name, startup: t(kStartKeys[confirm.startup]) })}</p><p>{t('procMgr.startupConfirmHint')}</p></>}
          <button type="button" data-action="confirm" onClick={run}>{t('procMgr.confirm')}</button>
          <button type="button" onClick={() => setConfirm(null)}>{t('procMgr.cancel')}</button>
        </ModalDialog>
      )}
    </div>
  );
}

export default ProcessesPanel;

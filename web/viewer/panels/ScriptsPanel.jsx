// The script library: the built-in repairs and the technician's own snippets (kept in local
// storage), each run on the device with administrator rights after a confirmation, one at a time.

import { useState } from 'react';
import { useTranslation } from 'react-i18next';
import { ModalDialog } from '../ModalDialog.jsx';
import { usePosture } from './hidBus.js';
import { loadSnippets, processOutcome, REPAIRS, saveSnippets, SCRIPT_SHELL, snippetFrom } from './repairs.js';
import { ScriptOutcome } from './ScriptOutcome.jsx';

/** Runs one script on the device; resolves with its outcome (a dropped session is an error). */
export async function runScriptOn(client, script) {
  try {
    return processOutcome(await client.runApprovedScript(SCRIPT_SHELL, script));
  } catch (error) {
    return { kind: 'error', text: String(error?.message ?? error), exit: null, ok: false, output: '' };
  }
}

export function ScriptsPanel({ client, bus, storage = globalThis.localStorage, journal, newId = () => crypto.randomUUID() }) {
  const { t } = useTranslation();
  const { viewOnly } = usePosture(bus);
  const [tab, setTab] = useState('repairs');
  const [snippets, setSnippets] = useState(() => loadSnippets(storage));
  const [editing, setEditing] = useState(null);
  const [confirm, setConfirm] = useState(null);
  const [running, setRunning] = useState(null);
  const [outcome, setOutcome] = useState(null);

  const repairs = REPAIRS.map((r) => ({
    ...r,
    name: t(`scriptsLibrary.repairs.${r.id}.name`),
    desc: t(`scriptsLibrary.repairs.${r.id}.desc`),
  }));

  const store = (next) => {
    setSnippets(next);
    saveSnippets(storage, next);
  };

  const run = async (entry) => {
    setConfirm(null);
    setRunning(entry.name);
    setOutcome(null);
    const result = await runScriptOn(client, entry.script);
    journal?.add({ kind: 'script', name: entry.name, exit: result.exit, refused: result.kind !== 'done' });
    setRunning(null);
    setOutcome(result);
  };

  const saveEdit = () => {
    const snippet = snippetFrom(editing, newId);
    if (!snippet) return;
    store(snippets.some((s) => s.id === snippet.id) ? snippets.map((s) => (s.id === snippet.id ? snippet : s)) : [...snippets, snippet]);
    setEditing(null);
  };

  const entries = tab === 'repairs' ? repairs : snippets;
  return (
    <section className="viewer-panel scripts-panel" aria-label={t('scriptsLibrary.title')}>
      <h3>{t('scriptsLibrary.title')}</h3>
      {viewOnly && <p className="panel-error" role="alert" data-refusal="view-only">{t('viewOnly.banner')}</p>}
      <div role="tablist">
        <button type="button" role="tab" aria-selected={tab === 'repairs'} onClick={() => setTab('repairs')}>{t('scriptsLibrary.tabRepairs')}</button>
        <button type="button" role="tab" aria-selected={tab === 'snippets'} onClick={() => setTab('snippets')}>{t('scriptsLibrary.tabSnippets')}</button>
      </div>
      {tab === 'snippets' && snippets.length === 0 && <p>{t('scriptsLibrary.empty')}</p>}
      <ul className="script-list">
        {entries.map((entry) => (
          <li key={entry.id} data-script-id={entry.id}>
            <div className="script-head">
              <strong className="script-name">{entry.name}</strong>
              {entry.long && <>{' '}<span className="script-badge" title={t('scriptsLibrary.warnLongDuration')}>{t('scriptsLibrary.warnBadge')}</span></>}
            </div>
            {entry.desc && <p>{entry.desc}</p>}
            <button type="button" disabled={viewOnly || running !== null} title={running ? t('scriptsLibrary.lockHint') : undefined}
              onClick={() => setConfirm(entry)}>{t('scriptsLibrary.runButton')}</button>
            {tab === 'snippets' && (
              <>
                <button type="button" onClick={() => setEditing(entry)}>{t('scriptsLibrary.editSnippet')}</button>
                <button type="button" onClick={() => {
                  if (globalThis.confirm?.(t('scriptsLibrary.deleteConfirm', { name: entry.name })) !== false) store(snippets.filter((s) => s.id !== entry.id));
                }}>{t('scriptsLibrary.deleteSnippet')}</button>
              </>
            )}
          </li>
        ))}
      </ul>
      {tab === 'snippets' && editing === null && (
        <button type="button" onClick={() => setEditing({ id: null, name: '', desc: '', script: '' })}>{t('scriptsLibrary.addSnippet')}</button>
      )}
      {editing !== null && (
        <form className="snippet-form" onSubmit={(e) => { e.preventDefault(); saveEdit(); }}>
          <label>{t('scriptsLibrary.nameLabel')}
            <input value={editing.name} placeholder={t('scriptsLibrary.namePlaceholder')} onChange={(e) => setEditing({ ...editing, name: e.target.value })} />
          </label>
          <label>{t('scriptsLibrary.descLabel')}
            <input value={editing.desc} placeholder={t('scriptsLibrary.descPlaceholder')} onChange={(e) => setEditing({ ...editing, desc: e.target.value })} />
          </label>
          <label>{t('scriptsLibrary.scriptLabel')}
            <textarea value={editing.script} placeholder={t('scriptsLibrary.scriptPlaceholder')} onChange={(e) => setEditing({ ...editing, script: e.target.value })} />
          </label>
          <button type="submit">{t('scriptsLibrary.save')}</button>
          <button type="button" onClick={() => setEditing(null)}>{t('scriptsLibrary.cancel')}</button>
        </form>
      )}
      {confirm !== null && (
        <ModalDialog className="panel-confirm" onCancel={() => setConfirm(null)}>
          <p><strong>{t('scriptsLibrary.confirmTitle', { name: confirm.name })}</strong></p>
          <p>{t('scriptsLibrary.confirmBody')}</p>
          {confirm.long && <p>{t('scriptsLibrary.warnLongDuration')}</p>}
          <button type="button" onClick={() => run(confirm)}>{t('scriptsLibrary.runButton')}</button>
          <button type="button" onClick={() => setConfirm(null)}>{t('scriptsLibrary.cancel')}</button>
        </ModalDialog>
      )}
      {running !== null && <p aria-busy="true">{t('scriptsLibrary.executing')}</p>}
      <ScriptOutcome outcome={outcome} />
      {outcome !== null && <button type="button" onClick={() => setOutcome(null)}>{t('scriptsLibrary.dismiss')}</button>}
    </section>
  );
}

export default ScriptsPanel;

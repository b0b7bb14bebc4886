// The diagnostic assistant: the technician describes the problem, the service proposes built-in
// repairs, and each one runs on the device only after the technician approves it.

import { useState } from 'react';
import { useTranslation } from 'react-i18next';
import { askAssistant, reportScriptExecuted } from './assistantApi.js';
import { usePosture } from './hidBus.js';
import { runScriptOn } from './ScriptsPanel.jsx';
import { ScriptOutcome } from './ScriptOutcome.jsx';

export function AssistantPanel({ client, bus, apiUrl, accessToken, targetId, connected, journal, fetchImpl = (...a) => fetch(...a) }) {
  const { t } = useTranslation();
  const { viewOnly } = usePosture(bus);
  const [messages, setMessages] = useState([]);
  const [draft, setDraft] = useState('');
  const [thinking, setThinking] = useState(false);
  const [error, setError] = useState(null);
  // One entry per proposal: { key, repair, state: 'pending'|'running'|'done'|'refused', outcome }.
  const [proposals, setProposals] = useState([]);

  const update = (key, change) => setProposals((list) => list.map((p) => (p.key === key ? { ...p, ...change } : p)));

  const send = async () => {
    const text = draft.trim();
    if (text === '' || thinking) return;
    const next = [...messages, { role: 'user', text }];
    setMessages(next);
    setDraft('');
    setThinking(true);
    setError(null);
    try {
      const answer = await askAssistant({ fetchImpl, apiUrl, token: await accessToken?.(), targetId, messages: next });
      setMessages([...next, { role: 'assistant', text: answer.reply }]);
      setProposals((list) => [...list, ...answer.proposals.map((repair, i) => ({ key: `${next.length}-${i}`, repair, state: 'pending', outcome: null }))]);
    } catch (e) {
      setError(String(e?.message ?? e));
    } finally {
      setThinking(false);
    }
  };

  const approve = async (p) => {
    const name = t(`scriptsLibrary.repairs.${p.repair.id}.name`);
    update(p.key, { state: 'running' });
    const outcome = await runScriptOn(client, p.repair.script);
    update(p.key, { state: 'done', outcome });
    journal?.add({ kind: 'script', name, exit: outcome.exit, refused: outcome.kind !== 'done' });
    if (outcome.kind === 'done') {
      try {
        await reportScriptExecuted({ fetchImpl, apiUrl, token: await accessToken?.(), targetId, repair: p.repair, exit: outcome.exit });
      } catch (e) {
        console.warn('[VIEWER] script-executed non enregistré:', e);
      }
    }
  };

  if (!connected) return <section className="viewer-panel assistant-panel"><p>{t('ai.needConnection')}</p></section>;
  return (
    <section className="viewer-panel assistant-panel" aria-label={t('ai.title')}>
      <h3>{t('ai.title')}</h3>
      <button type="button" onClick={() => { setMessages([]); setProposals([]); setError(null); }}>{t('ai.newDiagnostic')}</button>
      {messages.length === 0 && <p>{t('ai.hint')}</p>}
      <ol className="assistant-messages">
        {messages.map((m, i) => (
          <li key={i} data-role={m.role}><strong>{m.role === 'user' ? t('ai.viewerRole') : t('ai.diagnosis')}</strong> {m.text}</li>
        ))}
      </ol>
      {thinking && <p aria-busy="true">{t('ai.thinking')}</p>}
      {error !== null && <p className="panel-error" role="alert">{error}</p>}
      <ul className="assistant-proposals">
        {proposals.map((p) => {
          const name = t(`scriptsLibrary.repairs.${p.repair.id}.name`);
          return (
            <li key={p.key} data-proposal={p.repair.id} data-state={p.state}>
              <strong>{name}</strong> <span className="badge">{t('ai.modifies')}</span>
              <pre>{p.repair.script}</pre>
              {p.state === 'pending' && (
                <>
                  <p>{t('ai.approveHint')}</p>
                  <p>{t('ai.approvalPendingV2')}</p>
                  <button type="button" disabled={viewOnly} onClick={() => approve(p)}>{t('ai.approve')}</button>
                  <button type="button" onClick={() => update(p.key, { state: 'refused' })}>{t('ai.reject')}</button>
                </>
              )}
              {p.state === 'running' && <p aria-busy="true">{t('ai.toolRunning', { name })}</p>}
              {p.state === 'refused' && <p>{t('ai.refused')}</p>}
              {p.state === 'done' && (p.outcome.kind === 'done'
                ? <p>{t('ai.toolDone', { name })} · {t('ai.exitCode', { value: p.outcome.exit ?? '?' })}</p>
                : <p>{t('ai.toolError', { name, msg: p.outcome.text })}</p>)}
              {p.state === 'done' && p.outcome.kind === 'done' && p.outcome.output !== '' && (
                <details><summary>{t('ai.observationToggle')}</summary><ScriptOutcome outcome={p.outcome} /></details>
              )}
            </li>
          );
        })}
      </ul>
      {viewOnly && <p className="panel-error" data-refusal="view-only">{t('viewOnly.banner')}</p>}
      <form onSubmit={(e) => { e.preventDefault(); send(); }}>
        <textarea value={draft} placeholder={t('ai.placeholder')} onChange={(e) => setDraft(e.target.value)} />
        <button type="submit" disabled={thinking || draft.trim() === ''}>{t('ai.diagnose')}</button>
      </form>
    </section>
  );
}

export default AssistantPanel;

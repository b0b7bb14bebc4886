// The session summary: written by the API server's assistant from the session's actions (never
// the screen), then copied or saved as Markdown in the Downloads folder.

import { useState } from 'react';
import { useTranslation } from 'react-i18next';
import { errorText } from '../../shared/errorText.js';
import { summaryFileName } from './sessionJournal.js';

// The service answered without a summary: shown in the page's language.
export const NO_SUMMARY_TEXT = 'réponse sans résumé';

export async function requestSummary({ fetchImpl, apiUrl, token, targetId, actions }) {
  const response = await fetchImpl(`${apiUrl}/ai/session-summary`, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json', ...(token ? { Authorization: `Bearer ${token}` } : {}) },
    body: JSON.stringify({ targetId, actions }),
  });
  if (!response.ok) throw new Error(`HTTP ${response.status}`);
  const body = await response.json();
  if (typeof body?.summary !== 'string') throw new Error(NO_SUMMARY_TEXT);
  return body.summary;
}

export function SessionSummaryPanel({ invoke, apiUrl, accessToken, targetId, journal, fetchImpl = (...a) => fetch(...a), now = () => new Date() }) {
  const { t } = useTranslation();
  const [summary, setSummary] = useState(null);
  const [stage, setStage] = useState('idle');
  const [notice, setNotice] = useState(null);

  const generate = async () => {
    setStage('generating');
    setNotice(null);
    try {
      setSummary(await requestSummary({ fetchImpl, apiUrl, token: await accessToken?.(), targetId, actions: journal.entries() }));
      setStage('idle');
    } catch (error) {
      setStage('idle');
      const reason = errorText(error);
      setNotice(t('sessionSummary.errGeneric', { msg: reason === NO_SUMMARY_TEXT ? t('sessionSummary.errNoSummary') : reason }));
    }
  };

  const copy = async () => {
    try {
      await invoke('set_clipboard_text', { text: summary });
      setNotice(t('sessionSummary.copied'));
    } catch (error) {
      setNotice(String(error?.message ?? error));
    }
  };

  const save = async () => {
    setStage('saving');
    try {
      const saved = await invoke('save_text_file', { filename: summaryFileName(targetId, now()), content: summary });
      setNotice(t('sessionSummary.savedFile', { target: saved?.path ?? '' }));
    } catch (error) {
      setNotice(String(error?.message ?? error));
    }
    setStage('idle');
  };

  return (
    <section className="viewer-panel summary-panel" aria-label={t('sessionSummary.title')}>
      <h3>{t('sessionSummary.title')}</h3>
      <p>{t('sessionSummary.privacy')}</p>
      <button type="button" disabled={stage !== 'idle'} onClick={generate}>
        {stage === 'generating' ? t('sessionSummary.generating') : t('sessionSummary.generate')}
      </button>
      {summary !== null && (
        <>
          <pre className="summary-text">{summary}</pre>
          <button type="button" onClick={copy}>{t('sessionSummary.copy')}</button>
          <button type="button" disabled={stage !== 'idle'} onClick={save}>
            {stage === 'saving' ? t('sessionSummary.saving') : t('sessionSummary.save')}
          </button>
        </>
      )}
      {notice !== null && <p role="status">{notice}</p>}
    </section>
  );
}

export default SessionSummaryPanel;

// The inventory and the system report of the host: collected on request over "hid", shown by
// section, exported as CSV into the technician's Downloads folder; failures and refusals are shown
// as the host words them, the viewer's own in the page's words.

import { useState } from 'react';
import { useTranslation } from 'react-i18next';
import {
  INVENTORY_TIMEOUT_MS, INVENTORY_TIMEOUT_TEXT, TELEMETRY_TIMEOUT_MS, TELEMETRY_TIMEOUT_TEXT,
  inventoryCsv, inventoryFileName, inventorySections, readInventoryReport, withTimeout,
} from './inventoryModel.js';
import { failureText } from './failureText.js';
import { formatDeviceDate } from './localeFormat.js';


export function InventoryPanel({ client, invoke, remoteClientId, timers = globalThis }) {
  const { t, i18n } = useTranslation();
  const [doc, setDoc] = useState(null);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState(null);
  const [report, setReport] = useState(null);
  const [saved, setSaved] = useState(null);

  const collect = async () => {
    setBusy(true);
    setError(null);
    try {
      const message = await withTimeout(() => client.requestInventory(), INVENTORY_TIMEOUT_MS, INVENTORY_TIMEOUT_TEXT, timers);
      setDoc(readInventoryReport(message));
    } catch (e) {
      setError(e);
    } finally {
      setBusy(false);
    }
  };

  const collectReport = async () => {
    setError(null);
    try {
      const message = await withTimeout(() => client.requestTelemetry(), TELEMETRY_TIMEOUT_MS, TELEMETRY_TIMEOUT_TEXT, timers);
      if (typeof message.error === 'string' && message.error !== '') throw new Error(message.error);
      setReport(String(message.telemetry ?? ''));
    } catch (e) {
      setError(e);
    }
  };

  const sections = doc ? inventorySections(doc, t, i18n.language) : [];
  const exportCsv = async () => {
    try {
      const file = await invoke('save_text_file', {
        filename: inventoryFileName(t('inventory.export.fileBase'), remoteClientId, new Date()),
        content: inventoryCsv(sections, t),
      });
      setSaved(file?.path ?? null);
    } catch (e) {
      console.error('[VIEWER] export inventaire :', e);
      setError(e);
    }
  };

  return (
    <div className="inventory-panel">
      <h2>{t('inventory.title')}</h2>
      <button type="button" data-action="collect" disabled={!client || busy} onClick={collect}>
        {t(doc ? 'inventory.refresh' : 'inventory.collect')}
      </button>
      <button type="button" data-action="report" disabled={!client} onClick={collectReport}>{t('ai.diagnose')}</button>
      {doc && <button type="button" data-action="export" onClick={exportCsv}>{t('inventory.exportCsv')}</button>}
      {busy && <p>{t('inventory.loading')}</p>}
      {error !== null && <p className="inventory-error" role="alert">{failureText(t, error)}</p>}
      {saved && <p className="inventory-saved" data-path={saved}>{saved}</p>}
      {!doc && !busy && error === null && <p>{t('inventory.noData')}</p>}
      {doc && <p className="inventory-collected">{t('inventory.collectedAt', { date: formatDeviceDate(i18n.language, doc.collected_at) })}</p>}
      {sections.map((s) => (
        <section key={s.id} className="inventory-section" data-section={s.id}>
          <h3>{t(`inventory.sections.${s.id}`)}</h3>
          <table><tbody>
            {s.rows.map(([k, v], i) => <tr key={i}><th scope="row">{k}</th><td>{String(v ?? '')}</td></tr>)}
          </tbody></table>
        </section>
      ))}
      {report !== null && (
        <section className="inventory-report">
          <h3>{t('ai.diagnosis')}</h3>
          <button type="button" onClick={() => navigator.clipboard?.writeText(report).catch(() => {})}>{t('inventory.copy')}</button>
          <pre lang="fr">{report}</pre>
        </section>
      )}
    </div>
  );
}

export default InventoryPanel;

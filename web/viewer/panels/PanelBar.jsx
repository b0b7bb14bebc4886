// The toolbar buttons of the session's panels and the one panel open below them.

import { useState } from 'react';
import { useTranslation } from 'react-i18next';
import { VIEWER_PANELS } from './index.js';

export function PanelBar({ client, status, invoke, remoteClientId, panels = VIEWER_PANELS }) {
  const { t } = useTranslation();
  const [open, setOpen] = useState(null);
  const panel = panels.find((p) => p.id === open) ?? null;
  const Component = panel?.component;
  return (
    <>
      <span className="viewer-panel-buttons">
        {panels.map((p) => (
          <button key={p.id} type="button" data-panel={p.id} aria-pressed={open === p.id}
            onClick={() => setOpen((current) => (current === p.id ? null : p.id))}>
            {t(p.labelKey)}
          </button>
        ))}
      </span>
      {Component && (
        <section className="viewer-panel" data-panel={panel.id}>
          <Component client={client} status={status} invoke={invoke} remoteClientId={remoteClientId} onClose={() => setOpen(null)} />
        </section>
      )}
    </>
  );
}

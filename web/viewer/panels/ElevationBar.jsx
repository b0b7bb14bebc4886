// The elevation prompt of the device: a badge while one is open, approve (after confirmation)
// and decline, the approval's failure text, and Ctrl+Alt+Del, a tool of the toolbar (in
// `toolbarSlot`) so that nothing lies over the picture without a prompt. Approve, decline and
// Ctrl+Alt+Del travel as input events, so the device ignores them in view-only.

import { useState } from 'react';
import { createPortal } from 'react-dom';
import { useTranslation } from 'react-i18next';
import { ModalDialog } from '../ModalDialog.jsx';
import { ToolButton } from '../viewerIcons.jsx';
import { useHidMessage, useLastHid, usePosture } from './hidBus.js';
import { uacFailureText } from './uacReasons.js';

export function ElevationBar({ client, bus, journal, toolbarSlot = null }) {
  const { t } = useTranslation();
  const { viewOnly } = usePosture(bus);
  const active = useLastHid(bus, 'secure_active')?.active === true;
  const [confirming, setConfirming] = useState(false);
  const [approving, setApproving] = useState(false);
  const [failure, setFailure] = useState(null);

  useHidMessage(bus, 'approve_uac_result', (m) => {
    setApproving(false);
    setFailure(m.ok ? null : uacFailureText(m.reason));
    journal?.add({ kind: 'uac', approved: m.ok === true });
  });

  const approve = () => {
    setConfirming(false);
    setFailure(null);
    if (client.sendInput({ kind: 'approve_uac' })) setApproving(true);
  };

  const sas = (
    <ToolButton icon="keys" label={t('session.sendSas')} className="viewer-send-sas" disabled={viewOnly}
      onClick={() => client.sendInput({ kind: 'send_sas' })} />
  );
  return (
    <div className="elevation-bar" data-uac-active={active}>
      {active && (
        <span className="badge uac-badge" role="status">
          {t('settings.secureOptIn.approveUacTitle')}
          <button type="button" disabled={viewOnly || approving} onClick={() => setConfirming(true)}>
            {approving ? t('session.uacApproving') : t('session.uacApproveShort')}
          </button>
          <button type="button" disabled={viewOnly} onClick={() => { setFailure(null); client.sendInput({ kind: 'decline_uac' }); journal?.add({ kind: 'uac', approved: false }); }}>
            {t('session.uacDeclineShort')}
          </button>
        </span>
      )}
      {toolbarSlot ? createPortal(sas, toolbarSlot) : sas}
      {confirming && (
        <ModalDialog className="panel-confirm" onCancel={() => setConfirming(false)}>
          <p><strong>{t('session.uacApproveTitle')}</strong></p>
          <button type="button" onClick={approve}>{t('session.uacApproveConfirmBtn')}</button>
          <button type="button" onClick={() => setConfirming(false)}>{t('reboot.cancel')}</button>
        </ModalDialog>
      )}
      {failure !== null && <p className="panel-error" role="alert" data-uac-failure>{t(failure[0], failure[1])}</p>}
    </div>
  );
}

export default ElevationBar;

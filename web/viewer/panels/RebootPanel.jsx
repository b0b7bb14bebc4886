// Restart of the device in normal mode, after confirmation; the notice stays 12 s.

import { useEffect, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { ModalDialog } from '../ModalDialog.jsx';
import { useLastHid, usePosture } from './hidBus.js';

export const REBOOT_NOTICE_MS = 12000;

export function RebootPanel({ client, bus, journal, onClose }) {
  const { t } = useTranslation();
  const { viewOnly } = usePosture(bus);
  const autoLogin = useLastHid(bus, 'host_auto_login');
  const [requested, setRequested] = useState(false);

  useEffect(() => {
    if (!requested) return undefined;
    const timer = setTimeout(() => {
      setRequested(false);
      onClose?.();
    }, REBOOT_NOTICE_MS);
    return () => clearTimeout(timer);
  }, [requested, onClose]);

  const reboot = () => {
    if (!client.reboot(false)) return;
    journal?.add({ kind: 'reboot' });
    setRequested(true);
  };

  if (requested) return <p className="viewer-notice" role="status">{t('reboot.requested')}</p>;
  return (
    <ModalDialog className="viewer-panel reboot-panel" label={t('reboot.confirmTitle')} onCancel={() => onClose?.()}>
      <h3>{t('reboot.confirmTitle')}</h3>
      <p>{t('reboot.confirmBody')}</p>
      <p>{t('reboot.confirmHint')}</p>
      {autoLogin?.enabled === false && <p className="panel-warning">{t('reboot.autoLoginWarning')}</p>}
      {viewOnly && <p className="panel-error" role="alert" data-refusal="view-only">{t('viewOnly.banner')}</p>}
      <button type="button" onClick={() => onClose?.()}>{t('reboot.cancel')}</button>
      <button type="button" disabled={viewOnly} onClick={reboot}>{t('reboot.confirm')}</button>
    </ModalDialog>
  );
}

export default RebootPanel;

// Stand-in for the technician session slot until the session windows arrive: it only says that no
// session is shown in this window.

import { useTranslation } from 'react-i18next';

export function SessionSlotPage() {
  const { t } = useTranslation();
  return (
    <div className="session-page">
      <p className="empty-hint">{t('sessionWindow.idleTitle')}</p>
    </div>
  );
}

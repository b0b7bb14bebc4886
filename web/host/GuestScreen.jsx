// Stand-in for the guest flow until the session engine arrives: it shows the product and runs the
// release check that the guest session view will run. No session is created here; no technician
// can be connected, so the check runs as outside a session.

import { useTranslation } from 'react-i18next';
import { UpdateBanner } from '../shell/update/UpdateBanner.jsx';
import { useUpdateCheck } from '../shell/update/useUpdateCheck.js';

export function GuestScreen() {
  const { t } = useTranslation();
  const { banner, url, dismiss } = useUpdateCheck(false);
  return (
    <div className="guest-page">
      <UpdateBanner banner={banner} url={url} onDismiss={dismiss} />
      <img className="guest-logo" src="/brand-icon-lite.svg" alt="" width={64} height={64} />
      <h1>{t('guest.title')}</h1>
    </div>
  );
}

// The amber notice above the guest session view when a newer release is published.

import { useTranslation } from 'react-i18next';
import { invoke } from '../../lib/bridge.js';
import { AlertIcon } from '../icons.jsx';

export function UpdateBanner({ banner, url, onDismiss }) {
  const { t } = useTranslation();
  if (!banner) return null;
  const required = banner.kind === 'required';
  const open = () => {
    if (url) invoke('open_external_url', { url }).catch(() => {});
  };
  return (
    <div className="update-banner" role="alert">
      <AlertIcon size={20} />
      <div className="update-banner-text">
        <strong>{t(required ? 'update.requiredTitle' : 'update.availableTitle')}</strong>
        <span>{t(required ? 'update.requiredBody' : 'update.availableBody', { version: banner.latest })}</span>
      </div>
      <div className="update-banner-actions">
        <button type="button" onClick={open}>
          {t('update.open')}
        </button>
        {required ? null : (
          <button type="button" className="secondary" onClick={onDismiss}>
            {t('update.later')}
          </button>
        )}
      </div>
    </div>
  );
}

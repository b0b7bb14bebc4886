// Device actions of an Android host: navigation and volume keys, power, and the camera torch
// while the device sends its camera.

import { useTranslation } from 'react-i18next';
import { useLastHid, usePosture } from './hidBus.js';

// Wire word of each action, also the last part of its label key.
export const ANDROID_ACTIONS = ['back', 'home', 'recents', 'volumeDown', 'volumeUp', 'volumeMute', 'power'];

export function AndroidPanel({ client, bus }) {
  const { t } = useTranslation();
  const { viewOnly } = usePosture(bus);
  const source = useLastHid(bus, 'video_source');
  const torch = useLastHid(bus, 'torch_state');
  const camera = source?.source === 'camera';

  return (
    <section className="viewer-panel android-panel" aria-label="android">
      {ANDROID_ACTIONS.map((action) => (
        <button key={action} type="button" disabled={viewOnly} data-action={action}
          title={action === 'power' ? t('androidActions.powerHint') : undefined}
          onClick={() => client.sendAndroidAction(action)}>{t(`androidActions.${action}`)}</button>
      ))}
      {camera && (torch?.available === false
        ? <p>{t('session.torchUnavailable')}</p>
        : <button type="button" disabled={viewOnly} onClick={() => client.setTorch(torch?.on !== true)}>
          {torch?.on === true ? t('session.torchOff') : t('session.torchOn')}
        </button>)}
    </section>
  );
}

export default AndroidPanel;

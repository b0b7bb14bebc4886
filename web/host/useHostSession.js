// The host engine of a guest identity while the session screen is mounted: it connects to the
// signaling server with the guest's host token (a static credential), reports whether the host is
// registered, and shuts the engine down on unmount. The technicians' side of the engine
// (admission, peers, video) attaches to the same engine.

import { useEffect, useState } from 'react';
import { invoke } from '../lib/bridge.js';
import { signalingUrl } from '../lib/config.js';
import { MultiViewerHost } from './MultiViewerHost.js';

export function useHostSession({ clientId, hostToken }) {
  const [isOnline, setIsOnline] = useState(false);

  useEffect(() => {
    const engine = new MultiViewerHost(clientId);
    engine.onSignalingChange(setIsOnline);
    engine.connect(signalingUrl, hostToken, { staticToken: true }).catch((error) => {
      const message = `[signal] initialisation de l’hôte en échec : ${error?.message ?? error}`;
      invoke('log_frontend', { message }).catch(() => {});
    });
    return () => {
      engine.disconnect();
      setIsOnline(false);
    };
  }, [clientId, hostToken]);

  return { isOnline };
}

// The guest screen's main window while technicians watch the screen: minimised when the first one
// is connected, shown again when none is left (or when the screen goes). A technician's arrival
// brings a burst of calls that a busy program may refuse unseen, and a request lost so would leave
// the window on the watched screen for the whole session: each request is made again until the
// program answers it, unless a newer one took its place meanwhile (a minimising made again after
// the technician left would hide the window once more).

import { useEffect, useRef } from 'react';
import { invoke as bridgeInvoke } from '../lib/bridge.js';
import { invokeUntilAnswered } from '../lib/untilAnswered.js';

export function useMinimiseWhileWatched(viewerConnected, invoke = bridgeInvoke) {
  const minimised = useRef(false);
  const latest = useRef(0);
  const request = useRef(null);
  request.current = (command) => {
    const mine = ++latest.current;
    const whileLatest = (name, args) => (latest.current === mine ? invoke(name, args) : Promise.resolve(null));
    invokeUntilAnswered(whileLatest, command, {}, { repeatable: true }).catch((error) =>
      console.warn(`[Guest] ${command} a échoué :`, error),
    );
  };
  useEffect(() => {
    if (viewerConnected && !minimised.current) {
      minimised.current = true;
      request.current('minimize_main_window');
    } else if (!viewerConnected && minimised.current) {
      minimised.current = false;
      request.current('show_window');
    }
  }, [viewerConnected]);
  useEffect(
    () => () => {
      if (minimised.current) request.current('show_window');
    },
    [],
  );
}

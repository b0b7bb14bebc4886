import { useEffect, useRef } from 'react';

/**
 * Runs `poll` at mount and every `periodMs` while mounted. `poll` receives `isLive()`, false once
 * the component has unmounted, so late replies can be dropped.
 */
export function usePolling(poll, periodMs) {
  const latest = useRef(poll);
  latest.current = poll;
  useEffect(() => {
    let live = true;
    const isLive = () => live;
    latest.current(isLive);
    const timer = setInterval(() => latest.current(isLive), periodMs);
    return () => {
      live = false;
      clearInterval(timer);
    };
  }, [periodMs]);
}

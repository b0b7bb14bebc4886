// The viewer's messages from the device ("hid" channel), its connection state and its terminal
// outcome, fanned out to the panels that listen for them.

import { useEffect, useRef, useState } from 'react';

export const STATE_EVENT = ':state';
export const TERMINAL_EVENT = ':terminal';

export function createHidBus() {
  const listeners = new Map();
  const last = new Map();
  return {
    on(type, fn) {
      if (!listeners.has(type)) listeners.set(type, new Set());
      listeners.get(type).add(fn);
      return () => listeners.get(type)?.delete(fn);
    },
    emit(type, message) {
      last.set(type, message);
      for (const fn of [...(listeners.get(type) ?? [])]) fn(message);
    },
    /** The last message of a type (null before any): a panel opened later starts from it. */
    last(type) {
      return last.has(type) ? last.get(type) : null;
    },
  };
}

/** Calls `fn` for every message of `type` while mounted (the latest `fn` each time). */
export function useHidMessage(bus, type, fn) {
  const ref = useRef(fn);
  ref.current = fn;
  useEffect(() => bus?.on(type, (m) => ref.current(m)), [bus, type]);
}

/** The latest message of `type`, starting from the one seen before mounting. */
export function useLastHid(bus, type) {
  const [value, setValue] = useState(() => bus?.last(type) ?? null);
  useHidMessage(bus, type, setValue);
  return value;
}

/** The session's posture as the device last stated it: { viewOnly, restricted }. */
export function usePosture(bus) {
  const posture = useLastHid(bus, 'posture_state');
  return { viewOnly: posture?.viewOnly === true, restricted: posture?.permLevel === 'no_files_clipboard' };
}

// Hooks for the host engine's tests: fake timers (at `now`, when given) and a console kept quiet,
// whose calls the tests may still check; both are restored after each test.
import { afterEach, beforeEach, vi } from 'vitest';

export function useQuietFakeTimers({ now } = {}) {
  beforeEach(() => {
    vi.useFakeTimers();
    if (now !== undefined) vi.setSystemTime(now);
    for (const level of ['log', 'warn', 'error']) vi.spyOn(console, level).mockImplementation(() => {});
  });
  afterEach(() => {
    vi.useRealTimers();
    vi.restoreAllMocks();
  });
}

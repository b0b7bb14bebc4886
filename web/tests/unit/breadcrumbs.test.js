import { afterEach, describe, expect, test, vi } from 'vitest';
import { breadcrumbText, createBreadcrumbLimiter } from '../../shell/breadcrumbs.js';

describe('breadcrumb rate limit', () => {
  function limiterAt() {
    let t = 0;
    const accept = createBreadcrumbLimiter(() => t);
    return { accept, at: (ms) => (t = ms) };
  }

  test('the 21st crumb of a 1000 ms window is dropped and counted on the next one sent', () => {
    const { accept, at } = limiterAt();
    const sent = [];
    for (let i = 1; i <= 23; i += 1) sent.push(accept(`c${i}`));
    expect(sent.slice(0, 20)).toEqual(Array.from({ length: 20 }, (_, i) => `c${i + 1}`));
    expect(sent.slice(20)).toEqual([null, null, null]);
    at(999);
    expect(accept('still-full')).toBeNull();
    at(1000);
    expect(accept('later')).toBe('later (+4 omises)');
    expect(accept('next')).toBe('next');
  });

  test('the window restarts at the first crumb after it closed, not on a fixed grid', () => {
    const { accept, at } = limiterAt();
    at(500);
    accept('a');
    at(1400);
    for (let i = 0; i < 19; i += 1) expect(accept('b')).toBe('b');
    expect(accept('over')).toBeNull();
    at(1500);
    expect(accept('new window')).toBe('new window (+1 omises)');
  });
});

describe('breadcrumb text', () => {
  test.each([
    ['name only', ['ui:focus', undefined], 'ui:focus'],
    ['name and detail', ['ui:visibility', 'hidden'], 'ui:visibility hidden'],
    ['cut at 160 characters, prefix included', ['ui:error', 'x'.repeat(300)], `ui:error ${'x'.repeat(151)}`],
    ['cut counts characters, not UTF-16 units', ['ui:error', '😀'.repeat(200)], `ui:error ${'😀'.repeat(151)}`],
  ])('%s', (_, [name, detail], want) => {
    expect(breadcrumbText(name, detail)).toBe(want);
  });

  test('the omission note comes after the cut', () => {
    let t = 0;
    const accept = createBreadcrumbLimiter(() => t);
    for (let i = 0; i < 21; i += 1) accept('x');
    t = 2000;
    const text = breadcrumbText('ui:error', 'y'.repeat(400));
    expect(accept(text)).toBe(`${text} (+1 omises)`);
    expect(text).toHaveLength(160);
  });
});

describe('sendBreadcrumb', () => {
  afterEach(() => {
    delete window.__TLP_IPC__;
    vi.resetModules();
  });

  test('sends nothing outside the application', async () => {
    const { sendBreadcrumb } = await import('../../shell/breadcrumbs.js');
    expect(() => sendBreadcrumb('ui:focus')).not.toThrow();
  });

  test('ignores a refusal and a throwing bridge', async () => {
    const invoke = vi.fn().mockRejectedValueOnce('refusé').mockImplementationOnce(() => {
      throw new Error('bridge broken');
    });
    window.__TLP_IPC__ = { invoke, Channel: class {} };
    const { sendBreadcrumb } = await import('../../shell/breadcrumbs.js');
    sendBreadcrumb('ui:blur');
    sendBreadcrumb('ui:error', 'boom');
    await Promise.resolve();
    expect(invoke.mock.calls).toEqual([
      ['ui_breadcrumb', { crumb: 'ui:blur' }],
      ['ui_breadcrumb', { crumb: 'ui:error boom' }],
    ]);
  });
});

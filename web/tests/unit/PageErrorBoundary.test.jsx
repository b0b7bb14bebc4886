import { cleanup, render, screen } from '@testing-library/react';
import { afterEach, expect, test, vi } from 'vitest';
import { PageErrorBoundary } from '../../shell/PageErrorBoundary.jsx';

afterEach(() => {
  cleanup();
  delete window.__TLP_IPC__;
  vi.restoreAllMocks();
});

function Broken() {
  throw new Error('messages is undefined');
}

test('a crash shows the page name, the message and the stack, and is logged once', () => {
  const invoke = vi.fn().mockRejectedValue('log refusé');
  window.__TLP_IPC__ = { invoke, Channel: class {} };
  vi.spyOn(console, 'error').mockImplementation(() => {});
  render(
    <PageErrorBoundary name="HostChatWindow">
      <Broken />
    </PageErrorBoundary>,
  );
  const text = screen.getByRole('alert').textContent;
  expect(text.startsWith('HostChatWindow — erreur de rendu :\nmessages is undefined\n\nError: messages is undefined')).toBe(true);
  expect(invoke).toHaveBeenCalledTimes(1);
  const [name, { message }] = invoke.mock.calls[0];
  expect(name).toBe('log_frontend');
  expect(message).toMatch(/^\[chat-diag\] HostChatWindow a planté: messages is undefined\nError: messages is undefined\n/);
  expect(message).toMatch(/at Broken/);
});

test('children render untouched until one throws', () => {
  render(
    <PageErrorBoundary name="HostSafetyWindow">
      <p>contenu</p>
    </PageErrorBoundary>,
  );
  expect(screen.getByText('contenu')).toBeTruthy();
});

// The remote terminal: an xterm.js terminal fitted to the panel, driven over the "term" channel.
// A new terminal opens with the panel (and when the channel opens again); the panel stays mounted
// while other tools are shown, so the shell and its screen last the session. The exit code or the
// opening error is shown under it, with a button that opens a new one.

import { useEffect, useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { Terminal } from '@xterm/xterm';
import { FitAddon } from '@xterm/addon-fit';
import '@xterm/xterm/css/xterm.css';
import { TerminalChannel } from './terminalChannel.js';
import { usePosture } from './hidBus.js';

export function TerminalPanel({ client, bus, shown = true }) {
  const { t } = useTranslation();
  // In view-only the terminal shows what the shell writes and sends it nothing.
  const { viewOnly } = usePosture(bus);
  const viewOnlyRef = useRef(viewOnly);
  viewOnlyRef.current = viewOnly;
  const termRef = useRef(null);
  const box = useRef(null);
  const [ended, setEnded] = useState(null); // {code} or {error}
  const [generation, setGeneration] = useState(0);

  useEffect(() => {
    if (!client || !box.current) return undefined;
    const term = new Terminal({ convertEol: false, cursorBlink: true, scrollback: 5000, fontSize: 12 });
    const fit = new FitAddon();
    term.loadAddon(fit);
    term.open(box.current);
    const fitNow = () => {
      try {
        fit.fit();
      } catch {
        // the panel is not laid out yet
      }
    };
    fitNow();
    const channel = new TerminalChannel({
      send: (text) => {
        try {
          return client.hub.send('term', text);
        } catch (e) {
          console.warn('[VIEWER] terminal :', e);
          return false;
        }
      },
      onData: (bytes) => term.write(bytes),
      onExit: (code) => setEnded({ code }),
      onError: (text) => setEnded({ error: text }),
      // On a line of its own, apart from the shell's output.
      onNotice: (text) => term.write(`\r\n\x1b[33m${text}\x1b[0m\r\n`),
    });
    const open = () => {
      setEnded(null);
      channel.open(term.cols, term.rows);
    };
    const unsubscribe = client.hub.subscribe('term', { onMessage: (data) => channel.onString(data), onOpen: open });
    if (client.hub.isOpen('term')) open();
    termRef.current = term;
    term.options.disableStdin = viewOnlyRef.current;
    const typed = term.onData((text) => {
      if (!viewOnlyRef.current) channel.input(text);
    });
    const sized = term.onResize(({ cols, rows }) => channel.resize(cols, rows));
    const observer = typeof ResizeObserver === 'function' ? new ResizeObserver(fitNow) : null;
    observer?.observe(box.current);
    term.focus();
    return () => {
      termRef.current = null;
      observer?.disconnect();
      typed.dispose();
      sized.dispose();
      unsubscribe();
      channel.dispose();
      term.dispose();
    };
  }, [client, generation]);

  useEffect(() => {
    if (termRef.current) termRef.current.options.disableStdin = viewOnly;
  }, [viewOnly]);

  // Shown again after a look at another tool: the keyboard comes back to the shell.
  useEffect(() => {
    if (shown) termRef.current?.focus();
  }, [shown]);

  return (
    <div className="terminal-panel">
      <h2>{t('terminal.title')}</h2>
      {viewOnly && <p className="panel-error" role="alert" data-refusal="view-only">{t('viewOnly.banner')}</p>}
      <div className="terminal-box" ref={box} data-input={viewOnly ? 'off' : 'on'} />
      {ended && (
        <div className="terminal-ended" role="status" data-exit-code={ended.code ?? ''}>
          {'error' in ended
            ? <p>{t('terminal.errorHint', { msg: ended.error })}</p>
            : <><p>{t('terminal.exited')}</p><p>{t('terminal.exitedHint', { value: ended.code ?? '—' })}</p></>}
          <button type="button" data-action="reopen" disabled={viewOnly} onClick={() => setGeneration((g) => g + 1)}>{t('terminal.reopen')}</button>
        </div>
      )}
    </div>
  );
}

export default TerminalPanel;

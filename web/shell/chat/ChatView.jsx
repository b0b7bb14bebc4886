// The chat window: messages from the technicians, drained from the native side every 800 ms, and
// the person's replies.

import { useCallback, useEffect, useLayoutEffect, useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { invoke } from '../../lib/bridge.js';
import { MessageIcon, SendIcon } from '../icons.jsx';
import { usePolling } from '../usePolling.js';
import { formatClock, newMessage, takeUnseen } from './chatMessages.js';

const kDrainPeriodMs = 800;
const kInputMaxHeightPx = 120;

function useWindowTitle() {
  const { t, i18n } = useTranslation();
  const title = t('chat.title', { defaultValue: 'Session chat' });
  useEffect(() => {
    invoke('chat_set_title', { title: `Velmora Lite — ${title}` }).catch(() => {});
  }, [title, i18n.language]);
}

function MessageBubble({ message }) {
  const own = message.from === 'me';
  return (
    <div className={`chat-bubble-row ${own ? 'own' : 'remote'}`}>
      <div className={`chat-bubble ${own ? 'own' : 'remote'}`}>
        <div className="chat-text">{message.text}</div>
        <div className="chat-time">{formatClock(message.ts)}</div>
      </div>
    </div>
  );
}

export function ChatView() {
  const { t } = useTranslation();
  const [messages, setMessages] = useState([]);
  const [draft, setDraft] = useState('');
  const seen = useRef(new Set());
  const endRef = useRef(null);
  const inputRef = useRef(null);

  useWindowTitle();

  usePolling(
    useCallback((isLive) => {
      invoke('chat_drain_pending')
        .then((elements) => {
          if (!isLive()) return;
          const fresh = takeUnseen(elements, seen.current);
          if (fresh.length > 0) setMessages((list) => [...list, ...fresh]);
        })
        .catch(() => {});
    }, []),
    kDrainPeriodMs,
  );

  useEffect(() => {
    endRef.current?.scrollIntoView({ behavior: 'smooth', block: 'end' });
  }, [messages]);

  useLayoutEffect(() => {
    const input = inputRef.current;
    if (!input) return;
    input.style.height = 'auto';
    input.style.height = `${Math.min(input.scrollHeight, kInputMaxHeightPx)}px`;
  }, [draft]);

  const send = () => {
    const text = draft.trim();
    if (text === '') return;
    setDraft('');
    setMessages((list) => [...list, newMessage('me', text)]);
    invoke('chat_send', { text }).catch((error) => console.error('[CHAT] chat_send failed:', error));
  };

  const onKeyDown = (event) => {
    // Enter that confirms an input-method composition (Japanese, Chinese, Korean) is not a send.
    if (event.key === 'Enter' && !event.shiftKey && !event.nativeEvent.isComposing) {
      event.preventDefault();
      send();
    }
  };

  return (
    <div className="chat-page">
      <header className="page-header">
        <MessageIcon size={18} className="accent" />
        <span>{t('chat.title', { defaultValue: 'Session chat' })}</span>
      </header>
      <main className="chat-list">
        {messages.length === 0 ? (
          <p className="empty-hint">
            {t('chat.empty', {
              defaultValue: 'Messages from the person assisting you will appear here. Reply below.',
            })}
          </p>
        ) : (
          messages.map((message) => <MessageBubble key={message.id} message={message} />)
        )}
        <div ref={endRef} />
      </main>
      <footer className="chat-composer">
        <textarea
          ref={inputRef}
          rows={1}
          value={draft}
          onChange={(event) => setDraft(event.target.value)}
          onKeyDown={onKeyDown}
          placeholder={t('chat.placeholder', { defaultValue: 'Write a message…' })}
        />
        <button
          type="button"
          className="send-button"
          title={t('chat.send', { defaultValue: 'Send' })}
          aria-label={t('chat.send', { defaultValue: 'Send' })}
          disabled={draft.trim() === ''}
          onClick={send}
        >
          <SendIcon size={18} />
        </button>
      </footer>
    </div>
  );
}

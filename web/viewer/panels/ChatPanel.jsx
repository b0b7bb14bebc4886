// Chat with the device's user.

import { useEffect, useState } from 'react';
import { useTranslation } from 'react-i18next';

export function ChatPanel({ client, chatLog }) {
  const { t } = useTranslation();
  const [messages, setMessages] = useState(() => chatLog.messages());
  const [draft, setDraft] = useState('');
  useEffect(() => chatLog.subscribe(setMessages), [chatLog]);

  return (
    <section className="viewer-panel chat-panel" aria-label={t('session.chat')}>
      <h3>{t('session.chat')}</h3>
      {messages.length === 0 && <p>{t('session.chatEmpty')}</p>}
      <ol className="chat-messages">
        {messages.map((m, i) => <li key={i} data-from={m.from}>{m.text}</li>)}
      </ol>
      <form onSubmit={(e) => { e.preventDefault(); if (chatLog.send(client, draft)) setDraft(''); }}>
        <input aria-label={t('chat.placeholder')} placeholder={t('chat.placeholder')} value={draft} onChange={(e) => setDraft(e.target.value)} />
        <button type="submit" disabled={draft.trim() === ''}>{t('chat.send')}</button>
      </form>
    </section>
  );
}

export default ChatPanel;

// Entry of the chat window.
import i18n from '../locales/i18n.js';
import '../locales/tables.js';
import './styles.css';
import { createRoot } from 'react-dom/client';
import { ChatView } from './chat/ChatView.jsx';
import { startLanguageFollower } from './followStoredLanguage.js';
import { PageErrorBoundary } from './PageErrorBoundary.jsx';

startLanguageFollower(i18n);
createRoot(document.getElementById('root')).render(
  <PageErrorBoundary name="HostChatWindow">
    <ChatView />
  </PageErrorBoundary>,
);

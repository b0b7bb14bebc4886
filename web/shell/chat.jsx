// Entry of the chat window.
import '../locales/i18n.js';
import '../locales/tables.js';
import './styles.css';
import { ChatView } from './chat/ChatView.jsx';
import { startSecondaryPage } from './secondaryPage.jsx';

startSecondaryPage('HostChatWindow', <ChatView />);

// Start of the chat, security-code and session pages: they follow the language stored by the
// other windows and contain a render error of their view.

import { createRoot } from 'react-dom/client';
import i18n from '../locales/i18n.js';
import { startLanguageFollower } from './followStoredLanguage.js';
import { PageErrorBoundary } from './PageErrorBoundary.jsx';

export function startSecondaryPage(name, view) {
  startLanguageFollower(i18n);
  createRoot(document.getElementById('root')).render(<PageErrorBoundary name={name}>{view}</PageErrorBoundary>);
}

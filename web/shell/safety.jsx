// Entry of the security-code window.
import i18n from '../locales/i18n.js';
import '../locales/tables.js';
import './styles.css';
import { createRoot } from 'react-dom/client';
import { startLanguageFollower } from './followStoredLanguage.js';
import { PageErrorBoundary } from './PageErrorBoundary.jsx';
import { SafetyView } from './safety/SafetyView.jsx';

startLanguageFollower(i18n);
createRoot(document.getElementById('root')).render(
  <PageErrorBoundary name="HostSafetyWindow">
    <SafetyView />
  </PageErrorBoundary>,
);

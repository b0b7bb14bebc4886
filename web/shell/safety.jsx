// Entry of the security-code window.
import '../locales/i18n.js';
import '../locales/tables.js';
import './styles.css';
import { SafetyView } from './safety/SafetyView.jsx';
import { startSecondaryPage } from './secondaryPage.jsx';

startSecondaryPage('HostSafetyWindow', <SafetyView />);

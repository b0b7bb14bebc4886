// Entry of the technician session windows.
import '../locales/i18n.js';
import '../locales/tables.js';
import './styles.css';
import { SessionSlotPage } from '../viewer/SessionSlotPage.jsx';
import { startSecondaryPage } from './secondaryPage.jsx';

startSecondaryPage('SessionWindow', <SessionSlotPage />);

// Entry of the technician session windows: the token layer learns whether this is an enrolled
// client station, then the page follows its slot.
import '../locales/i18n.js';
import '../locales/tables.js';
import './styles.css';
import { invoke } from '../lib/bridge.js';
import { SessionSlotPage } from '../viewer/SessionSlotPage.jsx';
import { createSessionWindowGuard } from '../viewer/sessionWindowGuard.js';
import { startSecondaryPage } from './secondaryPage.jsx';

// The viewer screen and its connection client load on first use.
const loadViewer = () => import('../viewer/ViewerScreen.jsx').then((m) => m.ViewerScreen);
const guard = createSessionWindowGuard({ invoke, storage: window.localStorage });
guard.init().finally(() => {
  startSecondaryPage('SessionWindow', <SessionSlotPage guard={guard} loadViewer={loadViewer} />);
});

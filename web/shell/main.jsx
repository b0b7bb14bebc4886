// Entry of the main window: the heartbeat starts before anything renders, then the guest screen.
import '../locales/i18n.js';
import '../locales/tables.js';
import './styles.css';
import { createRoot } from 'react-dom/client';
import { GuestScreen } from '../host/GuestScreen.jsx';
import { startUiHeartbeat } from './heartbeat.js';

startUiHeartbeat();

queueMicrotask(() => {
  createRoot(document.getElementById('root')).render(<GuestScreen />);
});

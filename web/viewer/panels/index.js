// The panels of a session window's toolbar, in toolbar order. Each entry: `id`, `labelKey` (the
// language-table key of its button) and `component`, mounted with the props of PanelProps below
// while it is open.
//
// PanelProps: `client` (the ViewerSessionClient, null until it exists), `status` (its connection
// state), `invoke` (native commands), `remoteClientId`, `onClose`.

import { FilesPanel } from './FilesPanel.jsx';
import { InventoryPanel } from './InventoryPanel.jsx';
import { ProcessesPanel } from './ProcessesPanel.jsx';
import { TerminalPanel } from './TerminalPanel.jsx';

export const VIEWER_PANELS = [
  { id: 'files', labelKey: 'files.title', component: FilesPanel },
  { id: 'procs', labelKey: 'procMgr.button', component: ProcessesPanel },
  { id: 'terminal', labelKey: 'terminal.button', component: TerminalPanel },
  { id: 'inventory', labelKey: 'inventory.button', component: InventoryPanel },
];

// The viewer's panels: `VIEWER_PANELS` is the one list the toolbar opens, in toolbar order (id,
// language-table key of its button, its icon, component; an `overlay` shows over the picture
// instead of in the drawer beside it; a `kept` panel stays mounted, hidden, once opened, so that
// what it holds outlives a look at another tool); `VIEWER_BARS` are shown beside the screen without
// being opened, each while its `shown` test holds. Every panel and bar is mounted with the shared
// props of ViewerPanels.

import { AndroidPanel } from './AndroidPanel.jsx';
import { AnnotationLayer } from './AnnotationLayer.jsx';
import { AnnotationsPanel } from './AnnotationsPanel.jsx';
import { AssistantPanel } from './AssistantPanel.jsx';
import { ChatPanel } from './ChatPanel.jsx';
import { ElevationBar } from './ElevationBar.jsx';
import { FilesPanel } from './FilesPanel.jsx';
import { InstallPanel } from './InstallPanel.jsx';
import { InventoryPanel } from './InventoryPanel.jsx';
import { LiveStatsOverlay } from './LiveStatsOverlay.jsx';
import { ProcessesPanel } from './ProcessesPanel.jsx';
import { RebootPanel } from './RebootPanel.jsx';
import { ScriptsPanel } from './ScriptsPanel.jsx';
import { SessionSummaryPanel } from './SessionSummaryPanel.jsx';
import { TerminalPanel } from './TerminalPanel.jsx';
import { UnlockPanel } from './UnlockPanel.jsx';

export const VIEWER_PANELS = [
  { id: 'files', labelKey: 'files.title', icon: 'folder', component: FilesPanel },
  { id: 'procs', labelKey: 'procMgr.button', icon: 'list', component: ProcessesPanel },
  { id: 'terminal', labelKey: 'terminal.button', icon: 'terminal', kept: true, component: TerminalPanel },
  { id: 'inventory', labelKey: 'inventory.button', icon: 'chip', component: InventoryPanel },
  { id: 'scripts', labelKey: 'scriptsLibrary.button', icon: 'script', component: ScriptsPanel },
  { id: 'assistant', labelKey: 'ai.title', icon: 'spark', component: AssistantPanel },
  { id: 'install', labelKey: 'appInstall.button', icon: 'download', component: InstallPanel },
  { id: 'reboot', labelKey: 'reboot.button', icon: 'power', component: RebootPanel },
  { id: 'chat', labelKey: 'session.chat', icon: 'chat', component: ChatPanel },
  { id: 'annotations', labelKey: 'annotations.button', icon: 'pen', component: AnnotationsPanel },
  { id: 'liveStats', labelKey: 'liveStats.button', icon: 'pulse', overlay: true, component: LiveStatsOverlay },
  { id: 'summary', labelKey: 'sessionSummary.button', icon: 'summary', component: SessionSummaryPanel },
];

export const VIEWER_BARS = [
  { id: 'annotationLayer', component: AnnotationLayer, shown: () => true },
  { id: 'elevation', component: ElevationBar, shown: ({ hostPlatform }) => hostPlatform !== 'android' },
  { id: 'unlock', component: UnlockPanel, shown: ({ hostPlatform }) => hostPlatform !== 'android' },
  { id: 'android', component: AndroidPanel, shown: ({ hostPlatform }) => hostPlatform === 'android' },
];

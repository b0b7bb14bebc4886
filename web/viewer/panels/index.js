// The viewer's panels: `VIEWER_PANELS` is the one list the toolbar opens (id, key of the label,
// component); `VIEWER_BARS` are shown beside the screen without being opened, each while its
// `shown` test holds.

import { AndroidPanel } from './AndroidPanel.jsx';
import { AssistantPanel } from './AssistantPanel.jsx';
import { ChatPanel } from './ChatPanel.jsx';
import { ElevationBar } from './ElevationBar.jsx';
import { InstallPanel } from './InstallPanel.jsx';
import { LiveStatsOverlay } from './LiveStatsOverlay.jsx';
import { RebootPanel } from './RebootPanel.jsx';
import { ScriptsPanel } from './ScriptsPanel.jsx';
import { SessionSummaryPanel } from './SessionSummaryPanel.jsx';
import { UnlockPanel } from './UnlockPanel.jsx';

export const VIEWER_PANELS = [
  { id: 'scripts', labelKey: 'scriptsLibrary.button', component: ScriptsPanel },
  { id: 'assistant', labelKey: 'ai.title', component: AssistantPanel },
  { id: 'install', labelKey: 'appInstall.button', component: InstallPanel },
  { id: 'reboot', labelKey: 'reboot.button', component: RebootPanel },
  { id: 'chat', labelKey: 'session.chat', component: ChatPanel },
  { id: 'liveStats', labelKey: 'liveStats.button', component: LiveStatsOverlay },
  { id: 'summary', labelKey: 'sessionSummary.button', component: SessionSummaryPanel },
];

export const VIEWER_BARS = [
  { id: 'elevation', component: ElevationBar, shown: ({ hostPlatform }) => hostPlatform !== 'android' },
  { id: 'unlock', component: UnlockPanel, shown: ({ hostPlatform }) => hostPlatform !== 'android' },
  { id: 'android', component: AndroidPanel, shown: ({ hostPlatform }) => hostPlatform === 'android' },
];

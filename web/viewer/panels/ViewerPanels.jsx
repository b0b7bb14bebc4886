// The panels of one session: the toolbar's buttons, the open panel and the bars, fed by the
// connection client and the messages of the "hid" bus. Inside the viewer screen each part goes to
// its place (`slots`: the toolbar's tools group, the drawer beside the picture, the overlays over
// it) and the open panel is the screen's (`open`, `onOpenChange`); alone, they render in place. The
// buttons are disabled until the session is connected and while it shows its outcome
// (`toolsDisabled`). Keeps what outlives a panel: the chat, the strokes drawn on the picture, the
// session's journal and the hand-off after an unlock.

import { useEffect, useMemo, useState } from 'react';
import { createPortal } from 'react-dom';
import { ToolButton } from '../viewerIcons.jsx';
import { useTranslation } from 'react-i18next';
import { AnnotationBoard } from './annotationBoard.js';
import { useLastHid, STATE_EVENT, TERMINAL_EVENT } from './hidBus.js';
import { createChatLog } from './chatLog.js';
import { VIEWER_BARS, VIEWER_PANELS } from './index.js';
import { createSessionJournal } from './sessionJournal.js';
import { UnlockHandoff } from './unlockHandoff.js';

/** The hand-off of this session, fed from the bus; `onHandoff` receives the new identifier. */
export function useUnlockHandoff(bus, onHandoff) {
  const handoff = useMemo(() => new UnlockHandoff({ onHandoff: (id) => handoff.onTarget?.(id) }), [bus]);
  handoff.onTarget = onHandoff;
  useEffect(() => {
    const offs = [
      bus.on('prelogin_host', (m) => handoff.preloginHost(m.normalClientId)),
      bus.on('unlock-credential-ack', (m) => handoff.ack(m.ok)),
      bus.on(STATE_EVENT, (state) => handoff.connectionState(state)),
      bus.on(TERMINAL_EVENT, () => handoff.terminal()),
    ];
    return () => {
      offs.forEach((off) => off());
      handoff.disarm();
    };
  }, [bus, handoff]);
  return handoff;
}

const place = (content, target) => (target ? createPortal(content, target) : content);

export function ViewerPanels({
  client, bus, invoke, apiUrl, accessToken, targetId, onHandoff, screenRef, storage = globalThis.localStorage,
  open: shownPanel, onOpenChange, slots = {}, toolsDisabled = false,
}) {
  const { t } = useTranslation();
  const [ownOpen, setOwnOpen] = useState(null);
  const open = onOpenChange ? shownPanel ?? null : ownOpen;
  const setOpen = onOpenChange ?? setOwnOpen;
  // The kept panels opened so far in this session, in the order they were first opened.
  const [kept, setKept] = useState([]);
  useEffect(() => {
    if (VIEWER_PANELS.some((p) => p.id === open && p.kept) && !kept.includes(open)) setKept([...kept, open]);
  }, [open, kept]);
  const [status, setStatus] = useState(() => bus.last(STATE_EVENT));
  const hostPlatform = useLastHid(bus, 'host_info')?.platform ?? null;
  const journal = useMemo(() => createSessionJournal(), [bus]);
  const chatLog = useMemo(() => createChatLog(bus), [bus]);
  useEffect(() => chatLog.attach(), [chatLog]);
  const annotations = useMemo(() => (client ? new AnnotationBoard({ hub: client.hub, viewerId: client.localId }) : null), [client]);
  useEffect(() => annotations?.attach(), [annotations]);
  useEffect(() => bus.on(STATE_EVENT, setStatus), [bus]);
  const handoff = useUnlockHandoff(bus, onHandoff);

  if (!client) return null;
  const shared = {
    client, bus, invoke, apiUrl, accessToken, targetId, hostPlatform, journal, chatLog, annotations, screenRef, storage, status,
    remoteClientId: targetId,
    toolbarSlot: slots.tools ?? null,
    connected: status === 'connected',
    onClose: () => setOpen(null),
    onCredentialSent: () => handoff.credentialSent(),
  };
  const shown = VIEWER_PANELS.filter((p) => p.id === open || kept.includes(p.id));
  const buttons = (
    <div className="viewer-panel-buttons" role="group" aria-label={t('session.toolsGroup')}>
      {VIEWER_PANELS.map((p) => (
        <ToolButton key={p.id} icon={p.icon} label={t(p.labelKey)} data-panel={p.id} pressed={open === p.id} disabled={toolsDisabled}
          onClick={() => setOpen(open === p.id ? null : p.id)} />
      ))}
    </div>
  );
  const bars = (
    <div className="viewer-bars">
      {VIEWER_BARS.filter((b) => b.shown(shared)).map(({ id, component: Bar }) => <Bar key={id} {...shared} />)}
    </div>
  );
  const section = (panel) => {
    const { component: Panel, overlay = false } = panel;
    return (
      <section key={panel.id} className={overlay ? 'viewer-overlay-panel' : 'viewer-drawer-panel'} data-open-panel={panel.id}
        aria-label={t(panel.labelKey)} hidden={panel.id !== open}>
        {!overlay && (
          <header className="viewer-drawer-header">
            <h2>{t(panel.labelKey)}</h2>
            <ToolButton icon="close" label={t('common.close')} className="viewer-drawer-close" onClick={() => setOpen(null)} />
          </header>
        )}
        <div className={overlay ? undefined : 'viewer-drawer-body'}><Panel {...shared} shown={panel.id === open} /></div>
      </section>
    );
  };
  const overlays = shown.filter((p) => p.overlay === true).map(section);
  const drawer = shown.filter((p) => p.overlay !== true).map(section);
  return (
    <div className="viewer-panels">
      {place(buttons, slots.tools)}
      {place(bars, slots.overlays)}
      {overlays.length > 0 && place(overlays, slots.overlays)}
      {drawer.length > 0 && place(drawer, slots.drawer)}
    </div>
  );
}

export default ViewerPanels;

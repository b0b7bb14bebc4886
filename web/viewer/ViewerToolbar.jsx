// The session's toolbar, one slim row in four groups: the session (its state in words, the
// security code, hang up), the view (display choice, full screen, quality overlay with manual
// level, screenshot, recording), the input (view-only, restricted mode, black screen, microphone
// and volume, the shared-clipboard switch) and the tools (the panels' buttons, placed there by
// the panels). What it has to say goes over the picture: banners, the quality overlay, the
// access-window warning, notices and the last saved file.

import { useEffect, useRef, useState } from 'react';
import { createPortal } from 'react-dom';
import { useTranslation } from 'react-i18next';
import { whileVisible } from '../lib/pageVisibility.js';
import { ModalDialog } from './ModalDialog.jsx';
import { Icon, ToolButton } from './viewerIcons.jsx';
import {
  CANVAS_CAPTURE_FPS, dataUrlBase64, isEncryptedRecording, screenshotFileName, SessionRecording,
} from './viewerRecording.js';
import { errorText } from '../shared/errorText.js';

export const FULLSCREEN_HINT_MS = 3000;
export const NOTICE_MS = 3000;

const kBlackScreenErrors = {
  unsupported: 'session.blackScreenUnavailableUnsupported',
  denied: 'session.blackScreenUnavailableDenied',
  failed: 'session.blackScreenUnavailable',
};
const kQualityLevels = ['auto', 'high', 'medium', 'low'];

const elapsed = (ms) => {
  const s = Math.floor(ms / 1000);
  return `${String(Math.floor(s / 60)).padStart(2, '0')}:${String(s % 60).padStart(2, '0')}`;
};

/** A saved file's path and size, with the reveal button and, for an encrypted recording, decrypt. */
function SavedFile({ title, saved, invoke }) {
  const { t } = useTranslation();
  const [decrypting, setDecrypting] = useState(false);
  return (
    <div className="viewer-saved" role="status" data-path={saved.path} data-size={saved.size_bytes}
      data-incomplete={saved.lostChunks > 0 ? 'true' : 'false'}>
      <strong>{t(saved.lostChunks > 0 ? 'session.recordIncomplete' : title)}</strong> <span>{saved.path}</span> <span>{saved.size_bytes.toLocaleString()} B</span>
      <button type="button" onClick={() => invoke('reveal_in_explorer', { path: saved.path }).catch(() => {})}>
        {t('session.openFolder')}
      </button>
      {isEncryptedRecording(saved.path) && (
        <button type="button" disabled={decrypting} title={t('session.decryptRecordingHint')} onClick={async () => {
          setDecrypting(true);
          try {
            await invoke('decrypt_recording', { path: saved.path });
          } catch (error) {
            console.warn('[REC] decrypt_recording failed:', error);
          } finally {
            setDecrypting(false);
          }
        }}>{t(decrypting ? 'session.decrypting' : 'session.decryptRecording')}</button>
      )}
    </div>
  );
}

export function ViewerToolbar({ session }) {
  const { t } = useTranslation();
  const {
    clientRef, connected, displays, safetyCode, posture, blackScreen, quality, jitWarning, sharedClipboard,
    setSharedClipboard, fullscreen, switchFullscreen, screenRef, remoteClientId, invoke,
    status, phase, label, hostVersion, onDisconnect, slots,
  } = session;
  const client = () => clientRef.current;
  const [showCode, setShowCode] = useState(false);
  const [hud, setHud] = useState(false);
  const [mic, setMic] = useState(false);
  const [volume, setVolume] = useState(1);
  const [hint, setHint] = useState(false);
  const [notice, setNotice] = useState(null);
  const [recording, setRecording] = useState(null);
  const [now, setNow] = useState(() => Date.now());
  const [saved, setSaved] = useState(null);
  const recordingRef = useRef(null);

  const flash = (text) => {
    setNotice(text);
    setTimeout(() => setNotice((current) => (current === text ? null : current)), NOTICE_MS);
  };

  useEffect(() => {
    if (!fullscreen) return undefined;
    setHint(true);
    const id = setTimeout(() => setHint(false), FULLSCREEN_HINT_MS);
    return () => clearTimeout(id);
  }, [fullscreen]);

  useEffect(() => {
    if (recording === null) return undefined;
    return whileVisible(document, () => {
      setNow(Date.now());
      const id = setInterval(() => setNow(Date.now()), 1000);
      return () => clearInterval(id);
    });
  }, [recording]);

  useEffect(() => () => {
    // A viewer dropped while recording keeps what was recorded.
    recordingRef.current?.finish().catch((error) => console.warn('[REC] finish_recording failed:', error));
  }, []);

  useEffect(() => {
    if (!connected) setMic(false);
  }, [connected]);

  const startRecording = async () => {
    const rec = new SessionRecording({
      invoke,
      createRecorder: (stream, options) => new MediaRecorder(stream, options),
      isTypeSupported: (type) => globalThis.MediaRecorder?.isTypeSupported?.(type) === true,
      log: (text, error) => console.warn(text, error),
    });
    try {
      await rec.start(screenRef.current?.recordableStream(CANVAS_CAPTURE_FPS) ?? null, remoteClientId, new Date());
    } catch (error) {
      console.warn('[REC] start_recording failed:', error);
      flash(errorText(error));
      return;
    }
    recordingRef.current = rec;
    setSaved(null);
    setNow(Date.now());
    setRecording({ startedAt: Date.now() });
  };

  const stopRecording = async (discard) => {
    const rec = recordingRef.current;
    recordingRef.current = null;
    setRecording(null);
    if (rec === null) return;
    try {
      if (discard) await rec.cancel();
      else setSaved({ title: 'session.recordSaved', file: await rec.finish() });
    } catch (error) {
      console.warn(discard ? '[REC] cancel_recording failed:' : '[REC] finish_recording failed:', error);
      flash(errorText(error));
    }
  };

  const screenshot = async () => {
    try {
      const canvas = screenRef.current?.snapshotCanvas();
      if (!canvas || canvas.width === 0) throw new Error('no picture');
      const dataB64 = dataUrlBase64(canvas.toDataURL('image/png'));
      const file = await invoke('save_screenshot', { filename: screenshotFileName(remoteClientId, new Date()), dataB64 });
      setSaved({ title: 'session.screenshotSaved', file });
    } catch (error) {
      console.warn('[SHOT] save_screenshot failed:', error);
      flash(errorText(error));
    }
  };

  const restricted = posture.permLevel === 'no_files_clipboard';
  const list = displays?.list ?? [];
  const overlays = (
    <div className="viewer-messages">
      {posture.viewOnly && <p className="viewer-banner">{t('viewOnly.banner')}</p>}
      {restricted && <p className="viewer-banner">{t('permLevel.restrictedBanner')}</p>}
      {blackScreen.on && <p className="viewer-banner">{t('session.blackScreenActive')}</p>}
      {blackScreen.error !== null && (
        <p className="viewer-black-screen-error viewer-banner" data-tone="warn" role="alert">
          {t(kBlackScreenErrors[blackScreen.error] ?? 'session.blackScreenUnavailable')}
        </p>
      )}
      {mic && <p className="viewer-banner" data-tone="live">{t('session.micLive')}</p>}
      {jitWarning !== null && (
        <p className="viewer-jit-warning viewer-banner" data-tone="warn" role="alert">
          {t('session.jitWarning', { minutes: Math.max(1, Math.ceil(jitWarning.remainingMs / 60000)) })}
        </p>
      )}
      {hint && <p className="viewer-fullscreen-hint viewer-banner">{t('session.holdEscFullscreen')}</p>}
      {notice !== null && <p className="viewer-notice viewer-banner" data-tone="warn" role="alert">{notice}</p>}
      {saved !== null && <SavedFile title={saved.title} saved={saved.file} invoke={invoke} />}
      {hud && (
        <div className="viewer-quality-hud" aria-label={t('quality.hud.title')}>
          {quality === null ? <span>{t('quality.hud.waiting')}</span> : (
            <>
              <span>{t('quality.hud.bitrate', { value: `${quality.bitrateKbps} kbit/s` })}</span>{' '}
              <span>{t('quality.hud.fps', { value: quality.fpsCap })}</span>{' '}
              {quality.manual && <span>{t('quality.hud.manualBadge')}</span>}
            </>
          )}
          <select className="viewer-quality-level" value={quality?.manual ? quality.manualLevel : 'auto'}
            onChange={(e) => client()?.setQualityManual(e.target.value)}>
            {kQualityLevels.map((level) => <option key={level} value={level}>{t(`quality.hud.level.${level}`)}</option>)}
          </select>
        </div>
      )}
    </div>
  );
  const recordLabel = t('session.record');
  return (
    <div className="viewer-toolbar viewer-tools" role="toolbar" aria-label={label} data-view-only={posture.viewOnly ? 'on' : 'off'}
      data-perm-level={posture.permLevel} data-black-screen={blackScreen.on ? 'on' : 'off'}>
      <div className="viewer-group" role="group" aria-label={t('session.sessionGroup')}>
        <span className="viewer-status" role="status" data-status={status} data-phase={phase} data-host-version={hostVersion ?? ''} title={label}>
          <span className="viewer-status-dot" aria-hidden="true" />
          <span className="viewer-status-text">{label}</span>
        </span>
        <ToolButton icon="shield" label={t('security.button')} className="viewer-security" pressed={showCode}
          onClick={() => setShowCode((v) => !v)} />
        <ToolButton icon="hangUp" label={t('session.disconnect')} className="viewer-disconnect" tone="danger" onClick={() => onDisconnect?.()} />
      </div>
      <div className="viewer-group" role="group" aria-label={t('session.viewGroup')}>
        {list.length > 1 && (
          <label className="viewer-select" title={t('session.selectMonitorTitle')}>
            <Icon name="monitor" />
            <select className="viewer-displays" aria-label={t('session.selectMonitor')} value={String(displays.currentId)}
              disabled={!connected || posture.viewOnly} onChange={(e) => client()?.selectDisplay(Number(e.target.value))}>
              {list.map((d, i) => (
                <option key={d.id} value={String(d.id)}>
                  {t('session.displayWord', { n: i + 1 })}{d.is_primary ? ` (${t('session.primary')})` : ''} {d.width}×{d.height}
                </option>
              ))}
            </select>
          </label>
        )}
        <ToolButton icon={fullscreen ? 'shrink' : 'expand'} label={t(fullscreen ? 'session.exitFullscreen' : 'session.fullscreen')}
          className="viewer-fullscreen" pressed={fullscreen} onClick={() => switchFullscreen(!fullscreen)} />
        <ToolButton icon="gauge" label={t('quality.hud.button')} className="viewer-quality" pressed={hud} disabled={!connected} onClick={() => {
          client()?.setQualityHud(!hud);
          setHud(!hud);
        }} />
        <ToolButton icon="camera" label={t('session.screenshot')} className="viewer-screenshot" disabled={!connected} onClick={screenshot} />
        {recording === null ? (
          <ToolButton icon="record" label={recordLabel} className="viewer-record" pressed={false} disabled={!connected} onClick={startRecording} />
        ) : (
          <>
            <span className="viewer-recording" data-tone="live">
              <span className="viewer-status-dot" aria-hidden="true" />{t('session.recording', { time: elapsed(now - recording.startedAt) })}
            </span>
            <ToolButton icon="stop" label={t('session.stopRecording')} className="viewer-record-stop" onClick={() => stopRecording(false)} />
            <ToolButton icon="trash" label={t('session.cancelRecording')} className="viewer-record-cancel" onClick={() => stopRecording(true)} />
          </>
        )}
      </div>
      <div className="viewer-group" role="group" aria-label={t('session.inputGroup')}>
        <ToolButton icon="eye" label={t(posture.viewOnly ? 'viewOnly.turnOff' : 'viewOnly.turnOn')} className="viewer-view-only"
          pressed={posture.viewOnly} disabled={!connected} onClick={() => client()?.setViewOnly(!posture.viewOnly)} />
        <ToolButton icon="lock" label={t(restricted ? 'permLevel.turnOffRestricted' : 'permLevel.turnOnRestricted')}
          className="viewer-perm-level" pressed={restricted} disabled={!connected}
          onClick={() => client()?.setPermLevel(restricted ? 'full' : 'no_files_clipboard')} />
        <ToolButton icon="screenOff" label={t(blackScreen.on ? 'session.blackScreenOff' : 'session.blackScreenOn')}
          className="viewer-black-screen" pressed={blackScreen.on} disabled={!connected || posture.viewOnly}
          onClick={() => client()?.setBlackScreen(!blackScreen.on)} />
        <ToolButton icon="mic" label={t(mic ? 'session.muteMic' : 'session.enableMic')} className="viewer-mic" pressed={mic}
          tone={mic ? 'live' : undefined} disabled={!connected} onClick={async () => {
            const on = !mic;
            if ((await client()?.setMicEnabled(on)) !== true) return;
            client()?.sendMicState(on);
            setMic(on);
          }} />
        <label className="viewer-volume-box" title={t('session.audio')}>
          <Icon name="speaker" />
          <input type="range" className="viewer-volume" aria-label={t('session.audio')} min="0" max="1" step="0.05" value={volume}
            onChange={(e) => {
              const value = Number(e.target.value);
              setVolume(value);
              client()?.setPlaybackVolume(value);
            }} />
        </label>
        <label className="viewer-tool viewer-switch" title={t('settings.transfer.clipboardHint')} data-on={sharedClipboard ? 'true' : 'false'}>
          <input type="checkbox" className="viewer-shared-clipboard" aria-label={t('settings.transfer.clipboard')} checked={sharedClipboard}
            onChange={(e) => setSharedClipboard(e.target.checked)} />
          <Icon name="clipboard" />
          <span className="viewer-sr">{t('settings.transfer.clipboard')}</span>
        </label>
      </div>
      <div className="viewer-group viewer-group-tools" ref={session.slotRefs?.tools} />
      {showCode && (
        <ModalDialog className="viewer-security-code" label={t('security.title')} onCancel={() => setShowCode(false)}>
          <h2>{t('security.title')}</h2>
          <p>{t('security.explain')}</p>
          <code data-code={safetyCode ?? ''}>{safetyCode ?? t('security.unavailable')}</code>
          {safetyCode === null && <p>{t('security.unavailableHint')}</p>}
          <div className="viewer-modal-actions">
            <button type="button" onClick={() => setShowCode(false)}>{t('security.dismiss')}</button>
          </div>
        </ModalDialog>
      )}
      {slots?.overlays ? createPortal(overlays, slots.overlays) : overlays}
    </div>
  );
}

export default ViewerToolbar;

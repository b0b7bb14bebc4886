// The session's toolbar: display choice, security code, view-only and restricted mode, black
// screen, quality overlay with manual level, microphone and volume, the shared-clipboard switch,
// full screen, recording and screenshot, and the access-window warning.

import { useEffect, useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';
import {
  CANVAS_CAPTURE_FPS, dataUrlBase64, isEncryptedRecording, screenshotFileName, SessionRecording,
} from './viewerRecording.js';

export const FULLSCREEN_HINT_MS = 3000;
export const NOTICE_MS = 3000;

const kBlackScreenErrors = {
  unsupported: 'session.blackScreenUnavailableUnsupported',
  denied: 'session.blackScreenUnavailableDenied',
  failed: 'session.blackScreenUnavailable',
};
const kQualityLevels = ['auto', 'high', 'medium', 'low'];

const errorText = (error) => (typeof error === 'string' ? error : (error?.message ?? String(error)));
const elapsed = (ms) => {
  const s = Math.floor(ms / 1000);
  return `${String(Math.floor(s / 60)).padStart(2, '0')}:${String(s % 60).padStart(2, '0')}`;
};

/** A saved file's path and size, with the reveal button and, for an encrypted recording, decrypt. */
function SavedFile({ title, saved, invoke }) {
  const { t } = useTranslation();
  const [decrypting, setDecrypting] = useState(false);
  return (
    <div className="viewer-saved" role="status" data-path={saved.path} data-size={saved.size_bytes}>
      <strong>{t(title)}</strong> <span>{saved.path}</span> <span>{saved.size_bytes.toLocaleString()} B</span>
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
    const id = setInterval(() => setNow(Date.now()), 1000);
    return () => clearInterval(id);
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
  return (
    <div className="viewer-tools" data-view-only={posture.viewOnly ? 'on' : 'off'} data-perm-level={posture.permLevel}
      data-black-screen={blackScreen.on ? 'on' : 'off'}>
      {list.length > 1 && (
        <label title={t('session.selectMonitorTitle')}>
          {t('session.selectMonitor')}{' '}
          <select className="viewer-displays" value={String(displays.currentId)} disabled={!connected || posture.viewOnly}
            onChange={(e) => client()?.selectDisplay(Number(e.target.value))}>
            {list.map((d, i) => (
              <option key={d.id} value={String(d.id)}>
                {t('session.displayWord', { n: i + 1 })}{d.is_primary ? ` (${t('session.primary')})` : ''} {d.width}×{d.height}
              </option>
            ))}
          </select>
        </label>
      )}
      <button type="button" className="viewer-security" onClick={() => setShowCode((v) => !v)}>{t('security.button')}</button>
      {showCode && (
        <div className="viewer-security-code" role="dialog" aria-label={t('security.title')}>
          <p>{t('security.explain')}</p>
          <code data-code={safetyCode ?? ''}>{safetyCode ?? t('security.unavailable')}</code>
          {safetyCode === null && <p>{t('security.unavailableHint')}</p>}
          <button type="button" onClick={() => setShowCode(false)}>{t('security.dismiss')}</button>
        </div>
      )}
      <button type="button" className="viewer-view-only" disabled={!connected}
        onClick={() => client()?.setViewOnly(!posture.viewOnly)}>
        {t(posture.viewOnly ? 'viewOnly.turnOff' : 'viewOnly.turnOn')}
      </button>
      <button type="button" className="viewer-perm-level" disabled={!connected}
        onClick={() => client()?.setPermLevel(restricted ? 'full' : 'no_files_clipboard')}>
        {t(restricted ? 'permLevel.turnOffRestricted' : 'permLevel.turnOnRestricted')}
      </button>
      <button type="button" className="viewer-black-screen" disabled={!connected || posture.viewOnly}
        onClick={() => client()?.setBlackScreen(!blackScreen.on)}>
        {t(blackScreen.on ? 'session.blackScreenOff' : 'session.blackScreenOn')}
      </button>
      <button type="button" className="viewer-quality" aria-pressed={hud} disabled={!connected} onClick={() => {
        client()?.setQualityHud(!hud);
        setHud(!hud);
      }}>{t('quality.hud.button')}</button>
      <button type="button" className="viewer-mic" aria-pressed={mic} disabled={!connected} onClick={async () => {
        const on = !mic;
        if ((await client()?.setMicEnabled(on)) !== true) return;
        client()?.sendMicState(on);
        setMic(on);
      }}>{t(mic ? 'session.muteMic' : 'session.enableMic')}</button>
      <label>
        {t('session.audio')}{' '}
        <input type="range" className="viewer-volume" min="0" max="1" step="0.05" value={volume} onChange={(e) => {
          const value = Number(e.target.value);
          setVolume(value);
          client()?.setPlaybackVolume(value);
        }} />
      </label>
      <label title={t('settings.transfer.clipboardHint')}>
        <input type="checkbox" className="viewer-shared-clipboard" checked={sharedClipboard}
          onChange={(e) => setSharedClipboard(e.target.checked)} />
        {t('settings.transfer.clipboard')}
      </label>
      <button type="button" className="viewer-fullscreen" onClick={() => switchFullscreen(!fullscreen)}>
        {t(fullscreen ? 'session.exitFullscreen' : 'session.fullscreen')}
      </button>
      {recording === null ? (
        <button type="button" className="viewer-record" disabled={!connected} onClick={startRecording}>{t('session.record')}</button>
      ) : (
        <>
          <span className="viewer-recording">{t('session.recording', { time: elapsed(now - recording.startedAt) })}</span>
          <button type="button" className="viewer-record-stop" onClick={() => stopRecording(false)}>{t('session.stopRecording')}</button>
          <button type="button" className="viewer-record-cancel" onClick={() => stopRecording(true)}>{t('session.cancelRecording')}</button>
        </>
      )}
      <button type="button" className="viewer-screenshot" disabled={!connected} onClick={screenshot}>{t('session.screenshot')}</button>
      {posture.viewOnly && <p className="viewer-banner">{t('viewOnly.banner')}</p>}
      {restricted && <p className="viewer-banner">{t('permLevel.restrictedBanner')}</p>}
      {blackScreen.on && <p className="viewer-banner">{t('session.blackScreenActive')}</p>}
      {blackScreen.error !== null && (
        <p className="viewer-black-screen-error" role="alert">{t(kBlackScreenErrors[blackScreen.error] ?? 'session.blackScreenUnavailable')}</p>
      )}
      {mic && <p className="viewer-banner">{t('session.micLive')}</p>}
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
      {jitWarning !== null && (
        <p className="viewer-jit-warning" role="alert">{t('session.jitWarning', { minutes: Math.max(1, Math.ceil(jitWarning.remainingMs / 60000)) })}</p>
      )}
      {hint && <p className="viewer-fullscreen-hint">{t('session.holdEscFullscreen')}</p>}
      {notice !== null && <p className="viewer-notice" role="alert">{notice}</p>}
      {saved !== null && <SavedFile title={saved.title} saved={saved.file} invoke={invoke} />}
    </div>
  );
}

export default ViewerToolbar;

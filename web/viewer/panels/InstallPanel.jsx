// Application install on the device: a package by its id, an installer chosen on this machine
// (hashed, uploaded to the host's staging folder by the client's file channel, then run) or one
// already on the host; the result comes back as a script's. The client's `uploadInstaller(file,
// onProgress)` sends the installer over the "file" channel and resolves with its path on the host.
// The installer's SHA-256 travels in `sha256`, so the supervisor can check the staged file
// before it runs it.

import { useState } from 'react';
import { useTranslation } from 'react-i18next';
import { ModalDialog } from '../ModalDialog.jsx';
import { usePosture } from './hidBus.js';
import { processOutcome } from './repairs.js';
import { ScriptOutcome } from './ScriptOutcome.jsx';

// Package ids travel as the "winget" source word, whatever the host's package manager.
export const PACKAGE_SOURCE = 'winget';

/** The "install_app" request for one choice: { kind: 'package', id } or { kind: 'file', path, sha256, interactive }. */
export function installRequest(choice) {
  if (choice.kind === 'package') return { source: PACKAGE_SOURCE, packageId: choice.id.trim(), sha256: '', mode: 'silent' };
  return {
    source: choice.interactive ? 'host_file_interactive' : 'host_file',
    packageId: choice.path,
    sha256: choice.sha256 ?? '',
    mode: choice.interactive ? 'interactive' : 'silent',
  };
}

export function InstallPanel({ client, bus, invoke, journal }) {
  const { t } = useTranslation();
  const { viewOnly } = usePosture(bus);
  const [packageId, setPackageId] = useState('');
  const [hostPath, setHostPath] = useState('');
  const [interactive, setInteractive] = useState(false);
  const [confirm, setConfirm] = useState(null);
  const [busy, setBusy] = useState(null);
  const [progress, setProgress] = useState(null);
  const [outcome, setOutcome] = useState(null);

  const install = async (choice, name) => {
    setConfirm(null);
    setOutcome(null);
    setBusy(name);
    let result;
    try {
      result = processOutcome(await client.installApp(installRequest(choice)));
    } catch (error) {
      result = { kind: 'error', text: String(error?.message ?? error), exit: null, ok: false, output: '' };
    }
    journal?.add({ kind: 'install', name, exit: result.exit, refused: result.kind !== 'done' });
    setBusy(null);
    setOutcome({ ...result, name });
  };

  // An installer of this machine: chosen, hashed, uploaded to the host's staging folder, installed.
  const fromThisMachine = async () => {
    setOutcome(null);
    let picked;
    try {
      picked = await invoke('pick_installer_file');
    } catch (error) {
      setOutcome({ kind: 'error', text: String(error?.message ?? error) });
      return;
    }
    if (!picked) return;
    setConfirm({ kind: 'upload', picked });
  };

  const uploadAndInstall = async (picked) => {
    setConfirm(null);
    setBusy(picked.name);
    try {
      const sha256 = await invoke('hash_file_sha256', { path: picked.path });
      setProgress({ name: picked.name, value: '0 %' });
      const remotePath = await client.uploadInstaller(picked, (fraction) => setProgress({ name: picked.name, value: `${Math.floor(fraction * 100)} %` }));
      setProgress(null);
      await install({ kind: 'file', path: remotePath, sha256, interactive }, picked.name);
    } catch (error) {
      setProgress(null);
      setBusy(null);
      setOutcome({ kind: 'error', text: String(error?.message ?? error) });
    }
  };

  const locked = viewOnly || busy !== null;
  const name = outcome?.name;
  return (
    <section className="viewer-panel install-panel" aria-label={t('appInstall.title')}>
      <h3>{t('appInstall.title')}</h3>
      {viewOnly && <p className="panel-error" role="alert" data-refusal="view-only">{t('viewOnly.banner')}</p>}
      <form onSubmit={(e) => { e.preventDefault(); if (packageId.trim()) setConfirm({ kind: 'package', id: packageId.trim() }); }}>
        <p>{t('appInstall.customHint')}</p>
        <input aria-label="package-id" value={packageId} onChange={(e) => setPackageId(e.target.value)} />
        <button type="submit" disabled={locked || packageId.trim() === ''} title={busy ? t('appInstall.lockHint') : undefined}>{t('appInstall.installButton')}</button>
      </form>
      <p>{t('appInstall.fileHint')}</p>
      <button type="button" data-action="from-file" disabled={locked} onClick={fromThisMachine}>{t('appInstall.fromFileButton')}</button>
      <form onSubmit={(e) => { e.preventDefault(); if (hostPath.trim()) setConfirm({ kind: 'file', path: hostPath.trim(), interactive }); }}>
        <p>{t('appInstall.hostHint')}</p>
        <label>{t('appInstall.hostPathLabel')} <input value={hostPath} onChange={(e) => setHostPath(e.target.value)} /></label>
        <button type="submit" disabled={locked || hostPath.trim() === ''}>{t('appInstall.fromHostButton')}</button>
      </form>
      <label title={t('appInstall.interactiveHint')}>
        <input type="checkbox" checked={interactive} onChange={(e) => setInteractive(e.target.checked)} /> {t('appInstall.interactiveButton')}
      </label>
      {confirm !== null && (
        <ModalDialog className="panel-confirm" onCancel={() => setConfirm(null)}>
          {confirm.kind === 'package' && <><p><strong>{t('appInstall.confirmTitle', { name: confirm.id })}</strong></p><p>{t('appInstall.confirmBody')}</p></>}
          {confirm.kind === 'upload' && <><p><strong>{t('appInstall.fileConfirmTitle', { name: confirm.picked.name })}</strong></p><p>{t('appInstall.fileConfirmBody')}</p></>}
          {confirm.kind === 'file' && <><p><strong>{t('appInstall.hostConfirmTitle', { name: confirm.path })}</strong></p><p>{t('appInstall.hostConfirmBody')}</p></>}
          <button type="button" onClick={() => {
            if (confirm.kind === 'upload') uploadAndInstall(confirm.picked);
            else install(confirm, confirm.kind === 'package' ? confirm.id : confirm.path);
          }}>{t('appInstall.installButton')}</button>
          <button type="button" onClick={() => setConfirm(null)}>{t('scriptsLibrary.cancel')}</button>
        </ModalDialog>
      )}
      {progress !== null && <p aria-busy="true">{t('appInstall.uploading', progress)}</p>}
      {busy !== null && progress === null && <p aria-busy="true">{t('appInstall.installing', { name: busy })}</p>}
      {outcome?.kind === 'done' && outcome.ok && <p data-outcome="installed">{t('appInstall.success', { name })}</p>}
      {outcome?.kind === 'done' && !outcome.ok && <p data-outcome="failed">{t('appInstall.exitCode', { value: outcome.exit ?? '?' })}</p>}
      {outcome?.kind === 'done' && outcome.output !== '' && <><h4>{t('appInstall.outputTitle')}</h4><pre>{outcome.output}</pre></>}
      {outcome !== null && outcome.kind !== 'done' && <ScriptOutcome outcome={outcome} />}
    </section>
  );
}

export default InstallPanel;

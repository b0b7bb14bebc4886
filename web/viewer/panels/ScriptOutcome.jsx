// The result of a script or an install run on the device: a refusal or error text as the host
// wrote it (a failure of the viewer's own in the page's words), else the exit code with its output.

import { useTranslation } from 'react-i18next';
import { failureText } from './failureText.js';

export function ScriptOutcome({ outcome, exitKey = 'scriptsLibrary.exitCode' }) {
  const { t } = useTranslation();
  if (!outcome) return null;
  if (outcome.kind !== 'done') {
    return <p className="panel-error" role="alert" data-outcome={outcome.kind}>{failureText(t, outcome.text)}</p>;
  }
  return (
    <div className="script-outcome" data-outcome="done" data-exit={outcome.exit ?? ''}>
      <p>{outcome.ok ? t('scriptsLibrary.exitSuccess') : t('scriptsLibrary.exitFailure')} · {t(exitKey, { value: outcome.exit ?? '?' })}</p>
      {outcome.output !== '' && (
        <>
          <h4>{t('scriptsLibrary.outputTitle')}</h4>
          <pre className="script-output">{outcome.output}</pre>
        </>
      )}
    </div>
  );
}

// The annotation tools: the pointer draws on the picture while "annotate" is on (from the
// panel's opening to its closing), with the chosen tool and colour; "clear" takes away this
// technician's strokes.

import { useEffect, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { ANNOT_PALETTE } from '../../lib/annotations.js';
import { ANNOT_TOOLS } from './strokeDraft.js';

/** The board's current choices, kept up to date. */
function useBoardChoices(board) {
  const read = () => ({ tool: board.tool, color: board.color, drawing: board.drawing });
  const [choices, setChoices] = useState(read);
  useEffect(() => board.subscribe(() => setChoices(read())), [board]);
  return choices;
}

export function AnnotationsPanel({ annotations: board }) {
  const { t } = useTranslation();
  const { tool, color, drawing } = useBoardChoices(board);
  useEffect(() => {
    board.choose({ drawing: true });
    return () => board.choose({ drawing: false });
  }, [board]);

  return (
    <section className="viewer-panel annotations-panel" aria-label={t('annotations.button')}>
      <h3>{t('annotations.button')}</h3>
      <button type="button" data-action="annotate" aria-pressed={drawing} onClick={() => board.choose({ drawing: !drawing })}>
        {t('annotations.toggle')}
      </button>
      <div role="group">
        {ANNOT_TOOLS.map((id) => (
          <button key={id} type="button" data-tool={id} aria-pressed={tool === id} onClick={() => board.choose({ tool: id })}>
            {t(`annotations.tools.${id}`)}
          </button>
        ))}
      </div>
      <div role="group" aria-label={t('annotations.color')}>
        {ANNOT_PALETTE.map((c) => (
          <button key={c} type="button" data-color={c} aria-pressed={color === c} aria-label={c}
            className="annotation-swatch" style={{ background: c }} onClick={() => board.choose({ color: c })} />
        ))}
      </div>
      <button type="button" data-action="clear" onClick={() => board.clear()}>{t('annotations.clear')}</button>
    </section>
  );
}

export default AnnotationsPanel;

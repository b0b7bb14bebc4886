// The strokes over the picture of the remote screen: a canvas laid exactly over the picture,
// following it as the window changes and repainted while a laser dot fades. While the
// annotations panel lets the pointer draw, the canvas takes the pointer (so nothing reaches the
// remote screen) and turns its strokes into messages.

import { useCallback, useEffect, useRef, useState } from 'react';
import { createPortal } from 'react-dom';
import { whileVisible } from '../../lib/pageVisibility.js';
import { drawAnnotations } from './annotationDrawing.js';
import { pictureFraction } from './strokeDraft.js';

export const LAYER_REFRESH_MS = 100;

const sameBox = (a, b) => a === b || (a !== null && b !== null && a.left === b.left && a.top === b.top && a.width === b.width && a.height === b.height);

export function AnnotationLayer({ annotations: board, screenRef }) {
  const canvasRef = useRef(null);
  const draftRef = useRef(null);
  const laserShown = useRef(false);
  const [box, setBox] = useState(null);
  const [drawing, setDrawing] = useState(board.drawing);

  const paint = useCallback(() => {
    const canvas = canvasRef.current;
    const ctx = canvas?.getContext?.('2d');
    if (!ctx) return;
    const now = board.now();
    const items = board.store.active(now);
    laserShown.current = items.some((item) => item.kind === 'laser');
    drawAnnotations(ctx, items, canvas.width, canvas.height, now);
  }, [board]);

  useEffect(() => board.subscribe(() => {
    setDrawing(board.drawing);
    paint();
  }), [board, paint]);

  // Each look lays the page out, so a hidden window does not look.
  useEffect(() => whileVisible(document, () => {
    const id = setInterval(() => {
      const next = screenRef?.current?.pictureBox?.() ?? null;
      setBox((prev) => (sameBox(prev, next) ? prev : next));
      if (laserShown.current) paint();
    }, LAYER_REFRESH_MS);
    return () => clearInterval(id);
  }), [screenRef, paint]);

  // A new size empties the canvas.
  useEffect(paint, [box, paint]);

  if (box === null) return null;
  const at = (e) => pictureFraction(canvasRef.current.getBoundingClientRect(), e.clientX, e.clientY);
  const send = (message) => message && board.send(message);
  const down = (e) => {
    if (e.button !== 0) return;
    e.currentTarget.setPointerCapture?.(e.pointerId);
    draftRef.current = board.draft();
    send(draftRef.current.start(at(e)));
  };
  const move = (e) => draftRef.current && send(draftRef.current.move(at(e)));
  const up = (e) => {
    const draft = draftRef.current;
    draftRef.current = null;
    if (draft) send(draft.end(at(e)));
  };
  // Into the body: a fixed box is placed against the viewport only when no ancestor is
  // transformed, and the overlays it may be rendered among are.
  return createPortal(
    <canvas ref={canvasRef} className="annotation-layer" data-drawing={drawing}
      width={Math.round(box.width)} height={Math.round(box.height)}
      style={{ left: box.left, top: box.top, width: box.width, height: box.height, pointerEvents: drawing ? 'auto' : 'none' }}
      onPointerDown={down} onPointerMove={move} onPointerUp={up} onPointerCancel={up} />,
    document.body,
  );
}

export default AnnotationLayer;

// Draws the strokes on the technician's picture as the host's overlay draws them on its screen:
// 3 px lines in the stroke's colour, circles as the outline of the box of their first and last
// points, arrow heads of two 16 px sides at ±30°, laser dots of radius 8 fading over their life.

import { annotationOpacity } from '../../lib/annotations.js';

const kLineWidth = 3;
const kArrowSide = 16;
const kLaserRadius = 8;

/** Paints `items` (the store's `active`) on a 2-D context of `width` × `height` pixels. */
export function drawAnnotations(ctx, items, width, height, now) {
  ctx.clearRect(0, 0, width, height);
  for (const item of items) {
    const alpha = annotationOpacity(item, now);
    const p = item.points.map(({ x, y }) => ({ x: Math.round(x * width), y: Math.round(y * height) }));
    if (alpha <= 0 || p.length === 0) continue;
    ctx.globalAlpha = alpha;
    ctx.strokeStyle = item.color;
    ctx.fillStyle = item.color;
    ctx.lineWidth = kLineWidth;
    ctx.beginPath();
    const first = p[0];
    const last = p.at(-1);
    if (item.kind === 'laser') {
      ctx.arc(first.x, first.y, kLaserRadius, 0, 2 * Math.PI);
      ctx.fill();
    } else if (p.length < 2) {
      continue;
    } else if (item.kind === 'freehand') {
      ctx.moveTo(first.x, first.y);
      for (const q of p.slice(1)) ctx.lineTo(q.x, q.y);
    } else if (item.kind === 'circle') {
      ctx.ellipse((first.x + last.x) / 2, (first.y + last.y) / 2, Math.abs(last.x - first.x) / 2, Math.abs(last.y - first.y) / 2, 0, 0, 2 * Math.PI);
    } else if (item.kind === 'arrow') {
      ctx.moveTo(first.x, first.y);
      ctx.lineTo(last.x, last.y);
      ctx.stroke();
      const angle = Math.atan2(last.y - first.y, last.x - first.x);
      ctx.beginPath();
      ctx.moveTo(last.x, last.y);
      for (const side of [-Math.PI / 6, Math.PI / 6]) {
        ctx.lineTo(last.x - Math.round(kArrowSide * Math.cos(angle + side)), last.y - Math.round(kArrowSide * Math.sin(angle + side)));
      }
      ctx.closePath();
      ctx.fill();
    }
    ctx.stroke();
  }
  ctx.globalAlpha = 1;
}

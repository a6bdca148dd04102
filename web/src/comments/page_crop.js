// The screenshot of a comment's region: cut from the page's drawn canvas.
import { cropGeometry } from './rules.js';

export function cropRegionFromCanvas(canvas, normRect) {
  if (!canvas || !normRect) return null;
  const g = cropGeometry(canvas.width, canvas.height, normRect);
  if (!g) return null;
  try {
    const out = globalThis.document.createElement('canvas');
    out.width = g.outWidth;
    out.height = g.outHeight;
    const ctx = out.getContext('2d', { alpha: false });
    ctx.fillStyle = '#ffffff';
    ctx.fillRect(0, 0, out.width, out.height);
    ctx.drawImage(canvas, g.left, g.top, g.width, g.height, 0, 0, out.width, out.height);
    return out.toDataURL('image/png');
  } catch (_) {
    return null;
  }
}

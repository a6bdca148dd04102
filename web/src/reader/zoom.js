// Zoom arithmetic of the reader, apart from the DOM so the limits can be tested.

export const ZOOM_MIN = 0.45;
export const ZOOM_MAX = 3.5;
export const FIT_MIN = 0.5;
export const FIT_MAX = 3.0;
export const ZOOM_STEP = 1.15;

const clamp = (v, lo, hi) => Math.min(hi, Math.max(lo, v));

// `innerWidth` is the viewer's client width; 36 px leave room for the page's padding.
export function fitWidthScaleFor(innerWidth, basePageWidth) {
  const avail = Math.max(280, (Number(innerWidth) || 0) - 36);
  const base = Number(basePageWidth) > 0 ? Number(basePageWidth) : 595;
  return clamp(avail / base, FIT_MIN, FIT_MAX);
}

export function clampScale(s) {
  const v = Number(s);
  return clamp(Number.isFinite(v) ? v : 1, ZOOM_MIN, ZOOM_MAX);
}

export function zoomedIn(scale) { return clampScale(scale * ZOOM_STEP); }
export function zoomedOut(scale) { return clampScale(scale / ZOOM_STEP); }

export function zoomPercentLabel(scale) {
  return `${Math.round(Number(scale) * 100)}%`;
}

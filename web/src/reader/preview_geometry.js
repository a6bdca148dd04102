// Where the hover preview card goes, given the link's box and the window's size.

export const PREVIEW_MAX_WIDTH = 540;
const ASSUMED_HEIGHT = 350;

export function previewWidth(winW) {
  return Math.min(PREVIEW_MAX_WIDTH, winW - 24);
}

export function previewCardPosition(link, winW, winH) {
  const width = previewWidth(winW);
  let left = link.left - 24;
  left = Math.min(left, winW - 12 - width);
  left = Math.max(12, left);
  const below = winH - link.bottom - 12;
  const above = link.top - 12;
  let top;
  if (below >= 230 || below >= above) top = link.bottom + 8;
  else top = Math.max(12, link.top - Math.min(ASSUMED_HEIGHT, above) - 8);
  return { left: Math.round(left), top: Math.round(top), width: Math.round(width) };
}

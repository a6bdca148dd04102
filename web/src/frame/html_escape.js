// Text into HTML: the one escaping rule of the page. Pure, so that modules free of the page
// bridge (the reply renderer) can share it.
export function escapeHtml(str) {
  return String(str)
    .replace(/&/g, '&amp;')
    .replace(/</g, '&lt;')
    .replace(/>/g, '&gt;')
    .replace(/"/g, '&quot;');
}

// Resolving PDF destinations to {pageNum, pdfY, label}, cached per document.

export function destinationKey(dest) {
  if (typeof dest === 'string') return `s:${dest}`;
  return `a:${JSON.stringify(dest)}`;
}

// The target height named by an explicit destination's view, or null.
export function destinationHeight(explicit) {
  const view = explicit[1] && explicit[1].name;
  let y;
  if (view === 'XYZ') y = explicit[3];
  else if (view === 'FitH' || view === 'FitBH') y = explicit[2];
  else if (view === 'FitR') y = explicit[5];
  return typeof y === 'number' && Number.isFinite(y) ? y : null;
}

// `doc` is a pdf.js document (getDestination, getPageIndex, numPages). Failures give null
// and are not cached, so a later try can succeed.
export async function resolveDestinationIn(doc, dest, cache) {
  if (!doc || dest == null || dest === '') return null;
  const key = destinationKey(dest);
  if (cache && cache.has(key)) return cache.get(key);
  try {
    const explicit = typeof dest === 'string' ? await doc.getDestination(dest) : dest;
    if (!Array.isArray(explicit) || !explicit.length) return null;
    const ref = explicit[0];
    let index;
    if (typeof ref === 'number') index = ref;
    else if (ref && typeof ref === 'object') index = await doc.getPageIndex(ref);
    else return null;
    if (!Number.isInteger(index) || index < 0 || index >= doc.numPages) return null;
    const pageNum = index + 1;
    const out = {
      pageNum,
      pdfY: destinationHeight(explicit),
      label: typeof dest === 'string' ? dest : `p. ${pageNum}`,
    };
    if (cache) cache.set(key, out);
    return out;
  } catch (_) {
    return null;
  }
}

// The preview card's title for a resolved destination.
export function previewTitleFor(target) {
  const p = `p. ${target.pageNum}`;
  if (target.label && target.label !== p) return `${p}  \u00b7  ${target.label}`;
  return `Page ${target.pageNum}`;
}

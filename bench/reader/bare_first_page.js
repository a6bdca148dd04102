// Bare pdf.js, the first page's baseline: the library loads the PDF from a plain HTTP
// server by itself (its own streaming and range requests) and draws page 1 at the width the
// reader fits it to, on one canvas. Resolves to the time from the start to page 1 drawn.
export async function bareFirstPage(url, width) {
  const pdfjsLib = globalThis.__PDFJS__ || globalThis.pdfjsLib;
  const t0 = performance.now();
  const doc = await pdfjsLib.getDocument({ url, useSystemFonts: true, isEvalSupported: false }).promise;
  const page = await doc.getPage(1);
  const base = page.getViewport({ scale: 1 });
  const ratio = Math.min(globalThis.devicePixelRatio || 1, 2.5);
  const viewport = page.getViewport({ scale: Math.max(0.5, Math.min(3, (width - 36) / base.width)) });
  const canvas = document.createElement('canvas');
  canvas.width = Math.floor(viewport.width * ratio);
  canvas.height = Math.floor(viewport.height * ratio);
  document.body.appendChild(canvas);
  const params = { canvasContext: canvas.getContext('2d', { alpha: false }), viewport };
  if (ratio !== 1) params.transform = [ratio, 0, 0, ratio, 0, 0];
  await page.render(params).promise;
  return performance.now() - t0;
}

// The baseline: pdf.js's own PDFViewer component on the same bytes in the same browser.
import { EventBus, PDFViewer, PDFLinkService } from 'pdfjs-dist/web/pdf_viewer.mjs';

globalThis.bench = {
  async firstPage(path) {
    const t0 = performance.now();
    const container = document.getElementById('viewerContainer');
    const eventBus = new EventBus();
    const linkService = new PDFLinkService({ eventBus });
    const viewer = new PDFViewer({ container, eventBus, linkService });
    linkService.setViewer(viewer);
    const drawn = new Promise((resolve) => {
      eventBus.on('pagerendered', (e) => { if (e.pageNumber === 1) resolve(performance.now() - t0); });
    });
    eventBus.on('pagesinit', () => { viewer.currentScaleValue = 'page-width'; });
    const bytes = new Uint8Array(await (await fetch(`/pdf?path=${encodeURIComponent(path)}`)).arrayBuffer());
    const doc = await globalThis.pdfjsLib.getDocument({ data: bytes, useSystemFonts: true, isEvalSupported: false }).promise;
    viewer.setDocument(doc);
    linkService.setDocument(doc);
    return drawn;
  },
  scroller: () => document.getElementById('viewerContainer'),
};

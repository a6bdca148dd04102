// The reader as the app runs it, bundled alone for the benchmark: a stand-in shell serves
// the PDF's bytes over loopback, as the app's direct read does.
import { areas } from '../../web/src/frame/areas.js';

const pdfUrl = (p) => `/pdf?path=${encodeURIComponent(p)}`;
globalThis.__SHELL_API__ = {
  core: {
    async invoke(cmd, args) {
      if (cmd === 'stat_pdf_meta') {
        const r = await fetch(pdfUrl(args.path), { method: 'HEAD' });
        return { size: Number(r.headers.get('content-length')), mtime: 1, name: 'doc.pdf' };
      }
      if (cmd === 'read_pdf_bytes') {
        // A slice as the back end answers one: the bytes of [offset, offset + length).
        const range = args.offset === undefined ? {} : { headers: { range: `bytes=${args.offset}-${args.offset + args.length - 1}` } };
        return new Uint8Array(await (await fetch(pdfUrl(args.path), range)).arrayBuffer());
      }
      return { structuredContent: {} };
    },
  },
};

await import('../../web/src/reader/index.js');

globalThis.bench = {
  // Resolves when page 1's canvas is in place, i.e. drawn.
  firstPage(path) {
    const t0 = performance.now();
    return new Promise((resolve) => {
      const done = () => resolve(performance.now() - t0);
      const seen = () => document.querySelector('.page-shell[data-page="1"] canvas');
      new MutationObserver((_, obs) => { if (seen()) { obs.disconnect(); done(); } })
        .observe(document.getElementById('pagesColumn'), { childList: true, subtree: true });
      areas.reader.loadPdfFromPath(path);
    });
  },
  scroller: () => document.getElementById('viewerWrap'),
};

// The page's libraries, evaluated when the page first needs one rather than before the first
// paint. One row a library: the global it leaves and its files under /lib/, run in order (the
// pdf.js worker code first, so pdf.js finds it on the page's own thread). web/build.mjs writes
// the files; the head's loader (loader.js) and libs/need.js read the same rows.
export const LIBRARIES = {
  katex: { global: 'katex', files: [{ id: 'twvKatex', file: 'katex.js', classic: true }] },
  pdfjs: {
    global: '__PDFJS__',
    files: [{ id: 'twvPdfjsWorker', file: 'pdfjs_worker.js' }, { id: 'twvPdfjs', file: 'pdfjs.js' }],
  },
  editor: { global: '__CM6__', files: [{ id: 'twvEditorLib', file: 'editor.js' }] },
  texEngine: { global: '__WASMTEX__', files: [{ id: 'twvTexEngine', file: 'tex_engine.js' }] },
};

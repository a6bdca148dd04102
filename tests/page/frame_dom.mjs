// jsdom set up as the page's globals for the frame's page tests. Import this before any
// module under web/src, since those read their globals when they are evaluated.
import fs from 'node:fs';
import { createRequire } from 'node:module';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

export const REPO_ROOT = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
const webRequire = createRequire(path.join(REPO_ROOT, 'web/package.json'));
const { JSDOM } = webRequire('jsdom');

// Node's own atob/btoa stay: jsdom's versions call the global ones, so replacing them recurses.
export function installDom(html = '<!doctype html><html><body></body></html>', { url = 'http://localhost/' } = {}) {
  const dom = new JSDOM(html, { url, pretendToBeVisual: true });
  const w = dom.window;
  for (const name of ['window', 'document', 'localStorage', 'HTMLElement', 'Element', 'Node', 'Event',
    'KeyboardEvent', 'MouseEvent', 'CustomEvent', 'getComputedStyle', 'matchMedia',
    'requestAnimationFrame', 'cancelAnimationFrame', 'location', 'navigator']) {
    if (w[name] === undefined) continue;
    Object.defineProperty(globalThis, name, {
      value: typeof w[name] === 'function' && !/^[A-Z]/.test(name) ? w[name].bind(w) : w[name],
      configurable: true, writable: true,
    });
  }
  if (!w.matchMedia) {
    globalThis.matchMedia = (q) => ({ matches: false, media: q, addEventListener() {}, removeEventListener() {} });
  }
  globalThis.addEventListener = w.addEventListener.bind(w);
  globalThis.removeEventListener = w.removeEventListener.bind(w);
  globalThis.dispatchEvent = w.dispatchEvent.bind(w);
  return dom;
}

// A stand-in for the shell's page-side API object: records every command and answers from
// `handlers` (cmd -> function(args) returning a value or throwing/rejecting).
export function installFakeShell(handlers = {}, g = globalThis) {
  const calls = [];
  g.__SHELL_API__ = {
    core: {
      invoke(cmd, args) {
        calls.push({ cmd, args });
        const h = handlers[cmd];
        if (!h) return Promise.reject(new Error(`Unknown command: ${cmd}`));
        try {
          return Promise.resolve(h(args));
        } catch (e) {
          return Promise.reject(e);
        }
      },
    },
  };
  return calls;
}

export function webModule(rel) {
  return path.join(REPO_ROOT, 'web/src', rel);
}

// Every script of the page as {rel (its path under web/src), text}.
export function pageSources() {
  const src = path.join(REPO_ROOT, 'web/src');
  const out = [];
  const walk = (dir) => {
    for (const e of fs.readdirSync(dir, { withFileTypes: true })) {
      const p = path.join(dir, e.name);
      if (e.isDirectory()) walk(p);
      else if (e.name.endsWith('.js')) out.push({ rel: path.relative(src, p), text: fs.readFileSync(p, 'utf8') });
    }
  };
  walk(src);
  return out;
}

// pdf.js's Node build as the page's __PDFJS__, for the reader's page tests: jsdom has no
// canvas, so pages are "drawn" by `render` (page -> the promise of its drawing) without
// painting or a text layer; the documents, their loading and their text are pdf.js's own.
export async function installPagePdfjs(render = () => Promise.resolve()) {
  window.HTMLCanvasElement.prototype.getContext = () => ({});
  globalThis.pdfjsWorker = await import(webRequire.resolve('pdfjs-dist/legacy/build/pdf.worker.mjs'));
  const pdfjs = await import(webRequire.resolve('pdfjs-dist/legacy/build/pdf.mjs'));
  const drawnBy = (doc) => {
    const getPage = doc.getPage.bind(doc);
    doc.getPage = async (n) => {
      const p = await getPage(n);
      return Object.assign(p, { render: () => ({ promise: render(p) }) });
    };
    return doc;
  };
  globalThis.__PDFJS__ = {
    ...pdfjs,
    TextLayer: class { render() { return Promise.resolve(); } static cleanup() {} },
    getDocument(o) {
      const task = pdfjs.getDocument(o);
      return { promise: task.promise.then(drawnBy), destroy: () => task.destroy() };
    },
  };
  return pdfjs;
}

// The reader in headless Chromium, two figures, each from interleaved pairs of fresh pages:
// - first page: loadPdfFromPath of a long PDF to its first page drawn, against pdf.js's own
//   PDFViewer component on the same bytes;
// - heap: the JS heap's peak (after a forced collection at every step) while scrolling
//   page by page through N pages, against through 4N pages of the same document; the same
//   for pdf.js's PDFViewer, as the floor that pdf.js itself sets.
// The reader is web/src/reader bundled alone; the bytes come over loopback HTTP as the
// app's direct read hands them over.
//
//   node bench/reader/chromium.mjs PDF N PAIRS
import http from 'node:http';
import fs from 'node:fs';
import path from 'node:path';
import { createRequire } from 'node:module';
import { fileURLToPath } from 'node:url';
import { execFileSync } from 'node:child_process';
import { ratioLine, mb } from './stats.mjs';

const HERE = path.dirname(fileURLToPath(import.meta.url));
const WEB = path.resolve(HERE, '../../web');
const webRequire = createRequire(path.join(WEB, 'package.json'));
const esbuild = webRequire('esbuild');
const { chromium } = webRequire('playwright-core');

const [pdfPath, nArg, pairsArg] = process.argv.slice(2);
const N = Number(nArg);
const PAIRS = Number(pairsArg);

const pkg = (rel) => path.join(WEB, 'node_modules', rel);
const read = (p) => fs.readFileSync(p, 'utf8');

async function bundle(entry) {
  const r = await esbuild.build({
    entryPoints: [entry], bundle: true, format: 'esm', platform: 'browser', target: 'es2022', write: false,
    logLevel: 'warning', nodePaths: [path.join(WEB, 'node_modules')],
  });
  return r.outputFiles[0].text;
}

const LIBS = `<script type="module">${read(pkg('pdfjs-dist/build/pdf.worker.min.mjs'))}</script>
<script type="module">${read(pkg('pdfjs-dist/build/pdf.min.mjs'))}
globalThis.__PDFJS__ = globalThis.pdfjsLib;</script>`;

async function pages() {
  const pane = read(path.join(WEB, 'src/reader/pane.html'));
  const css = ['theme.css', 'reader.css'].map((f) => path.join(WEB, 'styles', f)).filter((f) => fs.existsSync(f)).map(read).join('\n');
  const reader = `<!doctype html><html><head><meta charset="utf-8"><style>${css}
html, body { margin: 0; height: 100%; }
#pdfPane { position: fixed; inset: 0; display: flex; flex-direction: column; }
.pdf-pane-body { display: flex; flex: 1 1 auto; min-height: 0; position: relative; overflow: hidden; }
.pdf-tab-drawer.collapsed { display: none; }</style>${LIBS}</head>
<body><div id="statusPill"></div><div id="docTitle"></div><section id="pdfPane">${pane}</section>
<script type="module">${await bundle(path.join(HERE, 'reader_page.js'))}</script></body></html>`;
  const baseline = `<!doctype html><html><head><meta charset="utf-8"><style>${read(pkg('pdfjs-dist/web/pdf_viewer.css'))}
html, body { margin: 0; height: 100%; }
#viewerContainer { position: absolute; inset: 0; overflow: auto; }</style>${LIBS}</head>
<body><div id="viewerContainer"><div id="viewer" class="pdfViewer"></div></div>
<script type="module">${await bundle(path.join(HERE, 'baseline_page.js'))}</script></body></html>`;
  return { '/reader.html': reader, '/baseline.html': baseline };
}

function serve(htmlByPath) {
  const server = http.createServer((req, res) => {
    const url = new URL(req.url, 'http://x');
    if (url.pathname === '/pdf') {
      const data = fs.readFileSync(url.searchParams.get('path'));
      const m = /^bytes=(\d+)-(\d+)$/.exec(req.headers.range || '');
      const body = m ? data.subarray(Number(m[1]), Number(m[2]) + 1) : data;
      res.writeHead(m ? 206 : 200, { 'content-type': 'application/pdf', 'content-length': m ? body.length : data.length });
      res.end(req.method === 'HEAD' ? undefined : body);
      return;
    }
    const html = htmlByPath[url.pathname];
    res.writeHead(html ? 200 : 404, { 'content-type': 'text/html' });
    res.end(html || 'not found');
  });
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve(server)));
}

function chromiumPath() {
  return process.env.CHROMIUM_PATH || execFileSync('which', ['chromium'], { encoding: 'utf8' }).trim();
}

// In the page: scrolls page by page from page 1 through page `count`, each page brought to
// the top and waited for until it is drawn, and gives the JS heap (after a collection)
// at the start and at its peak. `at` names the scrolling element and a page's element.
async function scrollPages([count, at]) {
  const wrap = document.querySelector(at.scroller);
  const heap = () => { globalThis.gc(); return performance.memory.usedJSHeapSize; };
  const frame = () => new Promise((r) => requestAnimationFrame(r));
  const start = heap();
  let peak = start;
  for (let p = 1; p <= count; p += 1) {
    const shell = wrap.querySelector(at.page.replace('{p}', p));
    wrap.scrollTop = shell.getBoundingClientRect().top - wrap.getBoundingClientRect().top + wrap.scrollTop;
    const until = performance.now() + 3000;
    while (!(shell.querySelector('canvas')?.width > 0) && performance.now() < until) await frame();
    peak = Math.max(peak, heap());
  }
  return { start, peak };
}

const SCROLL_AT = {
  reader: { scroller: '#viewerWrap', page: '.page-shell[data-page="{p}"]' },
  baseline: { scroller: '#viewerContainer', page: '.page[data-page-number="{p}"]' },
};

async function main() {
  const server = await serve(await pages());
  const base = `http://127.0.0.1:${server.address().port}`;
  const args = ['--headless', '--disable-gpu', '--no-first-run', '--enable-precise-memory-info', '--js-flags=--expose-gc'];
  if (process.getuid?.() === 0) args.push('--no-sandbox');
  const browser = await chromium.launch({ executablePath: chromiumPath(), headless: true, args });
  const fresh = async (kind) => {
    const ctx = await browser.newContext({ viewport: { width: 1280, height: 900 } });
    const page = await ctx.newPage();
    await page.goto(`${base}/${kind}.html`);
    await page.waitForFunction(() => globalThis.bench);
    return { page, close: () => ctx.close() };
  };
  const firstPage = [];
  const heap = { reader: [], baseline: [] };
  const heapSeen = { reader: [], baseline: [] };
  try {
    for (let i = 0; i < PAIRS; i += 1) {
      process.stderr.write(`chromium pair ${i + 1}/${PAIRS}\n`);
      const times = [];
      for (const kind of ['baseline', 'reader']) {
        const { page, close } = await fresh(kind);
        times.push(await page.evaluate((p) => bench.firstPage(p), pdfPath));
        await close();
      }
      firstPage.push(times);
      for (const kind of ['reader', 'baseline']) {
        const peaks = [];
        for (const count of [N, 4 * N]) {
          const { page, close } = await fresh(kind);
          await page.evaluate((p) => bench.firstPage(p), pdfPath);
          const r = await page.evaluate(scrollPages, [count, SCROLL_AT[kind]]);
          peaks.push(r.peak);
          heapSeen[kind].push({ count, ...r });
          await close();
        }
        heap[kind].push(peaks);
      }
    }
  } finally {
    await browser.close();
    server.close();
  }
  console.log('reader in headless Chromium: web/src/reader bundled alone, PDF bytes over loopback HTTP');
  console.log(ratioLine('  first page drawn, reader / pdf.js PDFViewer', firstPage));
  for (const [kind, who] of [['reader', 'reader'], ['baseline', 'pdf.js PDFViewer']]) {
    for (const s of heapSeen[kind].slice(0, 2)) {
      console.log(`  ${who}, JS heap scrolling ${String(s.count).padStart(4)} pages: start ${mb(s.start)}, peak ${mb(s.peak)} (first pair)`);
    }
  }
  console.log(ratioLine(`  reader, JS heap peak, ${4 * N} pages / ${N} pages scrolled`, heap.reader, 'at most 1.10'));
  // pdf.js keeps a page object per page ever drawn for the document's life; its own viewer
  // shows what that costs.
  console.log(ratioLine(`  pdf.js PDFViewer, JS heap peak, ${4 * N} pages / ${N} pages scrolled`, heap.baseline));
}

main().catch((e) => { console.error(e && e.stack || e); process.exit(1); });

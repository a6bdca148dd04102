// Reader benchmark in headless Chromium: time from loadPdfFromPath of a long PDF to its first
// page drawn, and the page's memory while scrolling it end to end and back, each against
// pdf.js's own PDFViewer component on the same bytes in the same browser run.
//
//   bench/reader/run [--smoke] [--pages N]
import http from 'node:http';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { createRequire } from 'node:module';
import { fileURLToPath } from 'node:url';
import { execFileSync } from 'node:child_process';
import { makeManyPages } from '../../tests/fixtures/reader/make_pdfs.mjs';

const HERE = path.dirname(fileURLToPath(import.meta.url));
const ROOT = path.resolve(HERE, '../..');
const WEB = path.join(ROOT, 'web');
const webRequire = createRequire(path.join(WEB, 'package.json'));
const esbuild = webRequire('esbuild');
const { chromium } = webRequire('playwright-core');

const argv = process.argv.slice(2);
const smoke = argv.includes('--smoke');
const pagesArg = argv.indexOf('--pages');
const PAGES = pagesArg >= 0 ? Number(argv[pagesArg + 1]) : (smoke ? 40 : 500);
const RUNS = smoke ? 1 : 5;
const STEPS = smoke ? 12 : 120;

const work = fs.mkdtempSync(path.join(os.tmpdir(), 'reader-bench-'));
const pdfPath = makeManyPages(work, PAGES, { name: 'doc' });

const pkg = (rel) => path.join(WEB, 'node_modules', rel);
const read = (p) => fs.readFileSync(p, 'utf8');

async function bundle(entry) {
  const r = await esbuild.build({
    entryPoints: [entry], bundle: true, format: 'esm', platform: 'browser', target: 'es2022', write: false,
    logLevel: 'warning', nodePaths: [path.join(WEB, 'node_modules')], external: [],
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
      res.writeHead(200, { 'content-type': 'application/pdf', 'content-length': data.length });
      res.end(req.method === 'HEAD' ? undefined : data);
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

// Memory of the page: JS heap after a collection, and the canvases in the document.
const SAMPLE = () => {
  if (globalThis.gc) globalThis.gc();
  const canvases = [...document.querySelectorAll('canvas')];
  return {
    heap: performance.memory ? performance.memory.usedJSHeapSize : 0,
    canvases: canvases.filter((c) => c.width > 0).length,
    canvasBytes: canvases.reduce((n, c) => n + c.width * c.height * 4, 0),
  };
};

async function scrollRun(page) {
  const samples = [await page.evaluate(SAMPLE)];
  const height = await page.evaluate(() => { const s = bench.scroller(); return s.scrollHeight - s.clientHeight; });
  const path = [];
  for (let i = 1; i <= STEPS; i += 1) path.push(Math.round((height * i) / STEPS));
  for (let i = STEPS - 1; i >= 0; i -= 1) path.push(Math.round((height * i) / STEPS));
  let end = null;
  for (let k = 0; k < path.length; k += 1) {
    await page.evaluate((top) => { bench.scroller().scrollTop = top; }, path[k]);
    await page.waitForTimeout(smoke ? 60 : 90);
    const s = await page.evaluate(SAMPLE);
    samples.push(s);
    if (k === STEPS - 1) end = s;
  }
  const peak = (key) => Math.max(...samples.map((s) => s[key]));
  return { start: samples[0], end, back: samples[samples.length - 1], peakHeap: peak('heap'), peakCanvases: peak('canvases'), peakCanvasBytes: peak('canvasBytes') };
}

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const mb = (n) => `${(n / 1048576).toFixed(1)} MB`;

async function main() {
  const server = await serve(await pages());
  const base = `http://127.0.0.1:${server.address().port}`;
  const args = ['--headless', '--disable-gpu', '--no-first-run', '--enable-precise-memory-info', '--js-flags=--expose-gc'];
  if (process.getuid?.() === 0) args.push('--no-sandbox');
  const browser = await chromium.launch({ executablePath: chromiumPath(), headless: true, args });
  const results = {};
  try {
    for (const kind of ['reader', 'baseline']) {
      process.stderr.write(`measuring ${kind}...\n`);
      const times = [];
      let scroll = null;
      for (let r = 0; r < RUNS; r += 1) {
        const ctx = await browser.newContext({ viewport: { width: 1280, height: 900 } });
        const page = await ctx.newPage();
        await page.goto(`${base}/${kind}.html`);
        await page.waitForFunction(() => globalThis.bench);
        times.push(await page.evaluate((p) => bench.firstPage(p), pdfPath));
        if (r === 0) {
          await page.waitForTimeout(300);
          scroll = await scrollRun(page);
        }
        await ctx.close();
      }
      results[kind] = { firstPage: median(times), scroll };
    }
  } finally {
    await browser.close();
    server.close();
    fs.rmSync(work, { recursive: true, force: true });
  }
  const R = results.reader;
  const B = results.baseline;
  console.log(`reader benchmark: ${PAGES}-page PDF, headless Chromium, ${RUNS} run(s), scroll of ${STEPS} steps each way`);
  console.log(`first page drawn:   reader ${R.firstPage.toFixed(1)} ms   pdf.js PDFViewer ${B.firstPage.toFixed(1)} ms   ratio ${(R.firstPage / B.firstPage).toFixed(2)}`);
  for (const [name, x] of [['reader', R.scroll], ['pdf.js PDFViewer', B.scroll]]) {
    console.log(`scroll ${name.padEnd(16)} heap start ${mb(x.start.heap)}  end ${mb(x.end.heap)}  back ${mb(x.back.heap)}  peak ${mb(x.peakHeap)} | canvases start ${x.start.canvases}  end ${x.end.canvases}  peak ${x.peakCanvases} (${mb(x.peakCanvasBytes)})`);
  }
  console.log(`peak heap ratio ${(R.scroll.peakHeap / B.scroll.peakHeap).toFixed(2)}   peak canvas memory ratio ${(R.scroll.peakCanvasBytes / B.scroll.peakCanvasBytes).toFixed(2)}`);
}

main().catch((e) => { console.error(e && e.stack || e); process.exit(1); });

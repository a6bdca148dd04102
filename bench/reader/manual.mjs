// The first page of a 1,300-page manual (TeX Live's pgfmanual when it is installed, else
// one made here of the same size), opened from the path box of the program's own page,
// against bare pdf.js loading the same file from a plain HTTP server in the same browser;
// interleaved pairs of fresh pages, in headless Chromium against the test host and in the
// program's own WebKitGTK window. Each figure: time to page 1 drawn, reader / bare pdf.js;
// in the window also where each arm's time went.
//
//   node bench/reader/manual.mjs PAIRS [--no-window] [--no-chromium] [--smoke]     (the window arm needs DISPLAY)
import http from 'node:http';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { createRequire } from 'node:module';
import { fileURLToPath } from 'node:url';
import { execFileSync, spawn } from 'node:child_process';
import { ratioLine, mb } from './stats.mjs';

const HERE = path.dirname(fileURLToPath(import.meta.url));
const ROOT = path.resolve(HERE, '../..');
const WEB = path.join(ROOT, 'web');
const BUILD = process.env.OSTRI_BUILD_DIR || path.join(ROOT, 'build');
const webRequire = createRequire(path.join(WEB, 'package.json'));
const { chromium } = webRequire('playwright-core');
const esbuild = webRequire('esbuild');

const args = process.argv.slice(2);
const PAIRS = Number(args.find((a) => /^\d+$/.test(a)) || 5);
const WINDOW = !args.includes('--no-window');
const CHROMIUM = !args.includes('--no-chromium');
const SMOKE = args.includes('--smoke');
const WIDTH = 1280;
const HEIGHT = 900;
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const work = fs.mkdtempSync(path.join(os.tmpdir(), 'reader-manual-bench-'));

function sh(cmd, argv) {
  try { return execFileSync(cmd, argv, { encoding: 'utf8', stdio: ['ignore', 'pipe', 'ignore'] }).trim(); } catch (_) { return ''; }
}

// pgfmanual when TeX Live's pgf documentation is installed; else 1,300 pages of text,
// sections (an outline of 2,600 entries), links and line art, about 10 MB, made once and
// kept in the build folder.
function manualPdf() {
  const found = [sh('kpsewhich', ['pgfmanual.pdf']), ...['/usr/share/doc/texlive-doc/latex/pgf/pgfmanual.pdf',
    '/usr/share/texlive/texmf-dist/doc/latex/pgf/pgfmanual.pdf']].find((p) => p && fs.existsSync(p));
  if (found) return { file: found, what: 'pgfmanual.pdf from TeX Live' };
  const pages = SMOKE ? 40 : 1300;
  const dir = path.join(BUILD, 'bench', `manual-${pages}`);
  const file = path.join(dir, 'manual.pdf');
  if (!fs.existsSync(file)) {
    fs.mkdirSync(dir, { recursive: true });
    let seed = 12345;
    const rnd = () => { seed = (seed * 1103515245 + 12345) & 0x7fffffff; return seed / 0x7fffffff; };
    let tex = String.raw`\documentclass{article}
\usepackage{hyperref}
\def\filler{Filler sentence keeps this page of the manual busy with words and more words. }
\begin{document}
`;
    for (let p = 1; p <= pages; p += 1) {
      let art = '0.3 w ';
      for (let i = 0; i < 650; i += 1) {
        art += `${(rnd() * 400).toFixed(1)} ${(rnd() * -150).toFixed(1)} m ${(rnd() * 400).toFixed(1)} ${(rnd() * -150).toFixed(1)} l S `;
      }
      tex += `\\section{Part ${p}}\\label{s${p}}\n\\subsection{Details of ${p}}\n${'\\filler '.repeat(24)}
See Section~\\ref{s1} and page~\\pageref{s${p}}, \\href{https://example.org/${p}}{a link}.\n\n\\noindent\\pdfliteral{q ${art} Q}\n\\newpage\n`;
    }
    fs.writeFileSync(path.join(dir, 'manual.tex'), `${tex}\\end{document}\n`);
    for (let i = 0; i < 2; i += 1) {
      execFileSync('pdflatex', ['-interaction=nonstopmode', '-halt-on-error', 'manual.tex'], { cwd: dir, stdio: 'ignore' });
    }
  }
  return { file, what: `a ${pages}-page manual made by pdflatex` };
}

// The PDF as a plain static file (with ranges, as any web server gives it), and the
// Chromium arm's bare page.
function serveFile(file, barePage) {
  const size = fs.statSync(file).size;
  const server = http.createServer((req, res) => {
    const cors = {
      'access-control-allow-origin': '*', 'access-control-allow-headers': 'range',
      'access-control-expose-headers': 'accept-ranges, content-range, content-length',
    };
    if (req.method === 'OPTIONS') { res.writeHead(204, cors); res.end(); return; }
    const url = new URL(req.url, 'http://x');
    if (url.pathname === '/bare.html') {
      res.writeHead(200, { 'content-type': 'text/html' });
      res.end(barePage);
      return;
    }
    if (url.pathname !== '/manual.pdf') { res.writeHead(404); res.end(); return; }
    const m = /^bytes=(\d+)-(\d*)$/.exec(req.headers.range || '');
    const begin = m ? Number(m[1]) : 0;
    const end = m && m[2] ? Math.min(size - 1, Number(m[2])) : size - 1;
    res.writeHead(m ? 206 : 200, {
      ...cors, 'content-type': 'application/pdf', 'accept-ranges': 'bytes', 'content-length': end - begin + 1,
      ...(m ? { 'content-range': `bytes ${begin}-${end}/${size}` } : {}),
    });
    fs.createReadStream(file, { start: begin, end }).pipe(res);
  });
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve(server)));
}

async function bareScript() {
  const r = await esbuild.build({
    stdin: { contents: `import { bareFirstPage } from './bare_first_page.js'; globalThis.bareFirstPage = bareFirstPage;`, resolveDir: HERE },
    bundle: true, format: 'esm', write: false, logLevel: 'warning',
  });
  return r.outputFiles[0].text;
}

// A fresh host for each run: the last run's PDF would otherwise open at start-up. A home of
// its own, so the page starts without a PDF found elsewhere on the machine.
function startHost(i) {
  fs.mkdirSync(path.join(work, 'home'), { recursive: true });
  const child = spawn(path.join(BUILD, 'ostrivane-host'), ['--data-dir', path.join(work, `host-data-${i}`), '--port', '0'], {
    stdio: ['ignore', 'pipe', 'inherit'], env: { ...process.env, HOME: path.join(work, 'home') },
  });
  return new Promise((resolve, reject) => {
    let out = '';
    child.stdout.on('data', (d) => {
      out += d;
      const m = /listening on (http:\/\/\S+)/.exec(out);
      if (m) resolve({ url: m[1], stop: () => child.kill('SIGTERM') });
    });
    child.once('exit', (c) => reject(new Error(`the host ended (${c})`)));
  });
}

// In the program's page: the path box's form submitted with the PDF's path, to page 1 drawn.
async function readerFirstPage(pdf) {
  const name = pdf.split('/').pop();
  const t0 = performance.now();
  return new Promise((resolve) => {
    const seen = () => document.getElementById('docTitle').textContent === name
      && document.querySelector('.page-shell[data-page="1"] canvas');
    new MutationObserver((_, obs) => { if (seen()) { obs.disconnect(); resolve(performance.now() - t0); } })
      .observe(document.getElementById('pagesColumn'), { childList: true, subtree: true });
    document.getElementById('pathInput').value = pdf;
    document.getElementById('pathForm').requestSubmit();
  });
}

async function chromiumArm(pdf, fileUrl, barePage) {
  const exe = process.env.CHROMIUM_PATH || sh('which', ['chromium']);
  const launchArgs = ['--headless', '--disable-gpu', '--no-first-run'];
  if (process.getuid?.() === 0) launchArgs.push('--no-sandbox');
  const browser = await chromium.launch({ executablePath: exe, headless: true, args: launchArgs });
  const pairs = [];
  try {
    for (let i = 0; i < PAIRS; i += 1) {
      process.stderr.write(`manual, chromium pair ${i + 1}/${PAIRS}\n`);
      const times = [];
      for (const kind of ['bare', 'reader']) {
        const ctx = await browser.newContext({ viewport: { width: WIDTH, height: HEIGHT } });
        const page = await ctx.newPage();
        if (kind === 'bare') {
          await page.goto(barePage);
          times.push(await page.evaluate(([u, w]) => globalThis.bareFirstPage(u, w), [fileUrl, WIDTH]));
        } else {
          const host = await startHost(i);
          try {
            await page.goto(`${host.url}/`);
            await page.waitForFunction(() => globalThis.__TWV_APP_BOOTED__ === true);
            await page.evaluate(() => globalThis.__TWV_LIBRARIES__.load('pdfjs'));
            await page.waitForTimeout(300);
            times.push(await page.evaluate(readerFirstPage, pdf));
          } finally {
            host.stop();
          }
        }
        await ctx.close();
      }
      pairs.push(times);
    }
  } finally {
    await browser.close();
  }
  return pairs;
}

// The window arm: the program started with a live interface folder whose script runs one
// arm and writes its time into the window's title.
function liveFolder(kind, pdf, fileUrl, bare) {
  const html = fs.readFileSync(path.join(BUILD, 'dist-web/index.html'), 'utf8');
  const dir = path.join(work, `live-${kind}`);
  fs.mkdirSync(dir, { recursive: true });
  fs.writeFileSync(path.join(dir, 'body.html'), html.slice(html.indexOf('<body>') + 6, html.lastIndexOf('</body>')));
  const css = /<style id="twvAppStyle">([\s\S]*?)<\/style>/.exec(html);
  fs.writeFileSync(path.join(dir, 'app.css'), css ? css[1].replace(/<\\\/style/g, '</style') : '');
  // pdf.js is evaluated before either arm's clock starts, as the page does after its first paint.
  const run = kind === 'bare'
    ? `${bare}\nawait globalThis.__TWV_LIBRARIES__.load('pdfjs');
  const phases = phaseProbe();
  const ms = await globalThis.bareFirstPage(${JSON.stringify(fileUrl)}, window.innerWidth);`
    : `await import(new URL('/app.embedded.js', location.href).href);
  const until = Date.now() + 60000;
  while (!(globalThis.__TWV_APP_BOOTED__ === true)) { if (Date.now() > until) throw new Error('the page did not start'); await sleep(50); }
  await globalThis.__TWV_LIBRARIES__.load('pdfjs');
  await sleep(300);
  const phases = phaseProbe();
  const ms = await (${readerFirstPage.toString()})(${JSON.stringify(pdf)});`;
  fs.writeFileSync(path.join(dir, 'app.js'), `
${phaseProbe.toString()}
const win = window.__SHELL_API__.window.getCurrentWindow();
const title = (t) => win.setTitle(t).catch(() => {});
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
try {
  ${run}
  await title('bench:first:' + ms.toFixed(1) + ':' + JSON.stringify(phases));
} catch (e) {
  await title('bench:error:' + e);
}`);
  return dir;
}

// In the window: when pdf.js handed over the document, when page 1's drawing was asked for
// and when it ended, in ms from the clock's start (pdf.js seen through a wrapper, so both
// arms are timed alike).
function phaseProbe() {
  const lib = globalThis.__PDFJS__;
  const t0 = performance.now();
  const at = {};
  const mark = (k) => { if (at[k] === undefined) at[k] = Math.round(performance.now() - t0); };
  const wrapped = Object.create(lib);
  const probed = new WeakSet();
  const getDocument = (...a) => {
    const task = lib.getDocument(...a);
    task.promise.then((doc) => {
      mark('document');
      const getPage = doc.getPage.bind(doc);
      Object.defineProperty(doc, 'getPage', { value: (n) => getPage(n).then((p) => {
        if (n === 1 && !probed.has(p)) {
          probed.add(p);
          const render = p.render.bind(p);
          Object.defineProperty(p, 'render', { value: (params) => {
            mark('drawAsked');
            const t = render(params);
            t.promise.then(() => mark('drawn'), () => {});
            return t;
          } });
        }
        return p;
      }) });
    }, () => {});
    return task;
  };
  Object.defineProperty(wrapped, 'getDocument', { value: getDocument });
  globalThis.__PDFJS__ = wrapped;
  try { globalThis.pdfjsLib = wrapped; } catch (_) { /* the reader reads __PDFJS__ */ }
  return at;
}

function windowTitle() {
  for (const id of sh('xdotool', ['search', '--classname', 'com.tavrin.desktop']).split('\n').filter(Boolean)) {
    const name = sh('xdotool', ['getwindowname', id]);
    if (name.startsWith('bench:')) return name;
  }
  return '';
}

async function windowRun(live, i) {
  const child = spawn(path.join(BUILD, 'ostrivane'), ['--data-dir', path.join(work, `data-${i}`)], {
    env: { ...process.env, XDG_DATA_HOME: path.join(work, `xdg-${i}`), TWV_LIVE_WEB_DIR: live },
    stdio: ['ignore', 'ignore', 'ignore'],
  });
  try {
    const end = Date.now() + 120000;
    for (;;) {
      if (Date.now() > end) throw new Error('the window run did not finish');
      if (child.exitCode !== null) throw new Error(`the program ended (${child.exitCode})`);
      const title = windowTitle();
      if (title.startsWith('bench:error')) throw new Error(title);
      if (title.startsWith('bench:first:')) {
        const [ms, ...rest] = title.slice(12).split(':');
        return { ms: Number(ms), phases: JSON.parse(rest.join(':') || '{}') };
      }
      await sleep(100);
    }
  } finally {
    child.kill('SIGTERM');
    await new Promise((r) => (child.exitCode !== null ? r() : child.once('exit', r)));
  }
}

async function windowArm(pdf, fileUrl) {
  const bare = await bareScript();
  const lives = { bare: liveFolder('bare', pdf, fileUrl, bare), reader: liveFolder('reader', pdf, fileUrl, bare) };
  const pairs = [];
  const phases = { bare: [], reader: [] };
  for (let i = 0; i < PAIRS; i += 1) {
    process.stderr.write(`manual, window pair ${i + 1}/${PAIRS}\n`);
    const bareRun = await windowRun(lives.bare, `${i}-bare`);
    const readerRun = await windowRun(lives.reader, `${i}-reader`);
    pairs.push([bareRun.ms, readerRun.ms]);
    process.stderr.write(`  bare ${bareRun.ms.toFixed(0)} ms, reader ${readerRun.ms.toFixed(0)} ms\n`);
    phases.bare.push(bareRun.phases);
    phases.reader.push(readerRun.phases);
  }
  pairs.phases = phases;
  return pairs;
}

// Where each window arm's time goes: to the document, from it to page 1's drawing asked
// for, the drawing (medians over the pairs).
function phaseLines(phases) {
  for (const k of ['bare', 'reader']) {
    const ps = phases[k].filter((p) => p.document !== undefined && p.drawn !== undefined);
    if (!ps.length) continue;
    const med = (f) => median(ps.map(f));
    console.log(`    ${k}: document ${med((p) => p.document)} ms, then ${med((p) => p.drawAsked - p.document)} ms to page 1 asked for, `
      + `drawing ${med((p) => p.drawn - p.drawAsked)} ms`);
  }
}

async function main() {
  const { file, what } = manualPdf();
  const pages = sh('pdfinfo', [file]).match(/^Pages:\s+(\d+)/m)?.[1] || '?';
  const pdfjs = (f) => fs.readFileSync(path.join(WEB, 'node_modules/pdfjs-dist/build', f), 'utf8');
  const barePage = `<!doctype html><html><head><meta charset="utf-8"><style>html, body { margin: 0; }</style>
<script type="module">${pdfjs('pdf.worker.min.mjs')}</script>
<script type="module">${pdfjs('pdf.min.mjs')}</script>
<script type="module">${await bareScript()}</script></head><body></body></html>`;
  const server = await serveFile(file, barePage);
  const base = `http://127.0.0.1:${server.address().port}`;
  const fileUrl = `${base}/manual.pdf`;
  try {
    console.log(`manual: ${what}, ${pages} pages, ${mb(fs.statSync(file).size)}; page 1 drawn, opened from the path box,`);
    console.log('  against bare pdf.js loading the same file from a plain HTTP server (its own ranges and stream)');
    if (CHROMIUM) {
      const c = await chromiumArm(file, fileUrl, `${base}/bare.html`);
      console.log(ratioLine('  headless Chromium, program page on the test host / bare pdf.js', c, 'at most 1.0'));
      console.log(`    medians: reader ${median(c.map((p) => p[1]))} ms, bare pdf.js ${median(c.map((p) => p[0]))} ms`);
    }
    if (WINDOW) {
      const w = await windowArm(file, fileUrl);
      console.log(ratioLine('  program window (WebKitGTK), app scheme / bare pdf.js in the same window', w, 'at most 1.0'));
      console.log(`    medians: reader ${median(w.map((p) => p[1]))} ms, bare pdf.js ${median(w.map((p) => p[0]))} ms`);
      phaseLines(w.phases);
    }
  } finally {
    server.close();
    fs.rmSync(work, { recursive: true, force: true });
  }
}

function median(xs) {
  const s = [...xs].sort((a, b) => a - b);
  const m = s.length >> 1;
  return (s.length % 2 ? s[m] : (s[m - 1] + s[m]) / 2).toFixed(0);
}

main().catch((e) => { console.error(e && e.stack || e); process.exit(1); });

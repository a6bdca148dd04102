// The reader in the program's own window (GTK with WebKitGTK), from interleaved pairs of
// fresh starts: the web process's peak anonymous memory while scrolling page by page
// through N pages of a long PDF, against through 4N pages of the same PDF.
// The program (build/ostrivane) opens the PDF as its start-up target, through the app
// scheme; its page is the built-in one (build/dist-web), started from a live interface
// folder whose script imports the built-in page script and then scrolls, signalling
// through the window title. WebKit shows no JS heap to a page, so the figure is the web
// process's RssAnon (JS heap, page objects and canvases), sampled every 25 ms.
//
//   node bench/reader/window.mjs PDF TOTAL_PAGES N PAIRS      (needs DISPLAY)
import { spawn, execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { ratioLine, mb } from './stats.mjs';

const ROOT = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
const APP = process.env.OSTRI_APP_BIN || path.join(ROOT, 'build/ostrivane');
const PAGE = path.join(ROOT, 'build/dist-web/index.html');

const [pdfPath, totalArg, nArg, pairsArg] = process.argv.slice(2);
const TOTAL = Number(totalArg);
const N = Number(nArg);
const PAIRS = Number(pairsArg);

const work = fs.mkdtempSync(path.join(os.tmpdir(), 'reader-window-bench-'));
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

function x(cmd, args) {
  try { return execFileSync(cmd, args, { encoding: 'utf8', stdio: ['ignore', 'pipe', 'ignore'] }).trim(); } catch (_) { return ''; }
}

// The scroll driver, run by the live folder after the built-in page script.
const driver = (count) => `
const win = window.__SHELL_API__.window.getCurrentWindow();
const title = (t) => win.setTitle(t).catch(() => {});
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const frame = () => new Promise((r) => requestAnimationFrame(r));
try {
  await import(new URL('/app.embedded.js', location.href).href);
  const ready = () => document.getElementById('pageTotal')?.textContent === '/ ${TOTAL}'
    && document.querySelector('.page-shell[data-page="1"] canvas')?.width > 0;
  const end = Date.now() + 60000;
  while (!ready()) { if (Date.now() > end) throw new Error('the PDF did not show'); await sleep(50); }
  await sleep(500);
  await title('bench:ready');
  await sleep(300);
  const wrap = document.getElementById('viewerWrap');
  for (let p = 1; p <= ${count}; p += 1) {
    const shell = wrap.querySelector('.page-shell[data-page="' + p + '"]');
    wrap.scrollTop = shell.getBoundingClientRect().top - wrap.getBoundingClientRect().top + wrap.scrollTop;
    const until = performance.now() + 3000;
    while (!(shell.querySelector('canvas')?.width > 0) && performance.now() < until) await frame();
  }
  await sleep(300);
  await title('bench:done');
} catch (e) {
  await title('bench:error:' + e);
}`;

function liveFolder(count) {
  const html = fs.readFileSync(PAGE, 'utf8');
  const dir = path.join(work, `live-${count}`);
  fs.mkdirSync(dir);
  fs.writeFileSync(path.join(dir, 'body.html'), html.slice(html.indexOf('<body>') + 6, html.lastIndexOf('</body>')));
  const css = /<style id="twvAppStyle">([\s\S]*?)<\/style>/.exec(html);
  fs.writeFileSync(path.join(dir, 'app.css'), css ? css[1].replace(/<\\\/style/g, '</style') : '');
  fs.writeFileSync(path.join(dir, 'app.js'), driver(count));
  return dir;
}

function webProcessOf(pid) {
  for (const entry of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = fs.readFileSync(`/proc/${entry}/stat`, 'utf8');
      const m = /^\d+ \((.*)\) \S (\d+)/.exec(stat);
      if (m && Number(m[2]) === pid && m[1].startsWith('WebKitWebProces')) return Number(entry);
    } catch (_) { /* gone */ }
  }
  return 0;
}

function rssAnon(pid) {
  try {
    const m = /^RssAnon:\s+(\d+) kB/m.exec(fs.readFileSync(`/proc/${pid}/status`, 'utf8'));
    return m ? Number(m[1]) * 1024 : 0;
  } catch (_) { return 0; }
}

function windowTitle() {
  for (const id of x('xdotool', ['search', '--classname', 'com.tavrin.desktop']).split('\n').filter(Boolean)) {
    const name = x('xdotool', ['getwindowname', id]);
    if (name.startsWith('bench:')) return name;
  }
  return '';
}

async function run(live, i) {
  const child = spawn(APP, ['--data-dir', path.join(work, `data-${i}`), pdfPath], {
    env: { ...process.env, XDG_DATA_HOME: path.join(work, `xdg-${i}`), TWV_LIVE_WEB_DIR: live },
    stdio: ['ignore', 'ignore', 'ignore'],
  });
  try {
    let web = 0;
    let start = 0;
    let peak = 0;
    let lastTitleCheck = 0;
    const end = Date.now() + 600000;
    for (;;) {
      if (Date.now() > end) throw new Error('the window run did not finish');
      if (child.exitCode !== null) throw new Error(`the program ended (${child.exitCode})`);
      if (!web) web = webProcessOf(child.pid);
      if (web && start) peak = Math.max(peak, rssAnon(web));
      if (Date.now() - lastTitleCheck >= 100) {
        lastTitleCheck = Date.now();
        const title = windowTitle();
        if (title.startsWith('bench:error')) throw new Error(title);
        if (title === 'bench:ready' && !start) { start = rssAnon(web); peak = start; }
        if (title === 'bench:done') return { start, peak };
      }
      await sleep(25);
    }
  } finally {
    child.kill('SIGTERM');
    await new Promise((r) => (child.exitCode !== null ? r() : child.once('exit', r)));
  }
}

async function main() {
  if (!fs.existsSync(APP) || !fs.existsSync(PAGE)) throw new Error('build the program first (scripts/build)');
  const lives = { [N]: liveFolder(N), [4 * N]: liveFolder(4 * N) };
  const pairs = [];
  const seen = [];
  try {
    for (let i = 0; i < PAIRS; i += 1) {
      process.stderr.write(`window pair ${i + 1}/${PAIRS}\n`);
      const peaks = [];
      for (const count of [N, 4 * N]) {
        const r = await run(lives[count], `${i}-${count}`);
        peaks.push(r.peak);
        seen.push({ count, ...r });
      }
      pairs.push(peaks);
    }
  } finally {
    fs.rmSync(work, { recursive: true, force: true });
  }
  console.log('reader in the program\'s window (WebKitGTK): build/ostrivane, built-in page, PDF as start-up target over the app scheme;');
  console.log('  memory: RssAnon of the WebKitWebProcess, sampled every 25 ms from the document shown to the last page drawn');
  for (const s of seen.slice(0, 2)) {
    console.log(`  web process scrolling ${String(s.count).padStart(4)} pages: start ${mb(s.start)}, peak ${mb(s.peak)} (+${mb(s.peak - s.start)}, first pair)`);
  }
  console.log(ratioLine(`  web process peak, ${4 * N} pages / ${N} pages scrolled`, pairs, 'at most 1.10'));
  console.log(ratioLine(`  growth over the start, ${4 * N} pages / ${N} pages scrolled`, seen.reduce((acc, s, k) => {
    if (k % 2 === 0) acc.push([Math.max(1, s.peak - s.start)]); else acc[acc.length - 1].push(Math.max(1, s.peak - s.start));
    return acc;
  }, [])));
}

main().catch((e) => { console.error(e && e.stack || e); process.exit(1); });

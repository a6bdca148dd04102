// The reader in the program's own window (GTK with WebKitGTK), from interleaved pairs of
// fresh starts: the memory peak while scrolling page by page through N pages of a long
// PDF, against through 4N pages of the same PDF; and the heap settled after the last page
// (the median of the collections once nothing moves), which, unlike a peak over three
// times as many samples, is what the pages left behind.
// The program (build/ostrivane) opens the PDF as its start-up target, through the app
// scheme; its page is the built-in one (build/dist-web), started from a live interface
// folder whose script imports the built-in page script and then scrolls, signalling
// through the window title. WebKit shows no heap size to a page, so the figures come from
// outside: the live JS heap as JavaScriptCore logs it after each collection (JSC_logGC,
// with every collection a full one: JSC_useGenerationalGC=0), and the web process's
// RssAnon (heap, page objects, canvases), sampled every 25 ms.
//
//   node bench/reader/window.mjs PDF TOTAL_PAGES N PAIRS      (needs DISPLAY)
import { spawn, execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { ratioLine, mb } from './stats.mjs';

const median = (xs) => { const s = [...xs].sort((a, b) => a - b); const m = s.length >> 1; return s.length % 2 ? s[m] : (s[m - 1] + s[m]) / 2; };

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
// A page cannot ask WebKit for a collection; garbage at every step brings one about, so
// both arms are sampled as often whatever their length. Each object is dead as soon as the
// next one replaces it, so a collection finds at most one of them alive.
let sink = null;
const churn = () => { for (let i = 0; i < 200000; i += 1) sink = { i, s: 'x' + i }; return sink.i; };
try {
  await import(new URL('/app.embedded.js', location.href).href);
  const ready = () => document.getElementById('pageTotal')?.textContent === '/ ${TOTAL}'
    && document.querySelector('.page-shell[data-page="1"] canvas')?.width > 0;
  const end = Date.now() + 60000;
  while (!ready()) { if (Date.now() > end) throw new Error('the PDF did not show'); await sleep(50); }
  await sleep(500);
  churn();
  await sleep(100);
  await title('bench:ready');
  await sleep(300);
  const wrap = document.getElementById('viewerWrap');
  for (let p = 1; p <= ${count}; p += 1) {
    const shell = wrap.querySelector('.page-shell[data-page="' + p + '"]');
    wrap.scrollTop = shell.getBoundingClientRect().top - wrap.getBoundingClientRect().top + wrap.scrollTop;
    const until = performance.now() + 3000;
    while (!(shell.querySelector('canvas')?.width > 0) && performance.now() < until) await frame();
    churn();
  }
  // Settled: the pages near the last one drawn, then collections with nothing else going on.
  await sleep(1000);
  await title('bench:settle');
  for (let k = 0; k < 6; k += 1) { await sleep(250); churn(); }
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

// JavaScriptCore's collection log (a collection may log over several lines): the heap a
// full collection leaves is the live heap at that moment; the figure is the peak of its sum
// over the process's VMs.
function followGcLog(stream) {
  const kind = new Map();
  const live = new Map();
  let buffered = '';
  const seen = { sum: 0, peak: 0, fulls: 0, counting: false, settling: false, settled: [] };
  stream.setEncoding('utf8');
  stream.on('data', (chunk) => {
    buffered += chunk;
    const lines = buffered.split('\n');
    buffered = lines.pop();
    for (const line of lines) {
      const vm = /^\[GC<(0x[0-9a-f]+)>:/.exec(line);
      if (!vm) continue;
      const start = /START .*=> (\w+)Collection/.exec(line);
      if (start) kind.set(vm[1], start[1]);
      const end = /=> (\d+)kb, p=[^\]]*END\]/.exec(line);
      if (!end || kind.get(vm[1]) !== 'Full') continue;
      live.set(vm[1], Number(end[1]) * 1024);
      seen.sum = [...live.values()].reduce((a, b) => a + b, 0);
      if (!seen.counting) continue;
      seen.fulls += 1;
      seen.peak = Math.max(seen.peak, seen.sum);
      if (seen.settling) seen.settled.push(seen.sum);
    }
  });
  return seen;
}

async function run(live, i) {
  const child = spawn(APP, ['--data-dir', path.join(work, `data-${i}`), pdfPath], {
    env: { ...process.env, XDG_DATA_HOME: path.join(work, `xdg-${i}`), TWV_LIVE_WEB_DIR: live, JSC_logGC: '1', JSC_useGenerationalGC: '0',
    },
    stdio: ['ignore', 'ignore', 'pipe'],
  });
  const gc = followGcLog(child.stderr);
  try {
    let web = 0;
    const rss = { start: 0, peak: 0 };
    let heapStart = 0;
    let lastTitleCheck = 0;
    const end = Date.now() + 600000;
    for (;;) {
      if (Date.now() > end) throw new Error('the window run did not finish');
      if (child.exitCode !== null) throw new Error(`the program ended (${child.exitCode})`);
      if (!web) web = webProcessOf(child.pid);
      if (web && rss.start) {
        const now = rssAnon(web);
        if (!now) throw new Error('the web process ended');
        rss.peak = Math.max(rss.peak, now);
      }
      if (Date.now() - lastTitleCheck >= 100) {
        lastTitleCheck = Date.now();
        const title = windowTitle();
        if (title.startsWith('bench:error')) throw new Error(title);
        if (title === 'bench:ready' && !rss.start) {
          rss.start = rssAnon(web);
          rss.peak = rss.start;
          heapStart = gc.sum;
          gc.peak = gc.sum;
          gc.counting = true;
        }
        if (title === 'bench:settle') gc.settling = true;
        if (title === 'bench:done') {
          const settled = gc.settled.length ? median(gc.settled) : gc.sum;
          return { rss, heap: { start: heapStart, peak: gc.peak, fulls: gc.fulls }, settled: { start: heapStart, peak: settled } };
        }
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
  const runs = [];
  try {
    for (let i = 0; i < PAIRS; i += 1) {
      process.stderr.write(`window pair ${i + 1}/${PAIRS}\n`);
      const pair = [];
      for (const count of [N, 4 * N]) pair.push({ count, ...(await run(lives[count], `${i}-${count}`)) });
      runs.push(pair);
    }
  } finally {
    fs.rmSync(work, { recursive: true, force: true });
  }
  console.log('reader in the program\'s window (WebKitGTK): build/ostrivane, built-in page, PDF as start-up target over the app scheme,');
  console.log('  from the document shown to the last page drawn');
  for (const [key, what] of [['heap', 'JS heap after full collections'], ['settled', 'JS heap settled after the last page'],
    ['rss', 'web process RssAnon']]) {
    for (const r of runs[0]) {
      const m = r[key];
      const fulls = key === 'heap' ? `, ${m.fulls} full collections` : '';
      const at = key === 'settled' ? 'settled' : 'peak';
      console.log(`  ${what}, ${String(r.count).padStart(4)} pages: start ${mb(m.start)}, ${at} ${mb(m.peak)} (first pair${fulls})`);
    }
    const peaks = runs.map((p) => p.map((r) => r[key].peak));
    const label = `  ${what}, ${key === 'settled' ? '' : 'peak '}${4 * N} pages / ${N} pages scrolled`;
    if (peaks.flat().some((v) => !(v > 0))) console.log(`${label}: no collection during a run (too short to measure)`);
    else console.log(ratioLine(label, peaks, key === 'rss' ? '' : 'at most 1.10'));
  }
}

main().catch((e) => { console.error(e && e.stack || e); process.exit(1); });

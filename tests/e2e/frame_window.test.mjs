// The custom title bar in the real window: Xvfb with openbox, build/ostrivane, and xdotool
// pressing the page's own window buttons and dragging the title bar.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { REPO_ROOT, makeTempDir, SCREENSHOT_DIR } from './harness.mjs';

const APP_BIN = path.join(REPO_ROOT, 'build/ostrivane');
const display = `:${120 + (process.pid % 200)}`;
const env = { ...process.env, DISPLAY: display };
const children = [];
let appExit;
let win;

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const x = (cmd, args) => execFileSync(cmd, args, { env, encoding: 'utf8' });
const xdo = (...args) => x('xdotool', args.map(String));

function start(cmd, args, opts = {}) {
  const child = spawn(cmd, args, { env, stdio: 'ignore', ...opts });
  children.push(child);
  return child;
}

async function until(what, fn, ms = 8000) {
  const end = Date.now() + ms;
  for (;;) {
    const v = fn();
    if (v) return v;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await sleep(100);
  }
}

function geometry() {
  const out = x('xwininfo', ['-id', win]);
  const num = (label) => Number(new RegExp(`${label}:\\s+(-?\\d+)`).exec(out)[1]);
  return { x: num('Absolute upper-left X'), y: num('Absolute upper-left Y'), w: num('Width'), h: num('Height'), mapped: /IsViewable/.test(out) };
}

function wmState() {
  try { return x('xprop', ['-id', win, '_NET_WM_STATE']); } catch (_) { return ''; }
}

// The pixels of one window button's glyph (its middle, clear of a tooltip under the pointer), to
// see the glyph change: the pointer is moved off it and the capture repeated until two in a row
// agree, so a fading hover fill is not caught halfway.
function buttonPixels(offsetFromRight) {
  const g = geometry();
  xdo('mousemove', g.x + Math.round(g.w / 2), g.y + Math.round(g.h / 2));
  const grab = () => execFileSync('import', ['-window', win, '-crop', `20x16+${g.w - offsetFromRight + 11}+11`, 'rgba:-'], { env });
  let last = grab();
  for (let i = 0; i < 20; i += 1) {
    execFileSync('sleep', ['0.3']);
    const next = grab();
    if (next.equals(last)) return next;
    last = next;
  }
  return last;
}

// How many pixels of two glyph captures differ by more than a shade in some channel: the same
// glyph drawn again may differ by one or two levels of anti-aliasing under load.
function pixelsApart(a, b) {
  let n = 0;
  for (let i = 0; i + 3 < Math.min(a.length, b.length); i += 4) {
    if (Math.max(Math.abs(a[i] - b[i]), Math.abs(a[i + 1] - b[i + 1]), Math.abs(a[i + 2] - b[i + 2])) > 24) n += 1;
  }
  return n + Math.abs(a.length - b.length) / 4;
}

async function clickAt(px, py) {
  xdo('mousemove', px, py);
  await sleep(150);
  xdo('click', 1);
  await sleep(600);
}

before(async () => {
  start('Xvfb', [display, '-screen', '0', '1600x1000x24', '-nolisten', 'tcp']);
  await until('the X server', () => { try { x('xdpyinfo', []); return true; } catch (_) { return false; } });
  start('openbox', []);
  await sleep(800);
  const app = start('dbus-run-session', ['--', APP_BIN, '--data-dir', makeTempDir('ostri-window-')]);
  appExit = new Promise((resolve) => app.once('exit', (code) => resolve(code)));
  win = await until('the window', () => {
    try { return x('xdotool', ['search', '--onlyvisible', '--name', '^Ostrivane$']).trim().split('\n')[0]; } catch (_) { return ''; }
  }, 20000);
  // Give the page time to boot and wire its title bar.
  await sleep(3000);
});

after(async () => {
  for (const c of children.reverse()) if (c.exitCode === null) c.kill('SIGTERM');
});

test('dragging the title bar moves the window; the window buttons maximise, restore and minimise', async () => {
  const g0 = geometry();
  // Empty title-bar space: the document title stretches over the middle of the bar.
  xdo('mousemove', g0.x + Math.round(g0.w * 0.62), g0.y + 19);
  await sleep(150);
  xdo('mousedown', 1);
  // The window manager takes the drag from where the pointer is when the page's request
  // arrives; give it time to arrive before the pointer moves.
  await sleep(600);
  for (let i = 1; i <= 10; i += 1) {
    xdo('mousemove', g0.x + Math.round(g0.w * 0.62) - 8 * i, g0.y + 19 + 6 * i);
    await sleep(40);
  }
  xdo('mouseup', 1);
  await sleep(600);
  const g1 = geometry();
  assert.ok(Math.abs(g1.x - (g0.x - 80)) <= 12 && Math.abs(g1.y - (g0.y + 60)) <= 12, `moved to ${g1.x},${g1.y} from ${g0.x},${g0.y}`);

  const maxGlyph = buttonPixels(84);
  await clickAt(g1.x + g1.w - 63, g1.y + 19);
  await until('maximised', () => /MAXIMIZED_VERT/.test(wmState()));
  await sleep(400);
  const restoreGlyph = buttonPixels(84);
  assert.ok(pixelsApart(restoreGlyph, maxGlyph) > 8, 'the maximise button shows the restore glyph');
  fs.mkdirSync(SCREENSHOT_DIR, { recursive: true });
  execFileSync('import', ['-window', 'root', path.join(SCREENSHOT_DIR, 'frame-window-maximised.png')], { env });

  const gm = geometry();
  await clickAt(gm.x + gm.w - 63, gm.y + 19);
  await until('restored', () => !/MAXIMIZED/.test(wmState()));
  await sleep(400);
  const backGlyph = buttonPixels(84);
  assert.ok(pixelsApart(backGlyph, maxGlyph) <= 2, `back to the maximise glyph (${pixelsApart(backGlyph, maxGlyph)} pixels apart)`);

  const g2 = geometry();
  await clickAt(g2.x + g2.w - 105, g2.y + 19);
  await until('minimised', () => /HIDDEN/.test(wmState()) || !geometry().mapped);
});

test('the close button ends the program', async () => {
  xdo('windowmap', win);
  xdo('windowactivate', '--sync', win);
  await sleep(800);
  const g = geometry();
  await clickAt(g.x + g.w - 21, g.y + 19);
  const code = await Promise.race([appExit, sleep(10000).then(() => 'still running')]);
  assert.equal(code, 0);
});

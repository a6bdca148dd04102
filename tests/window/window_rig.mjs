// Drives the real program in the X server of tests/window/run: starts build/ostrivane with
// its own data folder, web profile and live interface folder, and reads its window with
// xdotool, xprop and ImageMagick. Conditions are polled, never slept for.
import { spawn, execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

export const REPO_ROOT = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
export const APP_BIN = process.env.OSTRI_APP_BIN || path.join(REPO_ROOT, 'build/ostrivane');
export const SHOT_DIR = path.join(REPO_ROOT, 'build/window-screenshots');

export function tempDir(prefix) {
  return fs.mkdtempSync(path.join(os.tmpdir(), prefix));
}

export function x(cmd, args) {
  try {
    return execFileSync(cmd, args, { encoding: 'utf8', stdio: ['ignore', 'pipe', 'ignore'] }).trim();
  } catch (_) {
    return '';
  }
}

export async function poll(what, fn, timeoutMs = 30000) {
  const end = Date.now() + timeoutMs;
  for (;;) {
    const v = await fn();
    if (v) return v;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 100));
  }
}

// The program's own top-level windows (its class is the application identifier).
export function appWindows() {
  return x('xdotool', ['search', '--onlyvisible', '--classname', 'com.tavrin.desktop']).split('\n').filter(Boolean);
}

export function windowName(id) {
  return x('xdotool', ['getwindowname', id]);
}

export function geometry(id) {
  const out = x('xdotool', ['getwindowgeometry', '--shell', id]);
  const get = (k) => Number((new RegExp(`^${k}=(\\d+)`, 'm').exec(out) || [])[1]);
  return { x: get('X'), y: get('Y'), width: get('WIDTH'), height: get('HEIGHT') };
}

// Waits for a window of the program whose title matches `re`; gives its id and title.
export function waitForTitle(re, timeoutMs) {
  return poll(`a window titled ${re}`, () => {
    for (const id of appWindows()) {
      const name = windowName(id);
      if (re.test(name)) return { id, name };
    }
    return null;
  }, timeoutMs);
}

export function windowPid(id) {
  return Number(x('xdotool', ['getwindowpid', id])) || 0;
}

// Starts the program. `live` is {js, css?, body?} for a live interface folder; `profile`
// (the XDG_DATA_HOME) and `dataDir` may be shared between starts. `launcher` runs it through
// a wrapper (tests/support/with_keyring), in a process group of its own that stop() ends.
export function startProgram({ live, target, dataDir, profile, env, launcher = [] } = {}) {
  const data = dataDir || tempDir('ostri-win-data-');
  const xdg = profile || tempDir('ostri-win-xdg-');
  let liveDir = '';
  if (live) {
    liveDir = tempDir('ostri-win-live-');
    fs.writeFileSync(path.join(liveDir, 'app.css'), live.css || 'html, body { margin: 0; background: #fff; }');
    fs.writeFileSync(path.join(liveDir, 'body.html'), live.body || '<div id="out">live</div>');
    fs.writeFileSync(path.join(liveDir, 'app.js'), live.js);
  }
  // A browser stand-in: records the addresses the program hands to the system browser.
  const bin = tempDir('ostri-win-bin-');
  const opened = path.join(bin, 'opened.txt');
  fs.writeFileSync(path.join(bin, 'xdg-open'), `#!/bin/sh\nprintf '%s\\n' "$1" >> '${opened}'\n`, { mode: 0o755 });
  const args = ['--data-dir', data];
  if (target) args.push(target);
  const [program, ...lead] = [...launcher, APP_BIN];
  const child = spawn(program, [...lead, ...args], {
    env: {
      ...process.env, XDG_DATA_HOME: xdg, TWV_LIVE_WEB_DIR: liveDir, PATH: `${bin}:${process.env.PATH}`, ...(env || {}),
    },
    stdio: ['ignore', 'ignore', 'pipe'],
    detached: launcher.length > 0,
  });
  const stderr = [];
  child.stderr.on('data', (d) => stderr.push(d.toString()));
  const exited = new Promise((resolve) => child.once('exit', (code, signal) => resolve({ code, signal })));
  return {
    child, exited, dataDir: data, profile: xdg, liveDir,
    stderr: () => stderr.join(''),
    opened: () => (fs.existsSync(opened) ? fs.readFileSync(opened, 'utf8').split('\n').filter(Boolean) : []),
    async stop() {
      if (child.exitCode === null && child.signalCode === null) {
        if (launcher.length) process.kill(-child.pid, 'SIGTERM'); else child.kill('SIGTERM');
        await exited;
      }
    },
  };
}

// Saves a screenshot of one window and gives its path and the spread of its pixel values
// (0 for a single flat colour); null while the window cannot be read yet. The window's
// pixels trail the page by a frame or more (a capture right after the probe reported a
// failed compile still showed "Compiling..."), so it captures until two captures 150 ms
// apart agree, for at most about 3 s.
export function screenshot(id, name) {
  fs.mkdirSync(SHOT_DIR, { recursive: true });
  const file = path.join(SHOT_DIR, `${name}.png`);
  let previous = null;
  for (let i = 0; i < 20; i += 1) {
    try {
      execFileSync('import', ['-window', id, file], { stdio: 'ignore' });
    } catch (_) {
      return null;
    }
    const pixels = execFileSync('convert', [file, 'RGB:-'], { maxBuffer: 64 << 20 });
    if (previous && pixels.equals(previous)) break;
    previous = pixels;
    Atomics.wait(new Int32Array(new SharedArrayBuffer(4)), 0, 0, 150);
  }
  const spread = Number(x('convert', [file, '-colorspace', 'Gray', '-format', '%[fx:standard_deviation]', 'info:']));
  return { file, spread };
}

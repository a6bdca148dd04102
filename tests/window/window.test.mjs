// The real program in a real X server: window, page, command channel, navigation rules and
// the profile that outlives a restart.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import crypto from 'node:crypto';
import fs from 'node:fs';
import path from 'node:path';
import {
  startProgram, waitForTitle, geometry, poll, screenshot, tempDir, windowName, windowPid, x,
} from './window_rig.mjs';

// A real one-page PDF made by pdflatex.
function makePdf() {
  const dir = tempDir('ostri-win-pdf-');
  fs.writeFileSync(path.join(dir, 'paper.tex'),
    '\\documentclass{article}\\begin{document}\\section{Window test}$e^{i\\pi}+1=0$\\end{document}\n');
  execFileSync('pdflatex', ['-interaction=nonstopmode', 'paper.tex'], { cwd: dir, stdio: 'ignore' });
  return path.join(dir, 'paper.pdf');
}

const SCREEN = { width: 1600, height: 1000 };

test('the window opens undecorated at 1380 x 880, centred, and the page reaches the command channel', async () => {
  const pdf = makePdf();
  // Several of the back end's 256 KiB read pieces and a ragged end: the bytes come through
  // the web view's stream whole and unchanged.
  const large = path.join(path.dirname(pdf), 'large.pdf');
  fs.writeFileSync(large, crypto.randomBytes(3 * 256 * 1024 + 4097));
  const largeSha = crypto.createHash('sha256').update(fs.readFileSync(large)).digest('hex');
  const app = startProgram({
    target: pdf,
    live: {
      js: `
        const api = window.__SHELL_API__;
        const w = api.window.getCurrentWindow();
        try {
          const meta = await api.core.invoke('stat_pdf_meta', { path: ${JSON.stringify(fs.realpathSync(pdf))} });
          const bytes = await api.core.invoke('read_pdf_bytes', { path: ${JSON.stringify(fs.realpathSync(pdf))} });
          const head = bytes instanceof Uint8Array ? String.fromCharCode(...bytes.subarray(0, 5)) : typeof bytes;
          const large = await api.core.invoke('read_pdf_bytes', { path: ${JSON.stringify(large)} });
          const digest = new Uint8Array(await crypto.subtle.digest('SHA-256', large));
          const sha = [...digest].map((b) => b.toString(16).padStart(2, '0')).join('');
          await w.onResized(({ payload }) => w.setTitle('resized:' + payload.width + 'x' + payload.height));
          await w.setTitle('pdf:' + meta.name + ':' + meta.size + ':' + bytes.length + ':' + head + ':' + (await w.isMaximized())
            + ':' + large.length + ':' + sha);
        } catch (e) {
          await w.setTitle('error:' + e);
        }`,
    },
  });
  try {
    // The PDF reaches the page as raw bytes: a Uint8Array of the file's size.
    const win = await waitForTitle(/^(pdf|error):/);
    const size = fs.statSync(pdf).size;
    assert.equal(win.name, `pdf:paper.pdf:${size}:${size}:%PDF-:false:${fs.statSync(large).size}:${largeSha}`);
    const g = geometry(win.id);
    assert.deepEqual([g.width, g.height], [1380, 880]);
    assert.ok(Math.abs(g.x - (SCREEN.width - 1380) / 2) <= 2 && Math.abs(g.y - (SCREEN.height - 880) / 2) <= 2,
      `not centred: ${JSON.stringify(g)}`);
    // No system caption or border: the Motif hints ask for no decorations at all.
    assert.match(x('xprop', ['-id', win.id, '_MOTIF_WM_HINTS']), /=\s*0x2, 0x0, 0x0/);
    assert.match(x('xprop', ['-id', win.id, 'WM_NORMAL_HINTS']), /minimum size: 820 by 560/);
    // Asked to shrink below the minimum, the window stops at it, and the page hears of it.
    x('xdotool', ['windowsize', win.id, '400', '300']);
    const resized = await waitForTitle(/^resized:/);
    assert.equal(resized.name, 'resized:820x560');
    const small = geometry(win.id);
    assert.deepEqual([small.width, small.height], [820, 560]);
  } finally {
    await app.stop();
  }
});

test('other origins are refused, navigation stays in the app and web links go to the browser', async () => {
  const app = startProgram({
    live: {
      body: '<a id="ext" href="https://example.org/paper" style="display:block;width:100vw;height:100vh">link</a>',
      js: `
        const api = window.__SHELL_API__;
        const w = api.window.getCurrentWindow();
        const r = {};
        try { await api.core.invoke('window.set_size', { width: 10 }); r.setSize = 'answered'; } catch (e) { r.setSize = String(e); }
        r.frame = await new Promise((resolve) => {
          window.addEventListener('message', (ev) => resolve(String(ev.data)), { once: true });
          const f = document.createElement('iframe');
          f.sandbox = 'allow-scripts';
          f.srcdoc = \`<script>
            const report = (t) => parent.postMessage(t, '*');
            let seen;
            try { seen = typeof window.__SHELL_API__ + '/' + typeof parent.__SHELL_API__; } catch (e) { seen = typeof window.__SHELL_API__ + '/blocked'; }
            fetch('tavrin://localhost/invoke/get_initial_payload', { method: 'POST', body: '{}' })
              .then(async (res) => report(seen + ' status ' + res.status))
              .catch(() => report(seen + ' rejected'));
          <\\/script>\`;
          document.body.appendChild(f);
        });
        // Not a user's click: dropped, and the page stays.
        location.href = 'http://127.0.0.1:9/away';
        let n = 0;
        setInterval(() => w.setTitle('alive:' + (++n) + ':' + location.origin + ':'
          + JSON.stringify({ ...r, zoom: [innerWidth, devicePixelRatio] })), 150);`,
    },
  });
  try {
    const first = await waitForTitle(/^alive:\d+:/);
    const [, , origin, ...rest] = first.name.split(':');
    assert.equal(origin, 'tavrin');  // location.origin "tavrin://localhost" split at ":"
    const r = JSON.parse(rest.join(':').replace(/^\/\/localhost:/, ''));
    assert.equal(r.setSize, "Command window.set_size not allowed by the application's permissions");
    assert.match(r.frame, /^undefined\/blocked /, 'the frame must not see the API object');
    assert.doesNotMatch(r.frame, /status 200/);
    // A user's click on a web link hands it to the system browser and leaves the page be.
    const g = geometry(first.id);
    x('xdotool', ['mousemove', String(g.x + 300), String(g.y + 300), 'click', '1']);
    await poll('the browser stand-in to be called', () => app.opened().length > 0);
    assert.deepEqual(app.opened(), ['https://example.org/paper']);
    const tick = Number(first.name.split(':')[1]);
    await poll('the page to keep running', () => Number(windowName(first.id).split(':')[1]) > tick + 3);
    // Ctrl with the wheel or with plus does not zoom the page as a whole.
    const state = (name) => JSON.parse(name.split(':').slice(3).join(':').replace(/^\/\/localhost:/, ''));
    x('xdotool', ['keydown', 'ctrl', 'click', '4', 'click', '4', 'key', 'plus', 'key', 'minus', 'key', 'plus', 'keyup', 'ctrl']);
    const before = Number(windowName(first.id).split(':')[1]);
    const later = await poll('more ticks', () => {
      const name = windowName(first.id);
      return Number(name.split(':')[1]) > before + 3 ? name : null;
    });
    assert.deepEqual(state(later).zoom, r.zoom);
  } finally {
    await app.stop();
  }
});

test('local storage written before restart_app is there after it', async () => {
  const profile = tempDir('ostri-win-xdg-');
  const value = `v-${process.pid}-${Date.now()}`;
  const js = `
    const api = window.__SHELL_API__;
    const w = api.window.getCurrentWindow();
    const had = localStorage.getItem('restart-probe');
    if (had === null) {
      localStorage.setItem('restart-probe', ${JSON.stringify(value)});
      await w.setTitle('restarting');
      api.core.invoke('dispatch_tool', { name: 'restart_app', arguments: {} });
    } else {
      await w.setTitle('after:' + had);
    }`;
  const app = startProgram({ profile, live: { js } });
  let newPid = 0;
  try {
    const { code } = await app.exited;
    assert.equal(code, 0);
    const after = await waitForTitle(/^after:/);
    newPid = windowPid(after.id);
    assert.ok(newPid && newPid !== app.child.pid);
    assert.equal(after.name, `after:${value}`);
    assert.ok(fs.existsSync(path.join(app.dataDir, 'web_profile', 'data')), 'the profile lives in the data folder');
    assert.ok(!fs.existsSync(path.join(profile, 'com.tavrin.desktop')), 'nothing goes to the old shared place');
  } finally {
    await app.stop();
    if (newPid) process.kill(newPid, 'SIGTERM');
    await poll('the restarted instance to end', () => !x('xdotool', ['search', '--name', '^after:']), 10000).catch(() => {});
  }
});

// Each data folder has the page's storage of its own: what the page stored with one is not
// there with another, though both run with the same XDG_DATA_HOME, and comes back with its own.
test('two data folders keep their page storage apart', async () => {
  const profile = tempDir('ostri-win-xdg-');
  const js = `
    const w = window.__SHELL_API__.window.getCurrentWindow();
    const had = localStorage.getItem('folder-probe');
    const idb = await new Promise((resolve) => {
      const req = indexedDB.open('folder-probe', 1);
      req.onupgradeneeded = () => req.result.createObjectStore('s');
      req.onsuccess = () => {
        const get = req.result.transaction('s').objectStore('s').get('k');
        get.onsuccess = () => resolve(get.result === undefined ? null : get.result);
        get.onerror = () => resolve('error');
      };
      req.onerror = () => resolve('error');
    });
    if (had === null) {
      const value = 'set-' + Math.random().toString(36).slice(2);
      localStorage.setItem('folder-probe', value);
      await new Promise((resolve) => {
        const req = indexedDB.open('folder-probe', 1);
        req.onsuccess = () => {
          const tx = req.result.transaction('s', 'readwrite');
          tx.objectStore('s').put(value, 'k');
          tx.oncomplete = resolve;
          tx.onerror = resolve;
        };
        req.onerror = resolve;
      });
      await w.setTitle('stored:' + value);
    } else {
      await w.setTitle('found:' + had + ':' + idb);
    }`;
  const runOnce = async (dataDir, want) => {
    const app = startProgram({ profile, dataDir, live: { js } });
    try {
      return (await waitForTitle(want)).name;
    } finally {
      await app.stop();
    }
  };
  const one = tempDir('ostri-win-data-');
  const two = tempDir('ostri-win-data-');
  const stored = (await runOnce(one, /^(stored|found):/)).split(':');
  assert.equal(stored[0], 'stored', 'a fresh data folder starts with nothing stored');
  const other = (await runOnce(two, /^(stored|found):/)).split(':');
  assert.equal(other[0], 'stored', `the second data folder saw the first one's storage: ${other.join(':')}`);
  const back = await runOnce(one, /^(stored|found):/);
  assert.equal(back, `found:${stored[1]}:${stored[1]}`, 'local storage and IndexedDB stay with their data folder');
});

test('the built-in page shows with a PDF as start-up target', async () => {
  const app = startProgram({ target: makePdf() });
  try {
    const win = await waitForTitle(/^Ostrivane$/);
    // The page paints: the window stops being one flat colour.
    const shot = await poll('the page to paint', () => {
      const s = screenshot(win.id, 'builtin-page');
      return s && s.spread > 0.02 ? s : null;
    });
    assert.ok(shot.spread > 0.02);
    assert.equal(app.child.exitCode, null, app.stderr());
  } finally {
    await app.stop();
  }
});

test('a native dialog opens on the window while its command waits, and the page keeps running', async () => {
  const app = startProgram({
    live: {
      js: `
        const api = window.__SHELL_API__;
        const w = api.window.getCurrentWindow();
        let n = 0, answer = 'waiting';
        setInterval(() => w.setTitle('dialog:' + (++n) + ':' + answer), 150);
        api.core.invoke('dispatch_tool', { name: 'pick_local_folder', arguments: {} })
          .then((r) => { answer = JSON.stringify(r); }, (e) => { answer = 'error ' + e; });`,
    },
  });
  try {
    const dialog = await poll('the folder dialog', () =>
      x('xdotool', ['search', '--onlyvisible', '--name', '^Choose Workspace Folder']).split('\n').filter(Boolean)[0]);
    const main = await waitForTitle(/^dialog:\d+:waiting$/);
    const tick = Number(main.name.split(':')[1]);
    await poll('the page to tick while the dialog is open', () => Number(windowName(main.id).split(':')[1]) > tick + 3);
    // Keys sent to a window directly are ignored by GTK; the dialog gets them once focused.
    const done = await poll('the cancelled answer', () => {
      x('xdotool', ['windowactivate', '--sync', dialog]);
      x('xdotool', ['key', 'Escape']);
      const name = windowName(main.id);
      return /^dialog:\d+:\{/.test(name) ? { name } : null;
    });
    assert.deepEqual(JSON.parse(done.name.split(':').slice(2).join(':')), { structuredContent: { cancelled: true } });
  } finally {
    await app.stop();
  }
});

test('the app scheme is a secure origin: Web Crypto, IndexedDB and module workers work on it', async () => {
  const app = startProgram({
    live: {
      js: `
        const w = window.__SHELL_API__.window.getCurrentWindow();
        const caps = { secure: isSecureContext, origin: location.origin };
        try {
          const digest = await crypto.subtle.digest('SHA-256', new TextEncoder().encode('abc'));
          caps.sha256 = [...new Uint8Array(digest).slice(0, 4)].map((b) => b.toString(16).padStart(2, '0')).join('');
        } catch (e) { caps.sha256 = 'error ' + e; }
        caps.idb = await new Promise((resolve) => {
          const req = indexedDB.open('probe', 1);
          req.onupgradeneeded = () => req.result.createObjectStore('s');
          req.onsuccess = () => {
            const tx = req.result.transaction('s', 'readwrite');
            tx.objectStore('s').put('kept', 'k');
            tx.oncomplete = () => resolve('ok');
            tx.onerror = () => resolve('tx error');
          };
          req.onerror = () => resolve('open error ' + req.error);
        });
        caps.worker = await new Promise((resolve) => {
          const url = URL.createObjectURL(new Blob(['export const x = 41; postMessage(x + 1);'], { type: 'text/javascript' }));
          const worker = new Worker(url, { type: 'module' });
          worker.onmessage = (e) => resolve(e.data);
          worker.onerror = (e) => resolve('error ' + (e.message || 'worker'));
        });
        await w.setTitle('caps:' + JSON.stringify(caps));`,
    },
  });
  try {
    const win = await waitForTitle(/^caps:/);
    assert.deepEqual(JSON.parse(win.name.slice(5)), {
      secure: true, origin: 'tavrin://localhost', sha256: 'ba7816bf', idb: 'ok', worker: 42,
    });
  } finally {
    await app.stop();
  }
});

// The working folders of the running processes equal to `dir` (a compile's TeX programs).
function processesIn(dir) {
  const want = fs.realpathSync(dir);
  return fs.readdirSync('/proc').filter((p) => /^\d+$/.test(p)).filter((p) => {
    try { return fs.readlinkSync(`/proc/${p}/cwd`) === want; } catch (_) { return false; }
  });
}

// True once a process working in `dir` holds `file` open (TeX inside that file).
function heldOpen(dir, file) {
  return processesIn(dir).some((p) => {
    try { return fs.readdirSync(`/proc/${p}/fd`).some((fd) => fs.readlinkSync(`/proc/${p}/fd/${fd}`) === file); } catch (_) { return false; }
  });
}

test('while a compile loops the page saves, deep JSON is refused, and closing stops the compile', async () => {
  const proj = tempDir('ostri-win-loop-');
  fs.writeFileSync(path.join(proj, 'main.tex'), '\\documentclass{article}\\begin{document}\\def\\a{\\a}\\a\\end{document}\n');
  fs.writeFileSync(path.join(proj, 'main.pdf'), '');
  const pdf = JSON.stringify(path.join(proj, 'main.pdf'));
  // The page waits for this file, which the test makes once TeX is inside the loop.
  const go = path.join(tempDir('ostri-win-go-'), 'go.pdf');
  const fixed = '\\documentclass{article}\\begin{document}Fixed.\\end{document}\n';
  const app = startProgram({
    live: {
      js: `
        const api = window.__SHELL_API__;
        const w = api.window.getCurrentWindow();
        const timed = async (fn) => { const t = performance.now(); const v = await fn(); return [Math.round(performance.now() - t), v]; };
        const deep = (n) => { let v = 1; for (let i = 0; i < n; i++) v = [v]; return v; };
        const refusal = (p) => p.then(() => 'answered', (e) => String(e));
        api.core.invoke('dispatch_tool', { name: 'compile_latex', arguments: { path: ${pdf} } });
        for (;;) {
          try { await api.core.invoke('stat_pdf_meta', { path: ${JSON.stringify(go)} }); break; } catch (_) {}
          await new Promise((r) => setTimeout(r, 100));
        }
        const [saveMs, saved] = await timed(() => api.core.invoke('dispatch_tool', {
          name: 'write_tex_file', arguments: { path: ${pdf}, relPath: 'main.tex', content: ${JSON.stringify(fixed)} } }));
        const [statMs] = await timed(() => api.core.invoke('stat_pdf_meta', { path: ${pdf} }));
        const shallow = await refusal(api.core.invoke('dispatch_tool', { name: 'save_editor_prefs', arguments: { x: deep(100) } }));
        const tooDeep = await refusal(api.core.invoke('dispatch_tool', { name: 'save_editor_prefs', arguments: { x: deep(1000) } }));
        await w.setTitle('busy:' + JSON.stringify({ saveMs, saved: saved.structuredContent.saved, statMs, shallow, tooDeep }));`,
    },
  });
  try {
    await poll('TeX to be inside the loop', () => heldOpen(fs.realpathSync(proj), fs.realpathSync(path.join(proj, 'main.tex'))), 60000);
    fs.writeFileSync(go, '');
    const win = await waitForTitle(/^busy:/, 60000);
    const r = JSON.parse(win.name.slice(5));
    assert.equal(r.saved, true, win.name);
    assert.equal(fs.readFileSync(path.join(proj, 'main.tex'), 'utf8'), fixed);
    assert.equal(r.shallow, 'answered');
    assert.equal(r.tooDeep, 'request body is JSON nested deeper than 512 levels');
    // All of it answered while the loop runs on: nothing waited behind the compile.
    assert.ok(processesIn(proj).length > 0, 'the looping compile still runs');
    // Closing the window stops the compile's programs and ends the program.
    x('xdotool', ['windowactivate', '--sync', win.id, 'key', 'alt+F4']);
    const { code } = await Promise.race([app.exited, new Promise((_, no) => setTimeout(() => no(new Error('still running')), 20000))]);
    assert.equal(code, 0, app.stderr());
    await poll('the looping TeX to be gone', () => processesIn(proj).length === 0, 5000);
  } finally {
    await app.stop();
  }
});

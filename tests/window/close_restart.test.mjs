// Leaving the real window with unsaved editor text, and coming back: the close question
// (the title bar, Alt+F4 through the window manager), the shell's own question when the page
// hangs, the page reloaded after its web process is killed, and a restart that reopens what
// was open in a maximised window. The built page runs with its probe (page_probe.mjs).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import crypto from 'node:crypto';
import fs from 'node:fs';
import path from 'node:path';
import { startProgram, tempDir, screenshot, poll, windowPid, x } from './window_rig.mjs';
import { probedPage, probeWindow, waitForProbe, clickBox, keys, typeText, typeAtLineEnd } from './page_probe.mjs';

// A compiled one-file project whose text holds `line`.
function makeProject(prefix, line) {
  const dir = tempDir(prefix);
  const tex = path.join(dir, 'main.tex');
  fs.writeFileSync(tex, `\\documentclass{article}\n\\begin{document}\n${line}\n\\end{document}\n`);
  execFileSync('pdflatex', ['-interaction=nonstopmode', 'main.tex'], { cwd: dir, stdio: 'ignore' });
  return { dir, tex, pdf: path.join(dir, 'main.pdf'), text: fs.readFileSync(tex, 'utf8') };
}

const exitWithin = (app, ms) => Promise.race([
  app.exited, new Promise((_, no) => setTimeout(() => no(new Error(`still running after ${ms} ms`)), ms)),
]);
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// The window manager's close: openbox closes the focused window on Alt+F4.
function closeByWindowManager(id) {
  x('xdotool', ['windowactivate', '--sync', id]);
  keys('alt+F4');
}

async function typeUnsaved(words) {
  let p = await waitForProbe('the project in the editor', (d) => d.file === 'main.tex' && d.rects.line0, 60000);
  typeAtLineEnd(p.id, p.data.rects.line0, words);
  p = await waitForProbe('the typed words', (d) => d.editor.includes(words) && d.fileOption.endsWith('●'));
  return p;
}

test('closing with unsaved text asks: Cancel keeps window and text, Save writes it and closes', async () => {
  const proj = makeProject('ostri-win-close-', 'Close test line.');
  const app = startProgram({ target: proj.pdf, live: probedPage({ lines: ['Close test line.'] }) });
  try {
    let p = await typeUnsaved(' Unsaved words.');
    closeByWindowManager(p.id);
    p = await waitForProbe('the question', (d) => d.dialog && d.dialog.buttons.Cancel);
    assert.equal(p.data.dialog.message, 'main.tex has unsaved changes. Save them before closing the window?');
    assert.deepEqual(Object.keys(p.data.dialog.buttons), ['Save', 'Discard', 'Cancel']);
    screenshot(p.id, 'close-question');
    clickBox(p.id, p.data.dialog.buttons.Cancel);
    await waitForProbe('the question gone', (d) => !d.dialog);
    // Longer than the shell waits for a page's acknowledgement: the window stays.
    await sleep(3500);
    assert.equal(app.child.exitCode, null, 'Cancel keeps the window');
    p = probeWindow();
    assert.match(p.data.editor, /Unsaved words\./);
    assert.equal(fs.readFileSync(proj.tex, 'utf8'), proj.text);

    // The title bar's close asks the same.
    clickBox(p.id, p.data.rects.btnWinClose);
    p = await waitForProbe('the question again', (d) => d.dialog && d.dialog.buttons.Save);
    clickBox(p.id, p.data.dialog.buttons.Save);
    const { code } = await exitWithin(app, 20000);
    assert.equal(code, 0, app.stderr());
    assert.match(fs.readFileSync(proj.tex, 'utf8'), /Close test line\. Unsaved words\./);
  } finally {
    await app.stop();
  }
});

test('Discard closes the window and leaves the file as it was', async () => {
  const proj = makeProject('ostri-win-discard-', 'Discard test line.');
  const app = startProgram({ target: proj.pdf, live: probedPage({ lines: ['Discard test line.'] }) });
  try {
    let p = await typeUnsaved(' Thrown away.');
    closeByWindowManager(p.id);
    p = await waitForProbe('the question', (d) => d.dialog && d.dialog.buttons.Discard);
    clickBox(p.id, p.data.dialog.buttons.Discard);
    const { code } = await exitWithin(app, 20000);
    assert.equal(code, 0, app.stderr());
    assert.equal(fs.readFileSync(proj.tex, 'utf8'), proj.text);
  } finally {
    await app.stop();
  }
});

// Two answers that close, handled before the window goes (a page that answers twice, or a
// late answer after the shell's own Discard): the window is destroyed once, and the program
// ends cleanly rather than touching a window already freed.
test('closing answers that arrive together close the window once', async () => {
  const app = startProgram({
    live: {
      js: `
        const w = window.__SHELL_API__.window.getCurrentWindow();
        await w.onCloseRequested(() => {
          for (let i = 0; i < 4; i += 1) w.answerClose({ close: true });
        });
        await w.setTitle('answers twice');`,
    },
  });
  try {
    const main = await poll('the page', () => x('xdotool', ['search', '--onlyvisible', '--name', '^answers twice$']).split('\n')[0]);
    closeByWindowManager(main);
    const { code, signal } = await exitWithin(app, 20000);
    assert.equal(signal, null, app.stderr());
    assert.equal(code, 0, app.stderr());
    assert.doesNotMatch(app.stderr(), /CRITICAL/);
  } finally {
    await app.stop();
  }
});

// A page that stops answering keeps neither the window nor its text hostage: the shell asks
// about the texts the page last reported and saves them with the write tool, which refuses
// to overwrite a file that changed since.
test('with a hung page the shell asks itself and saves the reported text against its base', async () => {
  const cases = [
    { what: 'base matches: saved', base: (t) => crypto.createHash('sha256').update(t).digest('hex').slice(0, 16), saved: true },
    { what: 'file changed since: refused, then discarded', base: () => '0123456789abcdef', saved: false },
  ];
  for (const c of cases) {
    const proj = makeProject('ostri-win-hung-', 'Hung test line.');
    const report = {
      files: [{ pdf: fs.realpathSync(proj.pdf), relPath: 'main.tex', text: 'kept by the shell\n', baseHash: c.base(proj.text) }],
      lang: 'en',
    };
    const app = startProgram({
      live: {
        js: `
          const w = window.__SHELL_API__.window.getCurrentWindow();
          await w.onCloseRequested(() => {});
          await w.setUnsaved(${JSON.stringify(report)});
          await w.setTitle('hanging');
          setTimeout(() => { for (;;) {} }, 200);`,
      },
    });
    try {
      const main = await poll('the page', () => x('xdotool', ['search', '--onlyvisible', '--name', '^hanging$']).split('\n')[0]);
      await sleep(600);
      closeByWindowManager(main);
      const question = await poll('the shell\'s question', () =>
        x('xdotool', ['search', '--onlyvisible', '--name', '^Unsaved changes — Ostrivane$']).split('\n')[0], 15000);
      screenshot(question, 'close-question-native');
      x('xdotool', ['windowactivate', '--sync', question]);
      keys('alt+s');
      if (c.saved) {
        const { code } = await exitWithin(app, 20000);
        assert.equal(code, 0, c.what);
        assert.equal(fs.readFileSync(proj.tex, 'utf8'), 'kept by the shell\n', c.what);
        continue;
      }
      const refusal = await poll('the refusal', () =>
        x('xdotool', ['search', '--onlyvisible', '--name', '^Ostrivane$']).split('\n').filter(Boolean)
          .find((id) => id !== main), 15000);
      assert.equal(app.child.exitCode, null, `${c.what}: the window stays`);
      assert.equal(fs.readFileSync(proj.tex, 'utf8'), proj.text, c.what);
      x('xdotool', ['windowactivate', '--sync', refusal]);
      keys('Escape');
      // Asked again, the author lets the text go.
      await poll('the refusal gone', () => !x('xdotool', ['search', '--onlyvisible', '--name', '^Ostrivane$']).split('\n')
        .filter(Boolean).some((id) => id !== main));
      closeByWindowManager(main);
      const again = await poll('the question again', () =>
        x('xdotool', ['search', '--onlyvisible', '--name', '^Unsaved changes — Ostrivane$']).split('\n')[0], 15000);
      x('xdotool', ['windowactivate', '--sync', again]);
      keys('alt+d');
      const { code } = await exitWithin(app, 20000);
      assert.equal(code, 0, c.what);
      assert.equal(fs.readFileSync(proj.tex, 'utf8'), proj.text, c.what);
    } finally {
      await app.stop();
    }
  }
});

// The program's own web process: a child of it named so (the name is cut to 15 bytes).
function webProcessOf(pid) {
  return fs.readdirSync('/proc').filter((p) => /^\d+$/.test(p)).find((p) => {
    try {
      const stat = fs.readFileSync(`/proc/${p}/stat`, 'utf8');
      const close = stat.lastIndexOf(')');
      const name = stat.slice(stat.indexOf('(') + 1, close);
      const parent = Number(stat.slice(close + 2).split(' ')[1]);
      return parent === pid && name.startsWith('WebKitWebProces');
    } catch (_) { return false; }
  });
}

// Opens a PDF by typing its path into the Files tab's path field.
async function openByPath(p, pdf) {
  if (!p.data.rects.tabFiles) {
    clickBox(p.id, p.data.rects.btnSidebar);
    p = await waitForProbe('the sidebar', (d) => d.rects.tabFiles);
  }
  if (!p.data.rects.pathInput) {
    clickBox(p.id, p.data.rects.tabFiles);
    p = await waitForProbe('the path field', (d) => d.rects.pathInput);
  }
  clickBox(p.id, p.data.rects.pathInput);
  keys('ctrl+a');
  typeText(pdf);
  keys('Return');
}

test('a killed web process: the page comes back with what was open and its unsaved text, and says so', async () => {
  const first = makeProject('ostri-win-crash-a-', 'Start-up project.');
  const second = makeProject('ostri-win-crash-b-', 'Second project line.');
  const app = startProgram({ target: first.pdf, live: probedPage({ lines: ['Second project line.'] }) });
  try {
    let p = await waitForProbe('the start-up PDF', (d) => /Start-up project/.test(d.pdfText), 60000);
    await openByPath(p, second.pdf);
    p = await waitForProbe('the second PDF', (d) => /Second project line/.test(d.pdfText) && d.rects.line0, 60000);
    p = await typeUnsaved(' Not yet saved.');
    const before = p.data.load;
    // The shell's copy of the text is at most a second old.
    await sleep(1500);
    const web = webProcessOf(app.child.pid);
    assert.ok(web, 'the program has a web process of its own');
    process.kill(Number(web), 'SIGKILL');
    p = await waitForProbe('the reloaded page with its status',
      (d) => d.load !== before && /The page stopped unexpectedly and was reloaded/.test(d.status), 60000);
    assert.match(p.data.status, /unsaved editor text was kept/);
    p = await waitForProbe('the text back in the editor',
      (d) => d.load !== before && d.editor.includes('Not yet saved.') && d.fileOption.endsWith('●'), 30000);
    assert.match(p.data.pdfText, /Second project line/, 'what was open, not the start-up target');
    assert.equal(fs.readFileSync(second.tex, 'utf8'), second.text, 'nothing was written unasked');
    screenshot(p.id, 'crash-reloaded');
    assert.equal(app.child.exitCode, null);
  } finally {
    await app.stop();
  }
});

// Processes whose command line names `dataDir`.
function programsOn(dataDir) {
  return fs.readdirSync('/proc').filter((p) => /^\d+$/.test(p)).filter((p) => {
    try { return fs.readFileSync(`/proc/${p}/cmdline`, 'utf8').split('\0').includes(dataDir); } catch (_) { return false; }
  }).map(Number);
}

test('a restart reopens what was open, not the start-up target, in a window still maximised', async () => {
  const first = makeProject('ostri-win-restart-a-', 'Restart start-up project.');
  const second = makeProject('ostri-win-restart-b-', 'Restart second project.');
  const app = startProgram({ target: first.pdf, live: probedPage() });
  let newPid = 0;
  try {
    let p = await waitForProbe('the start-up PDF', (d) => /Restart start-up project/.test(d.pdfText), 60000);
    await openByPath(p, second.pdf);
    p = await waitForProbe('the second PDF', (d) => /Restart second project/.test(d.pdfText), 60000);
    clickBox(p.id, p.data.rects.btnWinMax);
    p = await waitForProbe('the window maximised', (d) => d.size[0] >= 1590 && d.rects.btnRestartApp);
    clickBox(p.id, p.data.rects.btnRestartApp);
    const { code } = await exitWithin(app, 20000);
    assert.equal(code, 0, app.stderr());
    p = await poll('the new instance', () => {
      const w = probeWindow();
      return w && windowPid(w.id) !== app.child.pid && /Restart second project/.test(w.data.pdfText) ? w : null;
    }, 60000);
    newPid = windowPid(p.id);
    assert.ok(p.data.size[0] >= 1590, `maximised again: ${JSON.stringify(p.data.size)}`);
    assert.match(x('xprop', ['-id', p.id, '_NET_WM_STATE']), /_NET_WM_STATE_MAXIMIZED_HORZ/);
  } finally {
    await app.stop();
    // The new instance is no child of the test: found by its data folder, found or not above.
    for (const pid of [newPid, ...programsOn(app.dataDir)]) {
      if (!pid || pid === app.child.pid) continue;
      try { process.kill(pid, 'SIGTERM'); } catch (_) { /* gone */ }
      await poll('the restarted instance to end', () => !fs.existsSync(`/proc/${pid}`), 10000).catch(() => {});
    }
  }
});

// The author's way through the real program under Xvfb: a source whose compile makes no PDF,
// a fatal compile error, and the bars at the window sizes an author uses. The built page runs
// with a probe (page_probe.mjs) that reports what it shows; the test acts with real input.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { startProgram, tempDir, screenshot, poll, geometry } from './window_rig.mjs';
import { probedPage, waitForProbe, clickBox, clickAt, keys, typeText } from './page_probe.mjs';

function waitForDisk(what, check) {
  return poll(what, () => check(), 30000);
}

// Puts the cursor at the end of a line the probe located and types there, each line of
// `text` after a real Return.
function typeAtLineEnd(id, rect, text) {
  clickAt(id, rect[0] + rect[2] - 4, rect[1] + rect[3] / 2);
  keys('End');
  text.split('\n').forEach((line, i) => {
    if (i) keys('Return');
    if (line) typeText(line);
  });
}

test('a source whose compile makes no PDF opens with its log in the real window; the fix compiles', async () => {
  const dir = tempDir('ostri-win-draft-');
  const tex = path.join(dir, 'draft.tex');
  fs.writeFileSync(tex, '\\documentclass{article}\n\\begin{document}\nHello \\textbf{unclosed\n\\end{document}\n');
  const app = startProgram({ target: tex, live: probedPage({ lines: ['unclosed'] }) });
  try {
    const p = await waitForProbe('the source in the editor with its log',
      (d) => d.file === 'draft.tex' && d.drawer && d.rects.line0, 60000);
    assert.match(p.data.problems, /File ended while scanning use of \\textbf/);
    assert.equal(p.data.heading, 'No PDF yet');
    assert.match(p.data.logs, /^Logs \(✕ \d+\)$/);
    screenshot(p.id, 'authoring-no-pdf');
    typeAtLineEnd(p.id, p.data.rects.line0, ' text}');
    keys('ctrl+s');
    const built = await waitForProbe('the fixed source compiled into the shown PDF', (d) => /unclosed text/.test(d.pdfText), 60000);
    assert.match(fs.readFileSync(tex, 'utf8'), /\\textbf\{unclosed text\}/);
    assert.ok(fs.existsSync(path.join(dir, 'draft.pdf')));
    screenshot(built.id, 'authoring-fixed');
  } finally {
    await app.stop();
  }
});

test('after a fatal compile error removes the PDF, Ctrl+S still saves the fix and compiles it', async () => {
  const dir = tempDir('ostri-win-fatal-');
  const tex = path.join(dir, 'main.tex');
  fs.writeFileSync(tex, '\\documentclass{article}\n\\begin{document}\nFirst page.\n\\newpage\nSecond page.\n\\end{document}\n');
  execFileSync('pdflatex', ['-synctex=1', '-interaction=nonstopmode', 'main.tex'], { cwd: dir, stdio: 'ignore' });
  const pdf = path.join(dir, 'main.pdf');
  const app = startProgram({ target: pdf, live: probedPage({ lines: ['Second page.', '\\input{missing}'] }) });
  try {
    let p = await waitForProbe('the project open', (d) => d.file === 'main.tex' && d.pages === 2 && d.rects.line0, 60000);
    typeAtLineEnd(p.id, p.data.rects.line0, '\n\\input{missing}');
    keys('ctrl+s');
    p = await waitForProbe('the fatal error reported', (d) => /Compile failed/.test(d.status) && d.rects.line1, 60000);
    assert.match(fs.readFileSync(tex, 'utf8'), /\\input\{missing\}/);
    assert.equal(fs.existsSync(pdf), false, 'pdfLaTeX removed the PDF');
    assert.match(p.data.problems, /missing\.tex' not found/);
    screenshot(p.id, 'authoring-fatal');

    clickBox(p.id, p.data.rects.line1);
    keys('End', 'shift+Home', 'BackSpace', 'BackSpace');
    keys('ctrl+s');
    await waitForDisk('the fix on disk', () => !/missing/.test(fs.readFileSync(tex, 'utf8')));
    p = await waitForProbe('the next compile to succeed', (d) => /^Logs( ✓| \(⚠ \d+\))$/.test(d.logs) && d.pages === 2, 60000);
    assert.ok(fs.existsSync(pdf), 'the PDF is made again');
    assert.doesNotMatch(p.data.status, /Invalid PDF path/);
  } finally {
    await app.stop();
  }
});

// The default size, the smallest an author is likely to use, and maximised on this screen.
test('every control of every bar stays reachable at 1380×880, 1024×700 and maximised', async () => {
  const dir = tempDir('ostri-win-bars-');
  fs.writeFileSync(path.join(dir, 'main.tex'), '\\documentclass{article}\n\\begin{document}\nBars.\n\\end{document}\n');
  execFileSync('pdflatex', ['-interaction=nonstopmode', 'main.tex'], { cwd: dir, stdio: 'ignore' });
  const problems = [];
  for (const mode of ['ai_auto', 'read']) {
    const app = startProgram({
      target: path.join(dir, 'main.pdf'),
      live: probedPage({ storage: { twv_workspace_mode_v1_desktop: mode } }),
    });
    try {
      let p = await waitForProbe('the page with its PDF', (d) => d.pages === 1 && d.rects.btnSidebar, 60000);
      clickBox(p.id, p.data.rects.btnSidebar);
      if (mode !== 'read') {
        p = await waitForProbe('the log button', (d) => d.rects.btnToggleLogs);
        clickBox(p.id, p.data.rects.btnToggleLogs);
      }
      const isDefault = (d) => d.size[0] === 1380 && d.size[1] === 880;
      const sizes = [
        ['default', () => {}, isDefault, true],
        ['maximised', (id, data) => clickBox(id, data.rects.btnWinMax), (d) => d.size[0] >= 1590, true],
        ['restored', (id, data) => clickBox(id, data.rects.btnWinMax), isDefault, false],
        ['1024x700', (id) => execFileSync('xdotool', ['windowsize', id, '1024', '700']), (d) => d.size[0] === 1024 && d.size[1] === 700, true],
      ];
      for (const [name, act, reached, check] of sizes) {
        act(p.id, p.data);
        p = await waitForProbe(`the window ${name}`, reached);
        if (!check) continue;
        // The bars settle a few frames after a resize.
        await new Promise((r) => setTimeout(r, 600));
        p = await waitForProbe(`a report at ${name}`, reached);
        for (const c of p.data.clipped) problems.push(`${mode} ${name}: ${c.id || c.text} in ${c.bar} (${c.visible} seen${c.coveredBy ? `, under ${c.coveredBy}` : ''})`);
        screenshot(p.id, `authoring-bars-${mode}-${name}`);
      }
      assert.equal(geometry(p.id).width, 1024);
    } finally {
      await app.stop();
    }
  }
  assert.deepEqual(problems, []);
});

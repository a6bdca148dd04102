// The author's way through the real program under Xvfb: a source whose compile makes no PDF,
// a fatal compile error, and the bars at the window sizes an author uses. The built page runs
// with a probe (page_probe.mjs) that reports what it shows; the test acts with real input.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { startProgram, tempDir, screenshot, poll, geometry } from './window_rig.mjs';
import { probedPage, waitForProbe, clickBox, keys, typeAtLineEnd } from './page_probe.mjs';

function waitForDisk(what, check) {
  return poll(what, () => check(), 30000);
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

// The grey levels of a part of a capture: {mean, spread}, both 0..1.
function greyStats(file, [left, top, width, height]) {
  const out = execFileSync('convert', [file, '-crop', `${width}x${height}+${left}+${top}`, '+repage', '-colorspace', 'Gray',
    '-format', '%[fx:mean] %[fx:standard_deviation]', 'info:'], { encoding: 'utf8' });
  const [mean, spread] = out.trim().split(/\s+/).map(Number);
  return { mean, spread };
}

// Whether fontconfig has a font with a glyph for the character.
function fontCovers(ch) {
  const code = ch.codePointAt(0).toString(16);
  try {
    return execFileSync('fc-list', [`:charset=${code}`, 'family'], { encoding: 'utf8' }).trim() !== '';
  } catch (_) {
    return false;
  }
}

test('in the dark theme and in Chinese every glyph is drawn and the drop-downs can be read', async () => {
  const dir = tempDir('ostri-win-dark-');
  fs.writeFileSync(path.join(dir, 'main.tex'), '\\documentclass{article}\n\\begin{document}\nDark.\n\\end{document}\n');
  execFileSync('pdflatex', ['-interaction=nonstopmode', 'main.tex'], { cwd: dir, stdio: 'ignore' });
  const app = startProgram({
    target: path.join(dir, 'main.pdf'),
    live: probedPage({ glyphs: true, storage: { twv_theme_pref: 'dark', twv_ui_lang: 'zh' } }),
  });
  try {
    const p = await waitForProbe('the page dark and in Chinese', (d) => d.theme === 'dark' && d.lang === 'zh-CN'
      && d.pages === 1 && d.file === 'main.tex' && d.glyphs, 60000);
    const shot = screenshot(p.id, 'authoring-dark-zh').file;
    // No character of the interface is drawn as the missing-glyph box, and each has a font.
    assert.match(p.data.glyphs.chars, /[\u4e00-\u9fff]/, 'Chinese labels were looked at');
    assert.deepEqual(p.data.glyphs.boxes, []);
    assert.deepEqual([...p.data.glyphs.chars].filter((ch) => !fontCovers(ch)), []);

    // The closed drop-downs: dark boxes with light text that stands out from them.
    for (const id of ['workspaceModeSelect', 'texFileSelect']) {
      const [l, t, w, h] = p.data.rects[id];
      const stats = greyStats(shot, [l + 4, t + 4, Math.round(w * 0.7), h - 8]);
      assert.ok(stats.mean < 0.5, `${id} is a dark box (${stats.mean})`);
      assert.ok(stats.spread > 0.1, `${id} text stands out (${stats.spread})`);
    }

    // The open menu of one, drawn by the engine over the window.
    const select = p.data.rects.workspaceModeSelect;
    clickBox(p.id, select);
    const g = geometry(p.id);
    const menu = path.join(path.dirname(shot), 'authoring-dark-zh-menu.png');
    await poll('the menu to open', () => {
      execFileSync('import', ['-window', 'root', menu]);
      return greyStats(menu, [g.x + select[0], g.y + select[1] + select[3] + 4, 180, 60]).spread > 0.1;
    }, 10000);
    keys('Escape');
  } finally {
    await app.stop();
  }
});

// The layout at the window's default size and at 1024×700, in both languages and both
// themes, in the real WebKitGTK window: no control of a bar or of the settings dialog is
// clipped, every select shows its whole label, no text shows in the other language, the
// chat composer's own mode select switches the workspace, and the PDF refits when its pane
// is resized. Real input throughout; screenshots under build/window-screenshots.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { startProgram, tempDir, screenshot, geometry, x } from './window_rig.mjs';
import { probedPage, waitForProbe, clickBox, keys } from './page_probe.mjs';

function project() {
  const dir = tempDir('ostri-win-layout-');
  fs.writeFileSync(path.join(dir, 'main.tex'), '\\documentclass{article}\n\\begin{document}\nLayout.\n\\end{document}\n');
  execFileSync('pdflatex', ['-interaction=nonstopmode', 'main.tex'], { cwd: dir, stdio: 'ignore' });
  return path.join(dir, 'main.pdf');
}

// What is wrong in the view the probe reports.
function problemsOf(where, d) {
  return [
    ...d.clipped.map((c) => `${where}: clipped ${c.id || c.text} in ${c.bar} (${c.visible}${c.coveredBy ? `, under ${c.coveredBy}` : ''})`),
    ...d.otherLang.map((t) => `${where}: "${t.text}" (${t.where})`),
    ...d.selects.map(([id, label]) => `${where}: select ${id} cuts "${label}"`),
  ];
}

// A real drag with the mouse, in page pixels.
function drag(id, from, to) {
  const g = geometry(id);
  x('xdotool', ['mousemove', '--sync', String(g.x + from[0]), String(g.y + from[1])]);
  x('xdotool', ['mousedown', '1']);
  for (let i = 1; i <= 8; i += 1) {
    const px = from[0] + ((to[0] - from[0]) * i) / 8;
    x('xdotool', ['mousemove', '--sync', String(Math.round(g.x + px)), String(g.y + from[1])]);
  }
  x('xdotool', ['mouseup', '1']);
}

const settle = () => new Promise((r) => setTimeout(r, 700));

for (const [lang, theme] of [['en', 'light'], ['zh', 'dark']]) {
  test(`${lang}, ${theme}: nothing clips at 1380×880 or 1024×700, the composer's mode select works, the PDF refits`, async () => {
    const app = startProgram({
      target: project(),
      live: probedPage({
        audit: true,
        rectIds: ['aiChatWorkspaceModeSelect', 'paneResizer2', 'tabSetAi', 'tabSetAppearance', 'btnCloseAppSettings'],
        storage: { twv_ui_lang: lang, twv_theme_pref: theme, twv_workspace_mode_v1_desktop: 'ai_auto' },
      }),
    });
    const problems = [];
    try {
      let p = await waitForProbe('the page with its PDF', (d) => d.pages === 1 && d.booted && d.rects.aiChatWorkspaceModeSelect
        && d.size[0] === 1380, 60000);
      await settle();
      p = await waitForProbe('a settled report', (d) => d.pages === 1);
      problems.push(...problemsOf('default', p.data));
      assert.equal(p.data.fit, 36, 'the page fits its pane');
      screenshot(p.id, `layout-${lang}-${theme}-default`);

      // The composer's own select, opened and chosen with real keys.
      clickBox(p.id, p.data.rects.aiChatWorkspaceModeSelect);
      await new Promise((r) => setTimeout(r, 600));
      keys('Down', 'Return');
      p = await waitForProbe('the suggest mode from the composer', (d) => d.mode === 'ai_suggest' && d.composerMode === 'ai_suggest');
      await settle();
      p = await waitForProbe('the suggest mode', (d) => d.mode === 'ai_suggest');
      problems.push(...problemsOf('suggest', p.data));
      screenshot(p.id, `layout-${lang}-${theme}-suggest`);

      // The split resizer beside the PDF moved 160 px left: the wider page fits again.
      const before = p.data.pageWidth;
      const r = p.data.rects.paneResizer2;
      drag(p.id, [r[0] + r[2] / 2, r[1] + 200], [r[0] + r[2] / 2 - 160, r[1] + 200]);
      p = await waitForProbe('the PDF refitted to its wider pane', (d) => d.pageWidth > before + 100 && d.fit === 36, 10000);

      clickBox(p.id, p.data.rects.btnAppSettings);
      p = await waitForProbe('the settings dialog', (d) => d.rects.tabSetAi);
      clickBox(p.id, p.data.rects.tabSetAi);
      await settle();
      p = await waitForProbe('the AI tab', (d) => d.rects.tabSetAi);
      problems.push(...problemsOf('settings', p.data));
      screenshot(p.id, `layout-${lang}-${theme}-settings`);
      // The code font select shows one of its six families, the theme select its whole label.
      clickBox(p.id, p.data.rects.tabSetAppearance);
      await settle();
      p = await waitForProbe('the appearance tab', (d) => d.rects.tabSetAppearance);
      problems.push(...problemsOf('appearance', p.data));
      screenshot(p.id, `layout-${lang}-${theme}-appearance`);
      keys('Escape');

      execFileSync('xdotool', ['windowsize', p.id, '1024', '700']);
      p = await waitForProbe('the window at 1024×700', (d) => d.size[0] === 1024 && d.size[1] === 700);
      await settle();
      p = await waitForProbe('a settled report at 1024×700', (d) => d.size[0] === 1024);
      problems.push(...problemsOf('1024x700', p.data));
      assert.equal(p.data.fit, 36, 'the page fits its narrower pane');
      screenshot(p.id, `layout-${lang}-${theme}-1024`);
    } finally {
      await app.stop();
    }
    assert.deepEqual(problems, []);
  });
}

// The built page in the real window, watched by a probe: the page's own style sheet, body
// and script from build/dist-web go into a live interface folder, with a few lines appended
// to the script that report what the page shows through the window title ("probe:" and
// JSON, four times a second). The test acts through real input (xdotool) on the places the
// probe reports, and reads files on disk.
import fs from 'node:fs';
import path from 'node:path';
import { REPO_ROOT, poll, windowName, appWindows, geometry, x } from './window_rig.mjs';
import {
  clippedControls, missingGlyphs, otherLanguageTexts, TOOLBARS, DIALOGS, USER_CONTENT, ENGLISH_NAMES,
} from '../e2e/ui_audit.mjs';

// OSTRI_PROBE_DIST: another built page folder to watch (say, an older build's, to see a test fail on it).
const DIST = process.env.OSTRI_PROBE_DIST || path.join(REPO_ROOT, 'build/dist-web');

// `lines`: texts whose first editor line the probe locates; `storage`: local-storage values
// the page must start with (set once, then the page is loaded again); `glyphs`: also run the
// missing-glyph check (slower, so only when asked); `rectIds`: more elements whose boxes are
// reported; `audit`: also report texts of the other language and clipped dialog controls.
export function probedPage({ lines = [], storage = {}, glyphs = false, rectIds = [], audit = false } = {}) {
  const html = fs.readFileSync(path.join(DIST, 'index.html'), 'utf8');
  const css = /<style id="twvAppStyle">([\s\S]*?)<\/style>/.exec(html)[1].replace(/<\\\/style/g, '</style');
  const body = /<body>([\s\S]*)<\/body>/.exec(html)[1];
  const probe = `
;(() => {
  const want = ${JSON.stringify(storage)};
  if (Object.entries(want).some(([k, v]) => localStorage.getItem(k) !== v)) {
    for (const [k, v] of Object.entries(want)) localStorage.setItem(k, v);
    location.reload();
    return;
  }
  const clippedControls = ${clippedControls.toString()};
  const missingGlyphs = ${missingGlyphs.toString()};
  const otherLanguageTexts = ${otherLanguageTexts.toString()};
  const TOOLBARS = ${JSON.stringify(TOOLBARS)};
  const DIALOGS = ${JSON.stringify(DIALOGS)};
  const AUDIT = ${JSON.stringify(audit ? { allowed: ENGLISH_NAMES, skip: USER_CONTENT } : null)};
  const RECT_IDS = ${JSON.stringify(rectIds)};
  const LINES = ${JSON.stringify(lines)};
  // Tells one page load from the next (a reload after a crash).
  const LOAD = Math.random().toString(36).slice(2);
  const win = window.__SHELL_API__.window.getCurrentWindow();
  const q = (s) => document.querySelector(s);
  const text = (s) => ((q(s) && q(s).textContent) || '').trim();
  const box = (el) => {
    if (!el || !el.getClientRects().length) return null;
    const r = el.getBoundingClientRect();
    return [Math.round(r.left), Math.round(r.top), Math.round(r.width), Math.round(r.height)];
  };
  let glyphs = null;
  // The shown selects whose chosen label is wider than the room they give it: [id, label].
  const selectLabelsFit = () => {
    const ctx = document.createElement('canvas').getContext('2d');
    const out = [];
    for (const s of document.querySelectorAll('select')) {
      if (!s.getClientRects().length) continue;
      if (s.selectedIndex < 0) { out.push([s.id, '(no choice shown)']); continue; }
      const cs = getComputedStyle(s);
      ctx.font = cs.fontWeight + ' ' + cs.fontSize + ' ' + cs.fontFamily;
      const label = s.options[s.selectedIndex].textContent;
      const room = s.clientWidth - parseFloat(cs.paddingLeft) - parseFloat(cs.paddingRight);
      if (ctx.measureText(label).width > room + 0.5) out.push([s.id, label]);
    }
    return out;
  };
  // In fit width: the viewer's inner width less the first page's width (36 when fitted).
  const fitGap = () => {
    const wrap = document.getElementById('viewerWrap');
    const shell = document.querySelector('.page-shell');
    return wrap && shell && wrap.getClientRects().length ? Math.round(wrap.clientWidth - shell.getBoundingClientRect().width) : null;
  };
  const report = () => {
    const cmLines = [...document.querySelectorAll('#cmHost .cm-line')];
    const rects = {};
    for (const id of ['btnSidebar', 'btnWinMax', 'btnWinClose', 'btnRestartApp', 'tabFiles', 'pathInput', 'btnToggleLogs', 'btnCompile', 'workspaceModeSelect', 'texFileSelect', 'btnAppSettings', ...RECT_IDS]) rects[id] = box(document.getElementById(id));
    // An in-page choice dialog: its message and its buttons by label.
    const dialog = q('.choice-dialog') && {
      message: text('.choice-dialog .choice-message'),
      buttons: Object.fromEntries([...document.querySelectorAll('.choice-dialog [data-choice]')].map((b) => [b.textContent, box(b)])),
    };
    LINES.forEach((t, i) => { rects['line' + i] = box(cmLines.find((l) => l.textContent.includes(t))); });
    // Looked at once the page shows the language it was given (it boots before applying it).
    const langShown = !want.twv_ui_lang || document.documentElement.lang.startsWith(want.twv_ui_lang);
    if (${glyphs} && !glyphs && window.__TWV_APP_BOOTED__ && langShown && document.fonts.status === 'loaded') glyphs = missingGlyphs();
    const data = {
      size: [innerWidth, innerHeight], booted: window.__TWV_APP_BOOTED__ === true,
      theme: document.documentElement.dataset.theme || '', lang: document.documentElement.lang,
      file: text('#codePaneFileLabel'), status: text('#statusPill'), heading: text('#pagesColumn h3'),
      drawer: !!q('#compileLogDrawer.visible'), problems: text('#compileLogBody').slice(0, 240), logs: text('#btnToggleLogs'),
      compiling: !!(q('#btnCompile') && q('#btnCompile').disabled),
      pages: document.querySelectorAll('.page-shell').length, pdfText: text('.page-shell .textLayer').slice(0, 160),
      editor: cmLines.map((l) => l.textContent).join('\\n').slice(0, 600),
      clipped: clippedControls(TOOLBARS), glyphs, rects, dialog, load: LOAD,
      fileOption: text('#texFileSelect option:checked'),
    };
    if (AUDIT) {
      const dialogOpen = !!document.querySelector('.modal-backdrop.visible');
      data.clipped = clippedControls(dialogOpen ? DIALOGS : TOOLBARS);
      data.otherLang = otherLanguageTexts({ lang: document.documentElement.lang === 'zh-CN' ? 'zh' : 'en', allowed: AUDIT.allowed, skip: AUDIT.skip });
      data.mode = document.getElementById('workspaceModeSelect').value;
      const composerMode = document.getElementById('aiChatWorkspaceModeSelect');
      data.composerMode = composerMode ? composerMode.value : null;
      const shell = document.querySelector('.page-shell');
      data.pageWidth = shell ? Math.round(shell.getBoundingClientRect().width) : 0;
      data.selects = selectLabelsFit();
      data.fit = fitGap();
    }
    win.setTitle('probe:' + JSON.stringify(data));
  };
  setInterval(report, 250);
})();
`;
  return { css, body, js: fs.readFileSync(path.join(DIST, 'app.embedded.js'), 'utf8') + probe };
}

// The program's window while its probe reports, and the latest report.
export function probeWindow() {
  for (const id of appWindows()) {
    const name = windowName(id);
    if (name.startsWith('probe:')) return { id, data: JSON.parse(name.slice(6)) };
  }
  return null;
}

// Waits until the probe's report satisfies `fn` (given the report); gives {id, data}.
export function waitForProbe(what, fn, timeoutMs = 30000) {
  return poll(what, () => {
    const p = probeWindow();
    return p && fn(p.data) ? p : null;
  }, timeoutMs);
}

// A real click at a point of the page, given in page pixels.
export function clickAt(id, px, py) {
  const g = geometry(id);
  x('xdotool', ['mousemove', '--sync', String(g.x + Math.round(px)), String(g.y + Math.round(py))]);
  x('xdotool', ['click', '1']);
}

// Clicks the middle of a reported box.
export function clickBox(id, rect) {
  clickAt(id, rect[0] + rect[2] / 2, rect[1] + rect[3] / 2);
}

// Real keys to the focused window: `keys` as xdotool key names, or text to type.
export function keys(...names) {
  x('xdotool', ['key', '--delay', '40', ...names]);
}

export function typeText(text) {
  x('xdotool', ['type', '--delay', '40', text]);
}

// Puts the cursor at the end of a line the probe located and types there, each line of
// `text` after a real Return.
export function typeAtLineEnd(id, rect, text) {
  clickAt(id, rect[0] + rect[2] - 4, rect[1] + rect[3] / 2);
  keys('End');
  text.split('\n').forEach((line, i) => {
    if (i) keys('Return');
    if (line) typeText(line);
  });
}

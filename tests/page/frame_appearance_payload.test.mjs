import { test, beforeEach } from 'node:test';
import assert from 'node:assert/strict';
import { installDom, installFakeShell, webModule } from './frame_dom.mjs';

const MARKUP = `<!doctype html><html><body>
<aside id="sidebar" class="sidebar collapsed"></aside>
<div id="docTitle">Ostrivane</div><input id="pathInput"><span id="statusPill"></span>
<div id="pagesColumn"></div>
<select id="appThemeSelect"><option value="auto"></option><option value="light"></option><option value="dark"></option></select>
<input id="chatFontSizeRange" type="range" min="10" max="20" step="0.5"><span id="chatFontSizeLabel"></span>
<button id="btnAiFontReset"></button>
<select id="workspaceModeSelect"><option value="read"></option><option value="latex"></option><option value="ai_auto"></option><option value="ai_suggest"></option></select>
</body></html>`;

installDom(MARKUP);
let dark = false;
globalThis.matchMedia = () => ({ matches: dark });
const toolCalls = [];
let toolAnswers = {};
installFakeShell({
  dispatch_tool: ({ name, arguments: args }) => {
    toolCalls.push({ name, args });
    return toolAnswers[name] ? toolAnswers[name](args) : { isError: true, structuredContent: { error: `Unknown or disallowed tool: ${name}` } };
  },
});
const { areas } = await import(webModule('frame/areas.js'));
const { state } = await import(webModule('frame/state.js'));
const A = await import(webModule('workspace/appearance.js'));
const P = await import(webModule('workspace/initial_payload.js'));

const calls = [];
const fake = (area, fn, impl = () => {}) => {
  areas[area][fn] = (...args) => { calls.push([`${area}.${fn}`, ...args]); return impl(...args); };
};
fake('reader', 'loadPdfFromPath', async (p) => { state.path = p; });
for (const fn of ['renderFilesList', 'renderCommentsSidebar', 'switchSidebarTab', 'setAnnotateMode']) fake('reader', fn);
fake('chat', 'loadAiChatHistory');
fake('editor', 'applyEditorPrefs');
// The editor owns its preferences: the payload hands them to its real merge.
fake('editor', 'adoptStoredEditorPrefs', (await import(webModule('editor/core.js'))).adoptStoredEditorPrefs);
fake('editor', 'openTexFile');
fake('editor', 'updateCmTheme');
fake('collab', 'applyShareModeUI');

beforeEach(() => {
  calls.length = 0;
  toolCalls.length = 0;
  toolAnswers = {};
  localStorage.clear();
  Object.assign(state, { path: null, workspaceFolder: null, pdfs: [], annotations: [], workspaceMode: 'ai_auto', layout: null });
  document.getElementById('pagesColumn').innerHTML = '';
});

test('chat font size: parsed, clamped to 10..20 and rounded to half pixels', () => {
  const cases = [['abc', 12.5], ['0', 12.5], ['9', 10], ['25', 20], ['12.3', 12.5], ['12.2', 12], ['12.25', 12.5], [null, 12.5]];
  for (const [stored, want] of cases) {
    if (stored === null) localStorage.removeItem('twv_chat_font_size'); else localStorage.setItem('twv_chat_font_size', stored);
    A.loadAppearancePrefs();
    assert.equal(state.chatFontSize, want, String(stored));
    assert.equal(document.documentElement.style.getPropertyValue('--chat-font-size'), `${want}px`);
  }
  assert.equal(localStorage.getItem('twv_chat_font_size'), null, 'restoring stores nothing');
  A.applyChatFontSize(14);
  assert.equal(localStorage.getItem('twv_chat_font_size'), '14');
  assert.equal(document.getElementById('chatFontSizeLabel').textContent, '14px');
  assert.equal(document.getElementById('btnAiFontReset').textContent, '14');
  assert.equal(document.getElementById('btnAiFontReset').title, 'AI chat font size: 14px (click to reset to 12.5px)');
});

test('theme: only exact light/dark are kept; auto follows the system when applied, and the host only under auto', () => {
  const html = document.documentElement;
  for (const [stored, system, want] of [['Dark', true, 'dark'], ['Dark', false, 'light'], ['light', true, 'light'], ['dark', false, 'dark']]) {
    localStorage.setItem('twv_theme_pref', stored);
    dark = system;
    A.applyUserThemePref(A.getSavedThemePref(), { persist: false });
    assert.equal(html.getAttribute('data-theme'), want, `${stored}/${system}`);
  }
  A.applyUserThemePref('light');
  A.applyThemeContext({ theme: 'dark' });
  assert.equal(html.getAttribute('data-theme'), 'light', 'a stored choice ignores the host');
  localStorage.removeItem('twv_theme_pref');
  A.applyThemeContext({ theme: 'dark' });
  assert.equal(html.getAttribute('data-theme'), 'dark');
  A.applyUserThemePref('dark');
  assert.equal(localStorage.getItem('twv_theme_pref'), 'dark');
  assert.equal(document.getElementById('appThemeSelect').value, 'dark');
  assert.ok(calls.some((c) => c[0] === 'editor.updateCmTheme'));
});

test('the substitute payload shows "No PDF selected" with its two buttons and the Files tab', async () => {
  await P.handleInitialPayload({ structuredContent: { path: null, name: null, size: 0, mtime: 0, pdfs: [], annotations: [] } });
  const col = document.getElementById('pagesColumn');
  assert.equal(col.querySelector('.center-state h3').textContent, 'No PDF selected');
  assert.ok(col.querySelector('#btnCenterOpenLocal') && col.querySelector('#btnCenterOpenFolder'));
  assert.ok(!document.getElementById('sidebar').classList.contains('collapsed'));
  assert.ok(calls.some((c) => c[0] === 'reader.switchSidebarTab' && c[1] === 'files'));
  assert.ok(calls.some((c) => c[0] === 'chat.loadAiChatHistory' && c[1].keepActiveThread === false));
  assert.ok(!calls.some((c) => c[0] === 'reader.loadPdfFromPath'));
});

test('an error wins over a path, after the lists and preferences are applied', async () => {
  state.editor.prefs.fontSize = 14;
  await P.handleInitialPayload({ structuredContent: {
    error: 'Bad <pdf>', path: '/x.pdf', pdfs: [{ path: '/x.pdf' }], shareMode: 'edit', editorPrefs: { fontSize: 18 },
  } });
  const col = document.getElementById('pagesColumn');
  assert.equal(col.querySelector('h3').textContent, 'Could not open PDF');
  assert.equal(col.querySelector('p').innerHTML, 'Bad &lt;pdf&gt;');
  assert.ok(!calls.some((c) => c[0] === 'reader.loadPdfFromPath'));
  assert.equal(state.shareMode, 'edit');
  assert.deepEqual(state.pdfs, [{ path: '/x.pdf' }]);
  assert.equal(state.editor.prefs.fontSize, 18);
  assert.equal(state.editor.prefs.lineHeight, 1.58, 'keys the payload lacks keep their values');
  assert.ok(state.editor.prefsLoaded);
});

test('a path loads that PDF at the payload page', async () => {
  await P.handleInitialPayload({ structuredContent: { path: '/p.pdf', page: 3 } });
  const load = calls.find((c) => c[0] === 'reader.loadPdfFromPath');
  assert.deepEqual(load.slice(1), ['/p.pdf', { initialPage: 3, preserveScroll: false }]);
  await P.handleInitialPayload({ structuredContent: { path: '/q.pdf' } });
  assert.equal(calls.filter((c) => c[0] === 'reader.loadPdfFromPath')[1][2].initialPage, null);
});

test('a workspace of source files in read mode: switches to latex and opens the first file with its PDF', async () => {
  state.workspaceMode = 'read';
  toolAnswers.open_local_tex_path = ({ absPath }) => ({ structuredContent: { pdfPath: `${absPath}.pdf`, relPath: 'main.tex' } });
  await P.handleInitialPayload({ structuredContent: {
    workspaceFolder: { path: '/proj', name: 'proj', texFiles: [{ absPath: '/proj/main.tex' }, { absPath: '/proj/b.tex' }] },
  } });
  assert.equal(state.workspaceMode, 'latex');
  assert.equal(localStorage.getItem('twv_workspace_mode_v1_desktop'), 'latex');
  assert.equal(document.getElementById('docTitle').textContent, 'proj');
  assert.equal(document.getElementById('pathInput').value, '/proj');
  assert.deepEqual(toolCalls.map((c) => c.name), ['open_local_tex_path']);
  assert.deepEqual(calls.find((c) => c[0] === 'reader.loadPdfFromPath').slice(1, 2), ['/proj/main.tex.pdf']);
  assert.deepEqual(calls.find((c) => c[0] === 'editor.openTexFile').slice(1), ['main.tex', { forceReload: true }]);
  assert.equal(document.querySelector('#pagesColumn .center-state'), null, 'the opened PDF is not covered by the notice');
  assert.ok(!toolCalls.some((c) => c.name === 'save_ai_settings'));
});

test('workspace notices name the folder and count its source files', () => {
  const cases = [
    [{ name: 'thesis', texFiles: [{}, {}] }, 'Opened folder: thesis', '2 LaTeX source file(s) found and 0 PDFs. Select a file from Files, or open another file/folder.'],
    [{ name: '', texFiles: [] }, 'Opened folder: Folder', 'No PDF or LaTeX files in this folder yet. Open a file or another folder.'],
  ];
  for (const [folder, heading, paragraph] of cases) assert.deepEqual(P.emptyViewTexts(folder), { heading, paragraph });
});

test('a start-up argument that named nothing is reported after the opening, in the language in use', async () => {
  const cases = [
    [{ path: '/d/gone.tex', missing: true }, false, 'Start-up target not found: /d/gone.tex'],
    [{ path: '/d/gone.tex' }, true, '启动目标不存在：/d/gone.tex'],
    [{ path: '/d/a.txt', missing: false }, false, 'Start-up target ignored (not a folder, .pdf or .tex file): /d/a.txt'],
    [{ path: '/d/a.txt', missing: false }, true, '启动目标不是文件夹、.pdf 或 .tex 文件，已忽略：/d/a.txt'],
    [{ path: '' }, false, ''],
    [null, false, ''],
  ];
  for (const [ignored, zh, want] of cases) assert.equal(P.ignoredTargetText(ignored, zh), want, JSON.stringify(ignored));

  // The opening's own status comes first; the notice stays last.
  areas.reader.loadPdfFromPath = async (p) => { state.path = p; document.getElementById('statusPill').textContent = 'Loaded'; };
  await P.handleInitialPayload({ structuredContent: { path: '/r.pdf', ignoredStartupTarget: { path: '/d/gone.pdf', missing: true } } });
  assert.equal(document.getElementById('statusPill').textContent, 'Start-up target not found: /d/gone.pdf');
  assert.equal(state.path, '/r.pdf');
});

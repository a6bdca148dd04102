import { test, beforeEach } from 'node:test';
import assert from 'node:assert/strict';
import { installDom, installFakeShell, webModule } from './frame_dom.mjs';

installDom(`<!doctype html><html><body>
<div id="statusPill"></div><button id="btnRestartApp">⟳ Restart</button>
<button id="btnOpenLocal" hidden></button><button id="btnSidebarOpenFile"></button>
<button id="btnOpenFolder" hidden></button><button id="btnSidebarOpenFolder"></button>
<aside id="sidebar" class="collapsed"></aside><div id="docTitle"></div><input id="pathInput">
<div id="pagesColumn"><canvas></canvas></div><div id="panelOutline">x</div>
<select id="workspaceModeSelect"><option value="read"></option><option value="latex"></option><option value="ai_auto"></option></select>
</body></html>`);
let answers = {};
const toolCalls = [];
installFakeShell({
  dispatch_tool: ({ name, arguments: args }) => {
    toolCalls.push({ name, args });
    const a = answers[name];
    if (a instanceof Error) throw a;
    return typeof a === 'function' ? a(args) : (a || { structuredContent: {} });
  },
});
const O = await import(webModule('frame/open_close.js'));
// The reader and the editor drop their state when the frame announces a closed folder.
await import(webModule('reader/index.js'));
await import(webModule('editor/index.js'));
const { state } = await import(webModule('frame/state.js'));
const { areas } = await import(webModule('frame/areas.js'));

let saveResult = false;
const saves = [];
areas.editor.saveCurrentTexFile = async (opts) => { saves.push(opts); if (saveResult) state.editor.dirty = false; return saveResult; };
areas.editor.setCmContent = () => {};
const loads = [];
areas.reader.loadPdfFromPath = async (p, o) => { loads.push([p, o]); state.path = p; };

// Answers the next in-page choice dialog with the button of that label.
async function answerDialog(label) {
  for (let i = 0; i < 50; i += 1) {
    const b = [...document.querySelectorAll('.choice-dialog [data-choice]')].find((x) => x.textContent === label);
    if (b) { b.click(); return; }
    await new Promise((r) => setTimeout(r, 5));
  }
  throw new Error(`no dialog with ${label}`);
}
const dialogOpen = () => !!document.querySelector('.choice-dialog');

beforeEach(() => {
  answers = {};
  toolCalls.length = 0;
  saves.length = 0;
  loads.length = 0;
  saveResult = false;
  Object.assign(state.editor, { dirty: false, relPath: 'main.tex' });
  Object.assign(state, { path: '/w/a.pdf', workspaceFolder: { path: '/w', name: 'w', texFiles: [] }, workspaceMode: 'latex' });
});

test('restart: a failed silent save asks first; cancel keeps the text and does not restart', async () => {
  state.editor.dirty = true;
  const run = O.restartStandaloneApp();
  await answerDialog('Cancel');
  await run;
  assert.equal(saves.length, 1);
  assert.deepEqual(toolCalls, []);
  assert.equal(state.editor.dirty, true);
});

test('restart: save again from the dialog, then restart with the open PDF and folder', async () => {
  state.editor.dirty = true;
  const run = O.restartStandaloneApp();
  saveResult = true;
  await answerDialog('Save');
  await run;
  assert.equal(saves.length, 2);
  assert.deepEqual(toolCalls, [{ name: 'restart_app', args: { currentPath: '/w/a.pdf', workspaceRoot: '/w' } }]);
  assert.equal(document.getElementById('btnRestartApp').textContent, 'Restarting...');
});

test('restart: a silent save that works restarts without asking; a refused restart is shown', async () => {
  state.editor.dirty = true;
  saveResult = true;
  answers.restart_app = new Error('could not start the new instance');
  await O.restartStandaloneApp();
  assert.equal(dialogOpen(), false);
  const btn = document.getElementById('btnRestartApp');
  assert.equal(btn.disabled, false);
  assert.equal(btn.textContent, '\u27F3 Restart');
  assert.equal(document.getElementById('statusPill').textContent, 'could not start the new instance');
});

test('restart: a running AI job asks; declining does nothing', async () => {
  areas.chat.getRunningAiThreadIds = () => ['t1'];
  try {
    const run = O.restartStandaloneApp();
    await answerDialog('Cancel');
    await run;
    assert.deepEqual(toolCalls, []);
  } finally {
    delete areas.chat.getRunningAiThreadIds;
  }
});

test('closing the folder with unsaved text asks; cancel keeps everything, discard closes', async () => {
  state.editor.dirty = true;
  let run = O.closeLocalWorkspaceFolder();
  await answerDialog('Cancel');
  await run;
  assert.deepEqual(toolCalls, []);
  assert.equal(state.workspaceFolder.name, 'w');

  run = O.closeLocalWorkspaceFolder();
  await answerDialog('Discard');
  await run;
  assert.deepEqual(toolCalls.map((c) => c.name), ['close_local_folder']);
  assert.equal(state.workspaceFolder, null);
  assert.equal(state.path, '');
  assert.equal(state.editor.dirty, false);
  assert.equal(document.getElementById('docTitle').textContent, 'No PDF opened');
  assert.equal(document.getElementById('pagesColumn').innerHTML, '');
  assert.equal(document.getElementById('panelOutline').innerHTML, '');
  assert.equal(document.getElementById('statusPill').textContent, '已关闭文件夹：w');
});

test('opening a file: kept or forgotten workspace, errors and refusals', async () => {
  const cases = [
    ['outside the folder', { structuredContent: { path: '/x/b.pdf', pdfs: [{ path: '/x/b.pdf' }], annotations: [] } }, {}, null, '/x/b.pdf'],
    ['inside the folder', { structuredContent: { path: '/w/c.pdf', keepWorkspace: true, pdfs: [{ path: '/w/c.pdf' }] } }, {}, 'w', '/w/c.pdf'],
    ['asked to keep it', { structuredContent: { path: '/x/d.pdf', pdfs: [] } }, { keepWorkspace: true }, 'w', '/x/d.pdf'],
    ['cancelled', { structuredContent: { cancelled: true } }, {}, 'w', null],
    ['error', { structuredContent: { error: 'Not a PDF' } }, {}, 'w', null, 'Not a PDF'],
    ['refused', new Error('down'), {}, 'w', null, 'Could not open file'],
  ];
  for (const [name, answer, opts, folder, loaded, status] of cases) {
    state.workspaceFolder = { path: '/w', name: 'w', texFiles: [] };
    state.pdfs = [{ path: '/w/a.pdf' }];
    loads.length = 0;
    toolCalls.length = 0;
    answers.pick_local_file = answer;
    await O.openLocalFileWithPicker(opts);
    assert.equal(state.workspaceFolder ? state.workspaceFolder.name : null, folder, name);
    assert.deepEqual(loads.map((l) => l[0]), loaded ? [loaded] : [], name);
    assert.deepEqual(toolCalls[0].args, opts.keepWorkspace ? { keepWorkspace: true } : {}, name);
    if (status) assert.equal(document.getElementById('statusPill').textContent, status, name);
    assert.equal(document.getElementById('btnOpenLocal').disabled, false, name);
  }
});

test('opening a folder of source files in read mode moves to latex and opens its first file', async () => {
  state.workspaceMode = 'read';
  answers.open_local_folder = { structuredContent: { cancelled: false, folderPath: '/t', folderName: 't', pdfs: [], path: null,
    workspaceTexFiles: [{ absPath: '/t/main.tex' }, { absPath: '/t/x.tex' }] } };
  answers.open_local_tex_path = { structuredContent: { pdfPath: '/t/main.pdf', relPath: 'main.tex' } };
  await O.openLocalFolderWithPicker('/t');
  assert.deepEqual(toolCalls[0], { name: 'open_local_folder', args: { folderPath: '/t' } });
  assert.equal(state.workspaceMode, 'latex');
  assert.deepEqual(toolCalls[1], { name: 'open_local_tex_path', args: { absPath: '/t/main.tex' } });
  assert.deepEqual(loads, [['/t/main.pdf', { initialPage: null, preserveScroll: false }]]);
  assert.equal(document.getElementById('statusPill').textContent, 'Opened folder t (2 source file(s), 0 PDFs)');
  assert.ok(!document.getElementById('sidebar').classList.contains('collapsed'));
  answers.open_local_folder = { structuredContent: { cancelled: false, error: 'Folder not found: /nope' } };
  await O.openLocalFolderWithPicker('/nope');
  assert.equal(document.getElementById('statusPill').textContent, 'Folder not found: /nope');
  assert.equal(state.workspaceFolder.path, '/t', 'an error changes nothing');
});

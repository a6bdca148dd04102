import { test, beforeEach, mock } from 'node:test';
import assert from 'node:assert/strict';
import { installDom, installFakeShell, webModule } from './frame_dom.mjs';

installDom('<!doctype html><html><body><div id="statusPill"></div><div id="diskChangeBanner"></div></body></html>');
let answers = {};
const toolCalls = [];
installFakeShell({
  dispatch_tool: ({ name, arguments: args }) => {
    toolCalls.push({ name, args });
    const a = answers[name];
    if (a instanceof Error) throw a;
    return typeof a === 'function' ? a(args) : a;
  },
});
const P = await import(webModule('workspace/polling.js'));
const { state } = await import(webModule('frame/state.js'));
const { areas } = await import(webModule('frame/areas.js'));
const { on, EVENTS } = await import(webModule('frame/events.js'));
const editorCore = await import(webModule('editor/core.js'));
const editorFiles = await import(webModule('editor/files.js'));

const calls = [];
areas.reader.loadPdfFromPath = (...a) => calls.push(['load', ...a]);
areas.editor.openTexFile = async (...a) => calls.push(['openTex', ...a]);
// The editor writes its own fields: the poll hands the preferences and the synced text to it.
areas.editor.adoptStoredEditorPrefs = (prefs) => { calls.push(['prefs', prefs]); editorCore.adoptStoredEditorPrefs(prefs); };
areas.editor.markSyncedFromDisk = editorFiles.markSyncedFromDisk;
on(EVENTS.shareModeChanged, () => calls.push(['shareUI']));
areas.collab.applyRemoteTextDiffToYText = (y, text) => calls.push(['ytext', y, text]);

const flush = () => new Promise((r) => setImmediate(r));

beforeEach(() => {
  calls.length = 0;
  toolCalls.length = 0;
  Object.assign(state, { path: '/p/paper.pdf', loading: false, autoReload: true, size: 100, mtime: 10, shareMode: 'readonly', pendingProposalsCount: 0 });
  Object.assign(state.editor, { relPath: null, mtime: 0, dirty: false, saving: false, diskContent: '', prefsLoaded: true });
  delete areas.collab.collabState;
  answers = { stat_pdf: { structuredContent: { exists: true, size: 100, mtime: 10 } }, get_workspace_state: { structuredContent: { shareMode: 'readonly', pendingProposalsCount: 0, fileMtimes: {} } } };
  document.getElementById('diskChangeBanner').classList.remove('visible');
});

test('when a tick is skipped and when the PDF counts as changed', () => {
  assert.equal(P.shouldSkipTick({ path: '' }, false), true);
  assert.equal(P.shouldSkipTick({ path: '/a.pdf', loading: true }, false), true);
  assert.equal(P.shouldSkipTick({ path: '/a.pdf' }, true), true, 'a hidden page makes no calls');
  assert.equal(P.shouldSkipTick({ path: '/a.pdf' }, false), false);
  const st = { size: 100, mtime: 10 };
  const cases = [
    [{ exists: true, size: 100, mtime: 11 }, true],
    [{ exists: true, size: 101, mtime: 10 }, true],
    [{ exists: true, size: 100, mtime: 10 }, false],
    [{ exists: true, size: 0, mtime: 12 }, false],
    [{ exists: false, size: 0, mtime: 0 }, false],
    [null, false],
  ];
  for (const [stat, want] of cases) assert.equal(P.pdfChanged(st, stat), want, JSON.stringify(stat));
});

test('what happens to the editor file after a disk change', () => {
  const ed = (over) => ({ relPath: 'a.tex', mtime: 5, dirty: false, saving: false, ...over });
  const room = { connected: true, yfiles: new Map([['a.tex', {}]]) };
  const cases = [
    ['no change', ed(), { 'a.tex': 5.0005 }, null, 'none'],
    ['missing from the list', ed(), { 'b.tex': 9 }, null, 'none'],
    ['never read', ed({ mtime: 0 }), { 'a.tex': 9 }, null, 'none'],
    ['clean: reload', ed(), { 'a.tex': 9 }, null, 'reload'],
    ['clean in a room: to the room', ed(), { 'a.tex': 9 }, room, 'collab'],
    ['clean, the room shares other files: reload', ed(), { 'a.tex': 9 }, { connected: true, yfiles: new Map([['b.tex', {}]]) }, 'reload'],
    ['unsaved edits: banner', ed({ dirty: true }), { 'a.tex': 9 }, null, 'banner'],
    ['unsaved edits in a room: banner, never the room', ed({ dirty: true }), { 'a.tex': 9 }, room, 'banner'],
    ['a save running', ed({ saving: true }), { 'a.tex': 9 }, null, 'wait'],
  ];
  for (const [name, editor, mtimes, collab, want] of cases) assert.equal(P.sourceFileAction(editor, mtimes, collab), want, name);
});

test('a changed PDF reloads once, 400 ms later, keeping the scroll position', async () => {
  mock.timers.enable({ apis: ['setTimeout'] });
  try {
    answers.stat_pdf = { structuredContent: { exists: true, size: 100, mtime: 11 } };
    await P.pollTick();
    mock.timers.tick(399);
    assert.deepEqual(calls.filter((c) => c[0] === 'load'), []);
    mock.timers.tick(1);
    assert.deepEqual(calls.filter((c) => c[0] === 'load'), [['load', '/p/paper.pdf', { preserveScroll: true }]]);
    // The reload runs only when no load is under way by then.
    await P.pollTick();
    state.loading = true;
    mock.timers.tick(400);
    assert.equal(calls.filter((c) => c[0] === 'load').length, 1);
  } finally {
    mock.timers.reset();
  }
});

test('no reload of a PDF that a running compile is still writing', async () => {
  mock.timers.enable({ apis: ['setTimeout'] });
  try {
    answers.stat_pdf = { structuredContent: { exists: true, size: 100, mtime: 11 } };
    // Cases: compiling when the tick starts, and a compile that starts between the stat and the reload.
    state.editor.compiling = true;
    await P.pollTick();
    mock.timers.tick(400);
    assert.deepEqual(toolCalls.map((c) => c.name), ['get_workspace_state'], 'the workspace is still followed');
    state.editor.compiling = false;
    await P.pollTick();
    state.editor.compiling = true;
    mock.timers.tick(400);
    assert.deepEqual(calls.filter((c) => c[0] === 'load'), []);
    state.editor.compiling = false;
    await P.pollTick();
    mock.timers.tick(400);
    assert.equal(calls.filter((c) => c[0] === 'load').length, 1, 'once the compile is over the change is taken');
  } finally {
    state.editor.compiling = false;
    mock.timers.reset();
  }
});

test('auto-reload off: no PDF check, the workspace is still followed', async () => {
  state.autoReload = false;
  await P.pollTick();
  assert.deepEqual(toolCalls.map((c) => c.name), ['get_workspace_state']);
});

test('a rising proposal count is announced; a falling one only refreshes the controls', async () => {
  answers.get_workspace_state = { structuredContent: { shareMode: 'propose', pendingProposalsCount: 2, fileMtimes: {} } };
  await P.pollTick();
  assert.equal(state.shareMode, 'propose');
  assert.equal(document.getElementById('statusPill').textContent, 'New collaborator edit proposal (2)!');
  document.getElementById('statusPill').textContent = '';
  answers.get_workspace_state = { structuredContent: { shareMode: 'propose', pendingProposalsCount: 1, fileMtimes: {} } };
  await P.pollTick();
  assert.equal(calls.filter((c) => c[0] === 'shareUI').length, 2);
  assert.equal(document.getElementById('statusPill').textContent, '');
});

test('the editor file: reloaded when clean, banner when dirty, the room only when clean', async () => {
  Object.assign(state.editor, { relPath: 'main.tex', mtime: 5 });
  answers.get_workspace_state = { structuredContent: { fileMtimes: { 'main.tex': 9 } } };
  await P.pollTick();
  assert.deepEqual(calls.find((c) => c[0] === 'openTex'), ['openTex', 'main.tex', { forceReload: true }]);

  calls.length = 0;
  state.editor.dirty = true;
  areas.collab.collabState = { connected: true, yfiles: new Map([['main.tex', 'Y']]) };
  await P.pollTick();
  assert.ok(document.getElementById('diskChangeBanner').classList.contains('visible'));
  assert.equal(state.editor.dirty, true, 'unsaved edits stay unsaved edits');
  assert.deepEqual(calls.filter((c) => c[0] === 'ytext' || c[0] === 'openTex'), []);

  state.editor.dirty = false;
  answers.read_tex_file = { structuredContent: { content: 'disk text', mtime: 9 } };
  await P.pollTick();
  assert.deepEqual(calls.find((c) => c[0] === 'ytext'), ['ytext', 'Y', 'disk text']);
  assert.equal(state.editor.diskContent, 'disk text');
  assert.equal(state.editor.mtime, 9);
});

test('back-end preferences are taken once per page load, and failures end the tick quietly', async () => {
  state.editor.prefsLoaded = false;
  answers.get_workspace_state = { structuredContent: { editorPrefs: { fontSize: 20 }, fileMtimes: {} } };
  await P.pollTick();
  await P.pollTick();
  assert.equal(state.editor.prefs.fontSize, 20);
  assert.equal(calls.filter((c) => c[0] === 'prefs').length, 1);
  answers.stat_pdf = new Error('refused');
  await P.pollTick();
  assert.deepEqual(toolCalls.slice(-1).map((c) => c.name), ['stat_pdf'], 'the tick stops at the failure');
  answers.stat_pdf = { structuredContent: { exists: true, size: 100, mtime: 10 } };
  answers.get_workspace_state = { isError: true, structuredContent: { error: 'Invalid PDF path.' } };
  const before = JSON.stringify([state.shareMode, state.pendingProposalsCount]);
  await P.pollTick();
  await flush();
  assert.equal(JSON.stringify([state.shareMode, state.pendingProposalsCount]), before);
});

test('a listing or a project that names other files than the page lists counts as changed', () => {
  const pdfs = [{ path: '/w/a.pdf' }, { path: '/w/b.pdf' }];
  const tex = [{ relPath: 'main.tex' }];
  const cases = [
    [{ pdfs: [{ path: '/w/b.pdf' }, { path: '/w/a.pdf' }], workspaceTexFiles: [{ relPath: 'main.tex' }] }, false],
    [{ pdfs: [...pdfs, { path: '/w/c.pdf' }], workspaceTexFiles: tex }, true],
    [{ pdfs: [pdfs[0]], workspaceTexFiles: tex }, true],
    [{ pdfs, workspaceTexFiles: [...tex, { relPath: 'new.tex' }] }, true],
    [{ pdfs, workspaceTexFiles: 'not a list' }, true],
  ];
  for (const [answer, want] of cases) assert.equal(P.listingChanged(pdfs, tex, answer), want, JSON.stringify(answer));
  const files = [{ relPath: 'main.tex' }, { relPath: 'sec/part.tex' }];
  for (const [mtimes, want] of [
    [{ 'main.tex': 1, 'sec/part.tex': 2 }, false], [{ 'main.tex': 1 }, true], [{ 'main.tex': 1, 'sec/part.tex': 2, 'x.bib': 3 }, true],
    [{ 'main.tex': 1, 'other.tex': 2 }, true], [undefined, false],
  ]) assert.equal(P.projectFilesChanged(files, mtimes), want, JSON.stringify(mtimes));
});

test('with the Files panel shown, the open folder is walked every few ticks and a new file is listed', async () => {
  document.body.insertAdjacentHTML('beforeend', '<div id="sidebar"></div><div id="panelFiles"></div>');
  let drawn = 0;
  areas.reader.renderFilesList = () => { drawn += 1; };
  const ws = { path: '/w', name: 'w', texFiles: [{ relPath: 'main.tex' }] };
  state.workspaceFolder = ws;
  state.pdfs = [];
  answers.refresh_workspace_folder = { structuredContent: { pdfs: [{ path: '/w/main.pdf', name: 'main.pdf' }], workspaceTexFiles: ws.texFiles } };
  try {
    for (let i = 0; i < P.FOLDER_REFRESH_TICKS; i += 1) await P.pollTick();
    assert.equal(toolCalls.filter((c) => c.name === 'refresh_workspace_folder').length, 1);
    assert.deepEqual(state.pdfs.map((p) => p.path), ['/w/main.pdf']);
    assert.equal(drawn, 1);
    // The same listing again redraws nothing; a hidden panel walks nothing.
    for (let i = 0; i < P.FOLDER_REFRESH_TICKS; i += 1) await P.pollTick();
    assert.equal(drawn, 1);
    document.getElementById('panelFiles').style.display = 'none';
    toolCalls.length = 0;
    for (let i = 0; i < 2 * P.FOLDER_REFRESH_TICKS; i += 1) await P.pollTick();
    assert.equal(toolCalls.filter((c) => c.name === 'refresh_workspace_folder').length, 0);
  } finally {
    state.workspaceFolder = null;
    document.getElementById('sidebar').remove();
    document.getElementById('panelFiles').remove();
  }
});

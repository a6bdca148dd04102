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
const O = await import(webModule('workspace/open_close.js'));
// The reader and the editor drop their state when the frame announces a closed folder.
await import(webModule('reader/index.js'));
await import(webModule('editor/index.js'));
const { state } = await import(webModule('frame/state.js'));
const { areas } = await import(webModule('frame/areas.js'));
const { dispatch, on, EVENTS } = await import(webModule('frame/events.js'));

areas.editor.setCmContent = () => {};
const loads = [];
areas.reader.loadPdfFromPath = async (p, o) => { loads.push([p, o]); state.path = p; };
// The editor's text as its view holds it.
const editorShows = (text) => { state.editor.cmView = { state: { doc: { toString: () => text } } }; };
const saved = (relPath) => ({ structuredContent: { saved: true, relPath, hash: 'h-new', mtime: 2 } });
const conflict = { structuredContent: { conflict: true, currentHash: 'h-other', relPath: 'main.tex' } };

// Answers the next in-page choice dialog with the button of that label; gives its message.
async function answerDialog(label) {
  for (let i = 0; i < 50; i += 1) {
    const b = [...document.querySelectorAll('.choice-dialog [data-choice]')].find((x) => x.textContent === label);
    if (b) {
      const message = document.querySelector('.choice-dialog .choice-message').textContent;
      b.click();
      return message;
    }
    await new Promise((r) => setTimeout(r, 5));
  }
  throw new Error(`no dialog with ${label}`);
}
const dialogOpen = () => !!document.querySelector('.choice-dialog');
const writes = () => toolCalls.filter((c) => c.name === 'write_tex_file').map((c) => c.args);

beforeEach(() => {
  answers = {};
  toolCalls.length = 0;
  loads.length = 0;
  areas.editor.discardUnsavedEditorTexts();
  Object.assign(state.editor, { dirty: false, relPath: 'main.tex', diskHash: 'h-disk', saving: false });
  editorShows('edited text');
  Object.assign(state, { path: '/w/a.pdf', workspaceFolder: { path: '/w', name: 'w', texFiles: [] }, workspaceMode: 'latex' });
});

test('restart with unsaved text asks first; Cancel keeps the text and does not restart', async () => {
  state.editor.dirty = true;
  const run = O.restartStandaloneApp();
  assert.equal(await answerDialog('Cancel'), 'main.tex has unsaved changes. Save them before restarting?');
  await run;
  assert.deepEqual(toolCalls, []);
  assert.equal(state.editor.dirty, true);
});

test('restart: Save writes the text against the disk text it began from, then restarts', async () => {
  state.editor.dirty = true;
  answers.write_tex_file = saved('main.tex');
  const run = O.restartStandaloneApp();
  await answerDialog('Save');
  await run;
  assert.deepEqual(toolCalls.map((c) => c.name), ['write_tex_file', 'restart_app']);
  assert.deepEqual(writes()[0], {
    path: '/w/a.pdf', relPath: 'main.tex', content: 'edited text', baseHash: 'h-disk', force: false, author: 'host',
  });
  assert.deepEqual(toolCalls[1].args, { currentPath: '/w/a.pdf', workspaceRoot: '/w' });
  assert.equal(document.getElementById('btnRestartApp').textContent, 'Restarting...');
});

test('restart: a refused save asks again and names the file; Discard then restarts without writing more', async () => {
  state.editor.dirty = true;
  answers.write_tex_file = conflict;
  const run = O.restartStandaloneApp();
  await answerDialog('Save');
  const again = await answerDialog('Discard');
  await run;
  assert.match(again, /^main\.tex could not be saved .*main\.tex has unsaved changes\. Save them before restarting\?$/);
  assert.deepEqual(toolCalls.map((c) => c.name), ['write_tex_file', 'restart_app']);
});

test('restart without unsaved text does not ask; a refused restart is shown', async () => {
  answers.restart_app = new Error('could not start the new instance');
  await O.restartStandaloneApp();
  assert.equal(dialogOpen(), false);
  const btn = document.getElementById('btnRestartApp');
  assert.equal(btn.disabled, false);
  assert.equal(btn.textContent, '\u27F3 Restart');
  assert.equal(document.getElementById('statusPill').textContent, 'could not start the new instance');
});

// The shell's window object as the page sees it, recording what the page tells it.
function fakeWindow(recovery = { reloadedAfterCrash: false, unsaved: [] }) {
  const told = { answers: [], reports: [] };
  let listener = null;
  return {
    told,
    request: () => listener && listener(),
    onCloseRequested: async (cb) => { listener = cb; },
    answerClose: async (a) => { told.answers.push(a); },
    setUnsaved: async (r) => { told.reports.push(JSON.parse(JSON.stringify(r))); },
    takeRecovery: async () => recovery,
  };
}

test('the close request of the window: each answer of the question, and none asked with nothing unsaved', async () => {
  const cases = [
    // [unsaved?, button, write answer, what the shell is told, written contents]
    [false, null, null, { close: true }, []],
    [true, 'Cancel', null, { close: false }, []],
    [true, 'Discard', null, { close: true }, []],
    [true, 'Save', saved('main.tex'), { close: true }, ['edited text']],
  ];
  for (const [unsaved, button, write, want, written] of cases) {
    const label = `${unsaved} ${button}`;
    toolCalls.length = 0;
    Object.assign(state.editor, { dirty: unsaved, diskHash: 'h-disk' });
    if (write) answers.write_tex_file = write;
    const win = fakeWindow();
    const run = O.answerCloseRequest(win);
    if (button) {
      const message = await answerDialog(button);
      assert.equal(message, 'main.tex has unsaved changes. Save them before closing the window?', label);
    }
    await run;
    assert.equal(dialogOpen(), false, label);
    assert.deepEqual(win.told.answers, [want], label);
    assert.deepEqual(writes().map((w) => w.content), written, label);
    if (button === 'Cancel') assert.equal(state.editor.dirty, true, 'Cancel keeps the text');
  }
});

test('a close request while the question is open asks nothing more and answers once', async () => {
  state.editor.dirty = true;
  const win = fakeWindow();
  const first = O.answerCloseRequest(win);
  await O.answerCloseRequest(win);
  assert.equal(document.querySelectorAll('.choice-dialog').length, 1);
  await answerDialog('Cancel');
  await first;
  assert.deepEqual(win.told.answers, [{ close: false }]);
});

// A text kept when a switch's save was refused is unsaved too: the question names it and
// Save writes it against the disk text it began from, not over a newer one.
test('the question covers drafts of other files, and a draft that cannot be saved keeps the window', async () => {
  await areas.editor.restoreUnsavedEditorTexts([{ pdf: '/w/a.pdf', relPath: 'intro.tex', text: 'draft', baseHash: 'h-intro' }]);
  state.editor.dirty = true;
  answers.write_tex_file = (args) => (args.relPath === 'intro.tex' ? conflict : saved('main.tex'));
  const win = fakeWindow();
  const run = O.answerCloseRequest(win);
  assert.equal(await answerDialog('Save'), 'main.tex, intro.tex has unsaved changes. Save them before closing the window?');
  const again = await answerDialog('Cancel');
  await run;
  assert.match(again, /^intro\.tex could not be saved .* intro\.tex has unsaved changes/);
  assert.deepEqual(writes().map((w) => [w.relPath, w.baseHash]), [['main.tex', 'h-disk'], ['intro.tex', 'h-intro']]);
  assert.deepEqual(win.told.answers, [{ close: false }]);
  assert.deepEqual(areas.editor.unsavedEditorTexts().map((x) => x.relPath), ['intro.tex']);
});

test('the shell is told the unsaved texts as they change, and only then', async (t) => {
  t.mock.timers.enable({ apis: ['setInterval'] });
  const win = fakeWindow();
  const timer = O.startUnsavedMirror(win);
  try {
    await Promise.resolve();
    t.mock.timers.tick(1000);
    await Promise.resolve();
    assert.deepEqual(win.told.reports, [{ files: [], lang: 'en' }]);
    state.editor.dirty = true;
    t.mock.timers.tick(1000);
    editorShows('edited text, more');
    t.mock.timers.tick(1000);
    t.mock.timers.tick(1000);
    await new Promise((r) => setImmediate(r));
    assert.deepEqual(win.told.reports.slice(1).map((r) => r.files.map((f) => f.text)), [['edited text'], ['edited text, more']]);
    assert.deepEqual(win.told.reports[2].files[0], {
      pdf: '/w/a.pdf', relPath: 'main.tex', text: 'edited text, more', baseHash: 'h-disk',
    });
  } finally {
    clearInterval(timer);
  }
});

test('after a crash the page takes back the kept texts as drafts and says it was reloaded', async (t) => {
  const kept = [
    { pdf: '/w/a.pdf', relPath: 'intro.tex', text: 'kept words', baseHash: 'h1' },
    { pdf: '/w/other.pdf', relPath: 'main.tex', text: 'other project', baseHash: '' },
    { pdf: '', relPath: 'x.tex', text: 'no project' },
  ];
  const win = fakeWindow({ reloadedAfterCrash: true, unsaved: kept });
  const g = { __SHELL_API__: { window: { getCurrentWindow: () => win } } };
  const question = O.initCloseQuestion(g);
  t.after(() => question.stop());
  await new Promise((r) => setTimeout(r, 20));
  assert.deepEqual(areas.editor.unsavedEditorTexts().map((x) => [x.pdf, x.relPath, x.text]),
    [['/w/a.pdf', 'intro.tex', 'kept words'], ['/w/other.pdf', 'main.tex', 'other project']]);
  // Said once the interface speaks its language.
  dispatch(EVENTS.languageChanged, { lang: 'en' });
  await new Promise((r) => setTimeout(r, 5));
  assert.equal(document.getElementById('statusPill').textContent,
    'The page stopped unexpectedly and was reloaded; its unsaved editor text was kept.');
  // The close request is the page's to answer from now on.
  await win.request();
  await new Promise((r) => setTimeout(r, 5));
  await answerDialog('Cancel');
  await new Promise((r) => setTimeout(r, 5));
  assert.deepEqual(win.told.answers, [{ close: false }]);
  // And its first report to the shell carries the texts back, not an empty list.
  assert.equal(win.told.reports[0].files.length, 2);
});

// Start-up opens the main file more than once at a time: a text taken back must survive
// the second load too, not just the first.
test('a text taken back stays through two loads of its file at once', async () => {
  Object.assign(state.editor, { relPath: null, cmView: null });
  await areas.editor.restoreUnsavedEditorTexts([{ pdf: '/w/a.pdf', relPath: 'main.tex', text: 'kept words', baseHash: 'h1' }]);
  answers.read_tex_file = async () => {
    await new Promise((r) => setTimeout(r, 10));
    return { structuredContent: { relPath: 'main.tex', content: 'disk words', hash: 'h-disk', mtime: 1 } };
  };
  await Promise.all([
    areas.editor.openTexFile('main.tex', { forceReload: true }), areas.editor.openTexFile('main.tex', { forceReload: true }),
  ]);
  assert.equal(state.editor.dirty, true, 'the editor holds the kept text, not the disk text');
  assert.deepEqual(areas.editor.unsavedEditorTexts().map((x) => x.relPath), ['main.tex']);
  // Saved, it is done with: the next load shows the disk text.
  editorShows('kept words');
  answers.write_tex_file = saved('main.tex');
  assert.deepEqual(await areas.editor.saveUnsavedEditorTexts(), []);
  state.editor.cmView = null;
  await areas.editor.openTexFile('main.tex', { forceReload: true });
  assert.equal(state.editor.dirty, false);
  assert.deepEqual(areas.editor.unsavedEditorTexts(), []);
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
  assert.equal(document.getElementById('statusPill').textContent, 'Closed folder: w');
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
  // The reader takes the picked document and announces it.
  const opened = [];
  on(EVENTS.documentClosing, ({ path }) => opened.push(path));
  for (const [name, answer, opts, folder, loaded, status] of cases) {
    state.workspaceFolder = { path: '/w', name: 'w', texFiles: [] };
    state.pdfs = [{ path: '/w/a.pdf' }];
    opened.length = 0;
    toolCalls.length = 0;
    answers.pick_local_file = answer;
    await O.openLocalFileWithPicker(opts);
    assert.equal(state.workspaceFolder ? state.workspaceFolder.name : null, folder, name);
    assert.deepEqual(opened, loaded ? [loaded] : [], name);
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

// With the Chinese interface every text these functions show is the Chinese one.
test('the texts of restart, open and close follow the interface language', async () => {
  const pill = () => document.getElementById('statusPill').textContent;
  const folder = (extra) => ({ structuredContent: { cancelled: false, folderPath: '/t', folderName: 't', pdfs: [], path: null, ...extra } });
  const cases = [
    ['restart refused', async () => {
      answers.restart_app = new Error('');
      await O.restartStandaloneApp();
      return document.getElementById('btnRestartApp').textContent;
    }, '\u27F3 重启'],
    ['restart while AI runs', async () => {
      areas.chat.getRunningAiThreadIds = () => ['t1'];
      try {
        const run = O.restartStandaloneApp();
        const labels = await (async () => {
          for (;;) {
            const bs = [...document.querySelectorAll('.choice-dialog [data-choice]')];
            if (bs.length) return bs.map((b) => b.textContent);
            await new Promise((r) => setTimeout(r, 5));
          }
        })();
        const message = await answerDialog('取消');
        await run;
        return [message, ...labels].join(' | ');
      } finally {
        delete areas.chat.getRunningAiThreadIds;
      }
    }, '一个或多个对话中的 AI 正在运行。仍要重启吗？ | 重启 | 取消'],
    ['file refused', async () => {
      answers.pick_local_file = new Error('down');
      await O.openLocalFileWithPicker();
      return pill();
    }, '无法打开文件'],
    ['folder refused', async () => {
      answers.open_local_folder = new Error('down');
      await O.openLocalFolderWithPicker('/t');
      return pill();
    }, '无法打开文件夹'],
    ['folder with a PDF', async () => {
      answers.open_local_folder = folder({ path: '/t/a.pdf' });
      await O.openLocalFolderWithPicker('/t');
      return pill();
    }, '已打开文件夹：t'],
    ['folder of sources', async () => {
      answers.open_local_folder = folder({ workspaceTexFiles: [{ relPath: 'main.tex' }] });
      await O.openLocalFolderWithPicker('/t');
      return pill();
    }, '已打开文件夹 t（1 个源文件，0 个 PDF）'],
    ['empty folder', async () => {
      answers.open_local_folder = folder({});
      await O.openLocalFolderWithPicker('/t');
      return pill();
    }, '已打开空文件夹：t'],
    ['empty folder without a name', async () => {
      answers.open_local_folder = folder({ folderName: '' });
      await O.openLocalFolderWithPicker('/t');
      return document.getElementById('docTitle').textContent;
    }, '文件夹'],
    ['close a folder without a name', async () => {
      state.workspaceFolder = { path: '/w', name: '', texFiles: [] };
      await O.closeLocalWorkspaceFolder();
      return pill();
    }, '已关闭当前文件夹'],
    ['a source without a PDF', async () => {
      const { heading, lines } = O.notBuiltTexts({ compile: {} });
      return [heading, ...lines].join(' | ');
    }, '尚无 PDF | 源文件 未能编译，因此没有生成 PDF。日志抽屉中有原因。 | 修改源文件后按 \u25B6 编译 (Ctrl+S)。'],
  ];
  state.uiLang = 'zh';
  try {
    for (const [name, run, expected] of cases) {
      answers = {};
      state.editor.dirty = false;
      assert.equal(await run(), expected, name);
    }
  } finally {
    state.uiLang = 'en';
  }
});

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { installDom, webModule } from './frame_dom.mjs';

installDom(`<!doctype html><html><body>
<section id="editorPane"><div class="cm-editor"><div id="cmContent" contenteditable="true"></div></div></section>
<section id="pdfPane"></section>
<div id="annContextMenu" class="hidden"></div>
<div id="proposalsModal"></div><div id="appSettingsModal" class="modal-backdrop"></div><div id="aiSettingsModal"></div>
<div id="composerCard"></div><div id="previewCard"></div><div id="selPill"></div>
</body></html>`);
const S = await import(webModule('workspace/shortcuts.js'));
const { areas } = await import(webModule('frame/areas.js'));
const { state } = await import(webModule('frame/state.js'));

const ctx = (over = {}) => ({ typing: false, inEditor: false, pdfVisible: true, codeVisible: true, ...over });
const key = (k, mods = {}) => ({ key: k, ctrlKey: false, metaKey: false, altKey: false, shiftKey: false, ...mods });

test('which key does what', () => {
  const cases = [
    ['Ctrl+F in the editor', key('f', { ctrlKey: true }), ctx({ inEditor: true }), 'texFind', true],
    ['Ctrl+F elsewhere', key('F', { ctrlKey: true, shiftKey: true }), ctx(), 'pdfFind', true],
    ['Ctrl+F with code only', key('f', { ctrlKey: true }), ctx({ pdfVisible: false }), 'texFind', true],
    ['Ctrl+F with only the AI pane', key('f', { ctrlKey: true }), ctx({ pdfVisible: false, codeVisible: false }), null, false],
    ['Ctrl+Alt+F is not find', key('f', { ctrlKey: true, altKey: true }), ctx(), null, false],
    ['Cmd+H replaces', key('h', { metaKey: true }), ctx(), 'texReplace', true],
    // Ctrl+Shift+H belongs to the auto-hiding bars alone: it must not open the editor's replace panel too.
    ['Ctrl+Shift+H leaves the editor alone', key('H', { ctrlKey: true, shiftKey: true }), ctx(), null, false],
    ['Ctrl+H without code', key('h', { ctrlKey: true }), ctx({ codeVisible: false }), null, false],
    ['Ctrl+G focuses the page field', key('g', { ctrlKey: true }), ctx(), 'gotoPage', true],
    ['Ctrl+G in the editor is the editor\'s', key('g', { ctrlKey: true }), ctx({ inEditor: true }), null, false],
    ['Ctrl+O while typing', key('o', { ctrlKey: true }), ctx({ typing: true }), 'openFile', true],
    ['Ctrl+Shift+O', key('O', { ctrlKey: true, shiftKey: true }), ctx(), 'openFolder', true],
    ['Ctrl+\\', key('\\', { ctrlKey: true }), ctx(), 'toggleCode', true],
    ['Alt+Left', key('ArrowLeft', { altKey: true }), ctx(), 'jumpBack', true],
    ['Alt+Right', key('ArrowRight', { altKey: true }), ctx(), 'jumpForward', true],
    ['Escape keeps its default', key('Escape'), ctx({ typing: true }), 'escape', false],
    ['C toggles box annotation', key('C', { shiftKey: true }), ctx(), 'toggleAnnotate', true],
    ['C while typing types', key('c'), ctx({ typing: true }), null, false],
    ['Ctrl+C is never taken', key('c', { ctrlKey: true }), ctx(), null, false],
    ['Alt+C is not taken', key('c', { altKey: true }), ctx(), null, false],
  ];
  for (const [name, e, c, action, prevent] of cases) {
    assert.deepEqual(S.shortcutAction(e, c), { action, prevent }, name);
  }
});

test('typing and editor focus are read from the document', () => {
  document.getElementById('cmContent').focus();
  const c = S.keyContext();
  assert.equal(c.typing, true);
  assert.equal(c.inEditor, true);
  state.layout = null;
  assert.equal(c.pdfVisible, true, 'no layout counts as shown');
  assert.equal(c.codeVisible, false);
  document.getElementById('pdfPane').hidden = true;
  assert.equal(S.keyContext().pdfVisible, false);
  document.getElementById('pdfPane').hidden = false;
});

test('Escape closes one thing at a time, the context menu first', async () => {
  // The areas add their own steps when they load; an area still to come adds its dialog at
  // the order its contract names.
  await import(webModule('reader/index.js'));
  await import(webModule('editor/index.js'));
  await import(webModule('comments/index.js'));
  const { addDialogEscapeStep } = await import(webModule('frame/escape_chain.js'));
  const { AREA_CONTRACTS } = await import(webModule('frame/area_contracts.js'));
  addDialogEscapeStep('aiSettingsModal', AREA_CONTRACTS.ai.escape.aiSettingsModal);
  const $ = (id) => document.getElementById(id);
  const shown = (id) => $(id).classList.contains('visible');
  $('annContextMenu').classList.remove('hidden');
  $('previewCard').classList.add('visible');
  $('selPill').classList.add('visible');
  state.pdfFind.open = true;
  for (const id of ['proposalsModal', 'appSettingsModal', 'aiSettingsModal', 'composerCard']) $(id).classList.add('visible');
  const order = [S.runEscapeSequence()];
  assert.deepEqual([shown('previewCard'), shown('selPill')], [true, true], 'the menu alone on the first press');
  for (let i = 0; i < 6; i += 1) order.push(S.runEscapeSequence());
  assert.deepEqual(order, ['annContextMenu', 'pdfFind', 'proposalsModal', 'appSettingsModal', 'aiSettingsModal', 'composerCard', null]);
  assert.deepEqual([shown('previewCard'), shown('selPill')], [false, false], 'the next press also hides the preview and the pill');
  assert.equal(state.pdfFind.open, false);
  assert.ok($('annContextMenu').classList.contains('hidden'));
  for (const id of ['proposalsModal', 'appSettingsModal', 'aiSettingsModal', 'composerCard']) assert.equal(shown(id), false, id);
});

test('mouse side buttons jump back and forward; others are left alone', () => {
  const jumps = [];
  areas.reader.jumpBack = () => jumps.push('back');
  areas.reader.jumpForward = () => jumps.push('forward');
  for (const button of [0, 1, 2, 3, 4]) {
    let prevented = false;
    S.handleMouseUp({ button, preventDefault: () => { prevented = true; } });
    assert.equal(prevented, button >= 3, `button ${button}`);
  }
  assert.deepEqual(jumps, ['back', 'forward']);
});

import { test, beforeEach } from 'node:test';
import assert from 'node:assert/strict';
import { installDom, installFakeShell, webModule } from './frame_dom.mjs';

const MARKUP = `<!doctype html><html><body>
<div id="statusPill"></div>
<aside id="sidebar" class="sidebar"></aside>
<select id="workspaceModeSelect"><option value="read"></option><option value="latex"></option><option value="ai_auto"></option><option value="ai_suggest"></option></select>
<div id="viewModeGroup">
  <button id="btnPaneAi" class="seg-btn" data-pane-btn="ai"></button>
  <button id="btnPaneCode" class="seg-btn" data-pane-btn="code"></button>
  <button id="btnPanePdf" class="seg-btn active" data-pane-btn="pdf"></button>
</div>
<div id="topBarPdfSlot"><div id="pdfControlsCluster"></div></div><div id="topBarPdfSep"></div>
<button id="tabSetAi" class="collab-tab active"></button><button id="tabSetWorkspace" class="collab-tab"></button>
<div id="panelSetWorkspace" hidden></div><div id="panelSetAi"></div>
<div id="aiSettingsModal" class="visible"></div>
<div id="workspacePanes">
  <section id="aiChatPane" hidden><div id="aiChatModeBar"><span id="aiChatModeText"></span></div><button id="btnHidePaneAi"></button></section>
  <section id="editorPane" hidden><button id="btnHidePaneCode"></button></section>
  <div id="paneResizer1"></div><div id="paneResizer2"></div>
  <section id="pdfPane"><div id="pdfUnifiedBar"><div id="pdfPaneToolbar"></div><button id="btnHidePanePdf"></button></div></section>
</div>
</body></html>`;

installDom(MARKUP);
const toolCalls = [];
installFakeShell({ dispatch_tool: ({ name, arguments: args }) => { toolCalls.push({ name, args }); return { structuredContent: {} }; } });
const L = await import(webModule('workspace/layout.js'));
const { state } = await import(webModule('frame/state.js'));
const { areas } = await import(webModule('frame/areas.js'));
const annotate = [];
areas.comments.setAnnotateMode = (on, opts) => annotate.push([on, opts.silent]);

const $ = (id) => document.getElementById(id);
const flush = () => new Promise((r) => setTimeout(r, 0));
const shown = () => ['aiChatPane', 'editorPane', 'pdfPane'].filter((id) => !$(id).hidden);

beforeEach(() => {
  localStorage.clear();
  toolCalls.length = 0;
  annotate.length = 0;
  state.layout = null;
  state.workspaceMode = 'ai_auto';
  $('sidebar').classList.remove('collapsed');
});

test('first start in an AI mode: all panes, nothing stored, and the apply mode left alone', async () => {
  await L.restoreWorkspaceAtStart(false);
  await flush();
  assert.deepEqual(shown(), ['aiChatPane', 'editorPane', 'pdfPane']);
  assert.deepEqual([$('aiChatPane').style.order, $('paneResizer1').style.order, $('editorPane').style.order, $('paneResizer2').style.order, $('pdfPane').style.order], ['0', '1', '2', '3', '4']);
  assert.deepEqual([$('paneResizer1').dataset.leftPane, $('paneResizer1').dataset.rightPane], ['ai', 'code']);
  assert.equal(localStorage.length, 0);
  assert.deepEqual(toolCalls, [], 'no save_ai_settings before the user changes the mode');
  assert.deepEqual(annotate, [[true, true]]);
});

test('a stored read layout shows only the PDF, annotation off, AI settings untouched', async () => {
  localStorage.setItem('twv_workspace_layout_v1_desktop', '{"order":["pdf","ai","code"],"visible":{"ai":true,"code":true,"pdf":true}}');
  localStorage.setItem('twv_workspace_mode_v1_desktop', 'read');
  await L.restoreWorkspaceAtStart(true);
  await flush();
  assert.deepEqual(shown(), ['pdfPane']);
  assert.equal($('pdfPane').style.flex, '1 1 auto');
  assert.ok(!$('paneResizer1').classList.contains('visible'));
  assert.equal($('viewModeGroup').style.display, 'none');
  assert.equal($('pdfControlsCluster').parentNode.id, 'topBarPdfSlot');
  assert.deepEqual(annotate, [[false, true]]);
  assert.deepEqual(toolCalls, []);
});

test('a mode the user picks is stored, announced and sends its apply mode', async () => {
  const cases = [['ai_suggest', 'propose', 'Mode: AI Suggest → Human Edit'], ['latex', null, 'Mode: LaTeX Edit'], ['ai_auto', 'direct', 'Mode: Annotate → AI Edit']];
  for (const [mode, applyMode, status] of cases) {
    toolCalls.length = 0;
    await L.applyWorkspaceMode(mode);
    await flush();
    assert.equal(localStorage.getItem('twv_workspace_mode_v1_desktop'), mode);
    assert.equal($('statusPill').textContent, status);
    assert.deepEqual(toolCalls, applyMode ? [{ name: 'save_ai_settings', args: { applyMode } }] : []);
  }
  await L.applyWorkspaceMode('latex');
  assert.ok($('btnPaneAi').hidden);
  assert.ok(!$('tabSetAi').classList.contains('active') && $('tabSetWorkspace').classList.contains('active'), 'the AI tab gives way');
  assert.ok(!$('aiSettingsModal').classList.contains('visible'));
  assert.equal($('pdfControlsCluster').parentNode.id, 'pdfPaneToolbar');
  await L.toggleWorkspacePane('ai');
  assert.deepEqual(shown(), ['editorPane', 'pdfPane'], 'no AI pane outside the AI modes');
});

test('read collapses the sidebar; showing code there moves to latex without a mode switch', async () => {
  await L.applyWorkspaceMode('read', { silent: true });
  assert.ok($('sidebar').classList.contains('collapsed'));
  toolCalls.length = 0;
  $('statusPill').textContent = '';
  await L.toggleWorkspacePane('code', true);
  assert.equal(state.workspaceMode, 'latex');
  assert.equal(localStorage.getItem('twv_workspace_mode_v1_desktop'), 'latex');
  assert.deepEqual(shown(), ['editorPane', 'pdfPane']);
  assert.equal($('statusPill').textContent, '');
  assert.deepEqual(toolCalls, []);
  assert.ok($('sidebar').classList.contains('collapsed'), 'leaving read does not reopen the sidebar');
});

test('the last visible pane cannot be hidden', async () => {
  await L.applyWorkspaceMode('latex', { silent: true });
  await L.toggleWorkspacePane('code', false);
  const before = JSON.stringify(state.layout);
  await L.toggleWorkspacePane('pdf', false);
  assert.equal($('statusPill').textContent, 'At least one pane must remain open');
  assert.equal(JSON.stringify(state.layout), before);
  assert.deepEqual(shown(), ['pdfPane']);
});

test('view modes and the pane buttons follow the layout order', async () => {
  await L.applyWorkspaceMode('ai_auto', { silent: true });
  await L.setViewMode('code');
  assert.equal(state.viewMode, 'code');
  assert.deepEqual(shown(), ['aiChatPane', 'editorPane']);
  await L.setViewMode('split');
  assert.equal(state.viewMode, 'split');
  state.layout.order = ['pdf', 'ai', 'code'];
  await L.applyWorkspaceLayout();
  assert.deepEqual([...$('viewModeGroup').children].map((b) => b.dataset.paneBtn), ['pdf', 'ai', 'code']);
  assert.equal(JSON.parse(localStorage.getItem('twv_workspace_layout_v1_desktop')).order.join(), 'pdf,ai,code');
});

test('a settings button of an area missing from the build reports the back end\'s answer', async () => {
  const S = await import(webModule('workspace/settings_dialog.js'));
  const { installFakeShell: reinstall } = await import('./frame_dom.mjs');
  reinstall({ dispatch_tool: ({ name }) => ({ isError: true, structuredContent: { error: `Unknown or disallowed tool: ${name}` } }) });
  await S.openAreaOrReport('ai', 'openAiSettingsModal', '', 'get_ai_settings');
  assert.equal($('statusPill').textContent, 'Unknown or disallowed tool: get_ai_settings');
  const opened = [];
  areas.ai.openAiSettingsModal = (banner) => opened.push(banner);
  await S.openAreaOrReport('ai', 'openAiSettingsModal', '', 'get_ai_settings');
  assert.deepEqual(opened, ['']);
});

// The writing-styles manager: the dialog's list, editor, saves, versions, import, export,
// opening in the source editor, deletion and the sync bar. Every list it shows comes from
// the back end's list payload; every text from the back end or a file enters as text.
import { tr } from '../frame/ui_lang.js';
import './texts.js';
import { els, state, showStatus, setShown, isShown } from '../frame/state.js';
import { callTool } from '../frame/app.js';
import { callArea } from '../frame/areas.js';
import { toggleWorkspacePane } from '../frame/workspace_requests.js';
import {
  styleHeaderView, externalSyncView, offeredLocalSkills, toggledActiveIds, profileFileName,
  profileSubLine, suggestNextStyleVersionName, buildStyleSave, savedMessage, undoButtonView,
  NEW_DRAFT_BADGE, unsavedStyleChanges,
} from './rules.js';
import { askChoice } from '../frame/choice_dialog.js';

export const styleMgrState = {
  profiles: [],
  activeIds: [],
  localSkills: [],
  selectedId: '',
  isNewDraft: false,
  dirty: false,
  // The text and title as last loaded or saved ('' for a new draft).
  savedText: '',
  savedName: '',
  aiModifiedExisting: false,
  assisting: false,
  assistMode: '',
  prePolishBackup: '',
  undoStack: [],
  qaHistory: [],
  pollTimer: null,
};

const S = styleMgrState;
const sc = (r) => (r && r.structuredContent) || null;
const errorOf = (a) => (a && typeof a.error === 'string' && a.error ? a.error : '');
const editorText = () => (els.styleEditTextarea ? els.styleEditTextarea.value : '');
const setEditorText = (text) => { if (els.styleEditTextarea) els.styleEditTextarea.value = text; };
const titleText = () => (els.styleEditNameInput ? els.styleEditNameInput.value : '');

// The editor shows a style as saved (or an empty new draft): what "unsaved" is measured against.
function showSavedText(text) {
  setEditorText(text);
  S.savedText = text;
  S.savedName = titleText();
}

function hasUnsavedChanges() {
  return unsavedStyleChanges({
    text: editorText(), savedText: S.savedText, name: titleText(), savedName: S.savedName, isNewDraft: S.isNewDraft,
  });
}

// The page's own dialog, never the browser's: true when the user goes on.
async function confirmInPage(message, goLabel, { danger = true } = {}) {
  const answer = await askChoice({
    title: tr('Unsaved changes'),
    message: tr(message),
    choices: [
      { value: 'go', label: tr(goLabel), danger },
      { value: 'cancel', label: tr('Keep editing'), primary: true },
    ],
  });
  return answer === 'go';
}

async function tool(name, args) {
  return sc(await callTool(name, args));
}

export function isStyleModalOpen() {
  return !!els.aiStyleModal && els.aiStyleModal.classList.contains('visible');
}

// ---- header button ----

export function updateStyleHeaderButtons() {
  const btn = els.btnAiHeadStyle;
  if (!btn) return;
  const view = styleHeaderView(S.profiles, S.activeIds);
  btn.textContent = view.text;
  btn.title = view.title;
  btn.classList.toggle('style-active', view.active);
}

export async function refreshStyleButtonsBadge() {
  try {
    const a = await tool('list_writing_styles', {});
    if (!a) return;
    S.profiles = Array.isArray(a.profiles) ? a.profiles : [];
    S.activeIds = Array.isArray(a.activeIds) ? a.activeIds : [];
    S.localSkills = Array.isArray(a.localSkills) ? a.localSkills : [];
    updateStyleHeaderButtons();
  } catch (_) { /* the badge stays as it was */ }
}

// ---- list payload ----

export function applyStylesListPayload(a) {
  if (!a) return;
  if (Array.isArray(a.profiles)) S.profiles = a.profiles;
  if (Array.isArray(a.activeIds)) S.activeIds = a.activeIds;
  if (Array.isArray(a.localSkills)) S.localSkills = a.localSkills;
  updateStyleHeaderButtons();
  renderStyleLocalSkills();
  renderStyleProfilesList();
  renderStyleExternalSyncUI(a);
}

export function renderStyleExternalSyncUI(a) {
  const view = externalSyncView(a);
  if (els.chkStyleSyncExternal) els.chkStyleSyncExternal.checked = view.on;
  const line = els.styleSyncStatusText;
  if (!line) return;
  line.textContent = view.text;
  line.title = view.title;
  line.classList.toggle('muted', view.tone === 'muted');
}

export function renderStyleLocalSkills() {
  const box = els.styleLocalSkillsBox;
  const list = els.styleLocalSkillsList;
  if (!box || !list) return;
  const offered = offeredLocalSkills(S.localSkills, S.profiles);
  list.replaceChildren();
  if (offered.length === 0) {
    setShown(box, false);
    return;
  }
  const doc = globalThis.document;
  for (const skill of offered) {
    const pill = doc.createElement('button');
    pill.type = 'button';
    pill.className = 'style-skill-pill';
    pill.textContent = tr('+ 导入 {id}', { id: skill.id });
    pill.title = `${skill.name}\n${skill.path}`;
    pill.addEventListener('click', () => importLocalSkill(pill, skill));
    list.appendChild(pill);
  }
  setShown(box, true);
}

async function importLocalSkill(pill, skill) {
  pill.disabled = true;
  try {
    const a = await tool('import_writing_style_dialog', { skillPath: skill.path });
    if (!a || a.cancelled) return;
    if (errorOf(a)) { showStatus(a.error, 2600); return; }
    await adoptImport(a);
    showStatus(tr('已导入并启用风格：{id} ✓', { id: skill.id }), 2200);
  } catch (_) {
    showStatus('导入本机规范失败', 2200);
  } finally {
    pill.disabled = false;
  }
}

async function adoptImport(a) {
  applyStylesListPayload(a);
  const id = a.profile && a.profile.id;
  if (id) await selectStyleProfile(id, typeof a.content === 'string' ? a.content : undefined);
}

function emptyListNote(doc) {
  const note = doc.createElement('div');
  note.className = 'style-empty-note';
  const how = doc.createElement('span');
  how.innerHTML = tr('直接在右侧填写你的写作偏好，点击 <b>💬 AI 提问澄清</b> 或 <b>✨ AI 润色成规范</b> 后保存，或点击上方 <b>📥 导入 .md</b>。');
  note.append(tr('暂无已保存的风格档案。'), doc.createElement('br'), doc.createElement('br'), how);
  return note;
}

export function renderStyleProfilesList() {
  const list = els.styleProfilesList;
  if (!list) return;
  const doc = globalThis.document;
  list.replaceChildren();
  if (S.profiles.length === 0) {
    list.appendChild(emptyListNote(doc));
    return;
  }
  for (const p of S.profiles) {
    if (!p || typeof p.id !== 'string') continue;
    const row = doc.createElement('div');
    row.className = 'style-profile-item';
    row.dataset.id = p.id;
    if (!S.isNewDraft && p.id === S.selectedId) row.classList.add('selected');
    const box = doc.createElement('input');
    box.type = 'checkbox';
    box.checked = S.activeIds.includes(p.id);
    box.title = tr('勾选后，所有 AI 对话与自动改稿都会遵循该 .md 风格规范');
    box.addEventListener('click', (e) => e.stopPropagation());
    box.addEventListener('change', () => setStyleActive(p.id, box.checked));
    const meta = doc.createElement('div');
    meta.className = 'style-profile-meta';
    const title = doc.createElement('div');
    title.className = 'style-profile-title';
    title.textContent = p.name || p.id;
    const sub = doc.createElement('div');
    sub.className = 'style-profile-sub';
    sub.textContent = profileSubLine(p);
    meta.append(title, sub);
    row.append(box, meta);
    row.addEventListener('click', () => selectStyleProfile(p.id));
    list.appendChild(row);
  }
}

async function setStyleActive(id, checked) {
  try {
    applyStylesListPayload(await tool('set_active_writing_styles', { activeIds: toggledActiveIds(S.activeIds, id, checked) }));
  } catch (_) { /* the next list answer redraws the box */ }
}

// ---- the editor ----

export function hideStyleClarifyPanel(forgetAnswers) {
  setShown(els.styleClarifyBox, false);
  if (els.styleClarifyList) els.styleClarifyList.replaceChildren();
  if (forgetAnswers) S.qaHistory = [];
}

export function updateStyleUndoBtn() {
  const btn = els.btnStyleUndoAi;
  if (!btn) return;
  const view = undoButtonView(S.undoStack.length, S.assisting);
  setShown(btn, view.shown);
  if (view.shown) btn.textContent = view.text;
}

export function hideStyleSaveVersionBox() {
  setShown(els.styleSaveVersionBox, false);
}

function setPathBadge(text, absPath) {
  const badge = els.styleEditPathLabel;
  if (!badge) return;
  badge.textContent = text;
  badge.dataset.absPath = absPath || '';
}

function resetEditorFlags() {
  S.dirty = false;
  S.aiModifiedExisting = false;
  S.undoStack = [];
  updateStyleUndoBtn();
}

export async function selectStyleProfile(id, preloaded) {
  if (!id) return;
  S.selectedId = id;
  S.isNewDraft = false;
  resetEditorFlags();
  hideStyleClarifyPanel(true);
  hideStyleSaveVersionBox();
  renderStyleProfilesList();
  const p = S.profiles.find((x) => x && x.id === id) || { id };
  if (els.styleEditNameInput) els.styleEditNameInput.value = p.name || id;
  setPathBadge(profileFileName(p), p.absPath);
  if (typeof preloaded === 'string') {
    showSavedText(preloaded);
    return;
  }
  try {
    const a = await tool('read_writing_style', { id });
    // A later selection wins over this slower read.
    if (a && typeof a.content === 'string' && S.selectedId === id && !S.isNewDraft) showSavedText(a.content);
  } catch (_) { /* the editor keeps its text */ }
}

export async function startBlankStyleDraft({ skipConfirm = false } = {}) {
  if (!skipConfirm && hasUnsavedChanges() && editorText().trim()
      && !(await confirmInPage('当前编辑框有未保存的内容，确定新建空白风格草稿吗？', 'New draft'))) return false;
  S.isNewDraft = true;
  S.selectedId = '';
  resetEditorFlags();
  hideStyleClarifyPanel(true);
  hideStyleSaveVersionBox();
  setStatusLine('');
  renderStyleProfilesList();
  if (els.styleEditNameInput) {
    els.styleEditNameInput.value = '';
    els.styleEditNameInput.focus();
  }
  setPathBadge(tr(NEW_DRAFT_BADGE), '');
  showSavedText('');
  return true;
}

function setStatusLine(text) {
  const line = els.styleAiStatus;
  if (!line) return;
  line.textContent = text;
  setShown(line, !!text);
}

// ---- open and close ----

export async function openAiStyleModal() {
  const modal = els.aiStyleModal;
  if (!modal) return;
  modal.classList.add('visible');
  let a;
  try {
    a = await tool('list_writing_styles', {});
  } catch (_) {
    showStatus('加载写作风格列表失败', 2200);
    return;
  }
  applyStylesListPayload(a);
  if (S.selectedId && S.profiles.some((p) => p && p.id === S.selectedId)) {
    // A running polish owns the editor's text until it ends.
    if (!S.dirty && !S.assisting) await selectStyleProfile(S.selectedId);
  } else if (!S.isNewDraft && S.profiles.length > 0) {
    await selectStyleProfile(S.profiles[0].id);
  } else if (S.profiles.length === 0 && !editorText().trim()) {
    startBlankStyleDraft({ skipConfirm: true });
  }
}

export function closeStyleModal() {
  if (els.aiStyleModal) els.aiStyleModal.classList.remove('visible');
}

// Asks only when the editor's text (or a saved style's title) differs from what is saved.
export async function tryCloseStyleModal() {
  if (hasUnsavedChanges() && editorText().trim()
      && !(await confirmInPage('当前风格内容尚未保存（需点击右下角「💾 保存 .md」生效），确定直接关闭吗？', 'Close without saving'))) return;
  closeStyleModal();
}

// ---- saving ----

const saveButtons = () => [els.btnStyleSave, els.btnStyleVerOverwrite, els.btnStyleVerKeepOld];

function isExistingStyle() {
  return !S.isNewDraft && !!S.selectedId;
}

export async function performStyleSave({ mode = 'auto', silent = false } = {}) {
  const existing = isExistingStyle();
  const plan = buildStyleSave({
    mode,
    existing,
    selectedId: S.selectedId,
    profiles: S.profiles,
    titleInput: els.styleEditNameInput ? els.styleEditNameInput.value : '',
    editorText: editorText(),
    versionInput: els.styleNewVerNameInput ? els.styleNewVerNameInput.value : '',
    switchActive: !!(els.styleSwitchActiveCheck && els.styleSwitchActiveCheck.checked),
  });
  if (plan.empty) {
    if (!silent) showStatus('请先填写写作风格内容后再保存', 2200);
    return null;
  }
  if (mode === 'auto' && !silent && existing && S.aiModifiedExisting) {
    openStyleSaveVersionChoice();
    return null;
  }
  for (const b of saveButtons()) if (b) b.disabled = true;
  try {
    const a = await tool('save_writing_style', plan.args);
    if (errorOf(a)) {
      if (!silent) showStatus(a.error, 2600);
      return null;
    }
    hideStyleSaveVersionBox();
    applyStylesListPayload(a);
    const profile = a && a.profile && typeof a.profile === 'object' ? a.profile : null;
    if (profile && profile.id) {
      S.selectedId = profile.id;
      S.isNewDraft = false;
      resetEditorFlags();
      renderStyleProfilesList();
      if (els.styleEditNameInput) els.styleEditNameInput.value = profile.name || profile.id;
      setPathBadge(profileFileName(profile), profile.absPath);
      if (typeof a.content === 'string') showSavedText(a.content);
      else showSavedText(editorText());
    }
    if (!silent) {
      const [text, ms] = savedMessage({ newVersion: plan.newVersion, mode, name: (profile && profile.name) || plan.name });
      showStatus(text, ms);
    }
    return profile;
  } catch (_) {
    if (!silent) showStatus('保存风格档案失败', 2200);
    return null;
  } finally {
    for (const b of saveButtons()) if (b) b.disabled = false;
  }
}

export function saveCurrentStyleInModal({ silent = false } = {}) {
  return performStyleSave({ mode: 'auto', silent });
}

export function openStyleSaveVersionChoice() {
  const p = S.profiles.find((x) => x && x.id === S.selectedId);
  const oldName = String((p && p.name) || S.selectedId || tr('原版本')).trim();
  if (els.styleSaveVersionPrompt) {
    els.styleSaveVersionPrompt.textContent = tr('当前是在已有版本「{name}」基础上经 AI 修改，请选择保留老版本还是覆盖老版本：', { name: oldName });
  }
  const title = els.styleEditNameInput ? els.styleEditNameInput.value.trim() : '';
  const input = els.styleNewVerNameInput;
  if (input) input.value = title && title !== oldName ? title : suggestNextStyleVersionName(oldName, S.profiles);
  if (els.styleSwitchActiveCheck) els.styleSwitchActiveCheck.checked = S.activeIds.includes(S.selectedId);
  setShown(els.styleSaveVersionBox, true);
  if (input) {
    input.focus();
    input.select();
  }
}

// ---- import, export, open in code, delete, sync ----

export async function importStyleFromDialog() {
  const btn = els.btnStyleImport;
  if (btn) btn.disabled = true;
  try {
    const a = await tool('import_writing_style_dialog', {});
    if (!a || a.cancelled) return;
    if (errorOf(a)) { showStatus(a.error, 2600); return; }
    await adoptImport(a);
    showStatus('已导入并启用 Markdown 风格档案 ✓', 2200);
  } catch (_) {
    showStatus('导入 .md 失败', 2200);
  } finally {
    if (btn) btn.disabled = false;
  }
}

export async function exportCurrentStyle() {
  const content = editorText().trim();
  if (!content) { showStatus('当前没有可导出的 Markdown 内容', 2000); return; }
  const name = (els.styleEditNameInput ? els.styleEditNameInput.value.trim() : '') || S.selectedId || 'writing-style';
  try {
    const a = await tool('export_writing_style_dialog', { id: S.selectedId || '', name, content });
    if (!a || a.cancelled) return;
    if (errorOf(a)) { showStatus(a.error, 2600); return; }
    if (a.exported) showStatus(tr('已导出至 {path} ✓', { path: a.savedPath }), 2800);
  } catch (_) {
    showStatus('导出 .md 失败', 2200);
  }
}

export async function openStyleInCodeEditor() {
  if (isExistingStyle() && S.aiModifiedExisting) {
    openStyleSaveVersionChoice();
    showStatus('请先选择「保留老版本」或「覆盖老版本」完成保存后，再在代码栏打开', 2600);
    return;
  }
  const saved = await saveCurrentStyleInModal({ silent: true });
  const id = (saved && saved.id) || S.selectedId;
  if (!id) { showStatus('请先选择或保存一个风格档案', 2000); return; }
  const where = state.path || (state.workspaceFolder && state.workspaceFolder.path) || '';
  try {
    const a = await tool('sync_style_to_project_editor', { id, path: where });
    if (errorOf(a)) { showStatus(a.error, 2800); return; }
    if (!a || !a.relPath) return;
    closeStyleModal();
    await toggleWorkspacePane('code', true);
    await callArea('editor', 'refreshWorkspaceAndTex', { preserveOpenFile: true });
    await callArea('editor', 'openTexFile', a.relPath, { forceReload: true });
    showStatus(tr('已在代码栏打开 {path}（保存时自动同步风格库）', { path: a.relPath }), 2800);
  } catch (_) {
    showStatus('无法在代码栏打开该风格文件', 2400);
  }
}

function showFirstOrEmpty() {
  if (S.profiles.length > 0) return selectStyleProfile(S.profiles[0].id);
  if (els.styleEditNameInput) els.styleEditNameInput.value = '';
  setPathBadge('', '');
  showSavedText('');
  renderStyleProfilesList();
  return undefined;
}

export async function deleteSelectedStyle() {
  if (S.isNewDraft || !S.selectedId) {
    S.isNewDraft = false;
    await showFirstOrEmpty();
    return;
  }
  const p = S.profiles.find((x) => x && x.id === S.selectedId);
  const sure = await askChoice({
    title: tr('Delete'),
    message: tr('确定删除写作风格档案「{name}」(.md) 吗？', { name: (p && p.name) || S.selectedId }),
    choices: [{ value: 'delete', label: tr('Delete'), danger: true }, { value: 'cancel', label: tr('Cancel'), primary: true }],
  });
  if (sure !== 'delete') return;
  try {
    const a = await tool('delete_writing_style', { id: S.selectedId });
    if (errorOf(a)) { showStatus(a.error, 2600); return; }
    S.selectedId = '';
    applyStylesListPayload(a);
    await showFirstOrEmpty();
    showStatus('已删除该风格档案', 1800);
  } catch (_) {
    showStatus('删除失败', 2000);
  }
}

export async function onSyncSwitchChange() {
  const box = els.chkStyleSyncExternal;
  if (!box) return;
  const enabled = box.checked;
  box.disabled = true;
  try {
    applyStylesListPayload(await tool('sync_writing_styles_external', { enabled }));
    showStatus(enabled ? '已开启并同步已勾选写作风格到本机所有 AI ✓' : '已关闭外部 AI 同步并清理同步区块（软件内 AI 仍生效）', 2600);
  } catch (_) {
    showStatus('切换同步状态失败', 2200);
  } finally {
    box.disabled = false;
  }
}

export async function syncStylesNow() {
  const btn = els.btnStyleSyncNow;
  const wasOn = !!(els.chkStyleSyncExternal && els.chkStyleSyncExternal.checked);
  if (btn) btn.disabled = true;
  try {
    applyStylesListPayload(await tool('sync_writing_styles_external', { enabled: true }));
    showStatus(wasOn ? '已同步已勾选写作风格到 Antigravity / Claude / Codex / Gemini ✓' : '已启用并同步写作风格到本机所有 AI ✓', 2600);
  } catch (_) {
    showStatus('同步到外部 AI 失败', 2200);
  } finally {
    if (btn) btn.disabled = false;
  }
}

export async function copyStylePath() {
  const p = els.styleEditPathLabel ? els.styleEditPathLabel.dataset.absPath : '';
  if (!p) return;
  if (await callArea('comments', 'copyTextRobust', p)) showStatus(tr('已复制路径：{path}', { path: p }), 2000);
}

// Typing marks the editor changed; the title counts only once the editor holds text.
export function onStyleEditorInput() { S.dirty = true; }
export function onStyleTitleInput() { if (editorText().trim()) S.dirty = true; }

export { setStatusLine, isShown, editorText, setEditorText, isExistingStyle };

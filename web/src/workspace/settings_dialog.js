// The settings dialog: language on top, four tabs below. It keeps no state of its own; each
// control acts through the function that owns its setting.
import { els, showStatus, setShown } from '../frame/state.js';
import { areas, callArea } from '../frame/areas.js';
import { callToolSafe } from '../frame/app.js';
import { applyUserThemePref, applyChatFontSize } from './appearance.js';
import { bindLanguageSelect } from '../frame/i18n.js';

export const SETTINGS_TABS = [
  ['workspace', 'tabSetWorkspace', 'panelSetWorkspace'],
  ['appearance', 'tabSetAppearance', 'panelSetAppearance'],
  ['reading', 'tabSetReading', 'panelSetReading'],
  ['ai', 'tabSetAi', 'panelSetAi'],
];

export function switchAppSettingsTab(tabName) {
  for (const [name, tabId, panelId] of SETTINGS_TABS) {
    const on = name === tabName;
    if (els[tabId]) els[tabId].classList.toggle('active', on);
    setShown(els[panelId], on, 'flex');
  }
}

export function openAppSettingsModal(defaultTab = 'workspace') {
  callArea('editor', 'applyEditorPrefs', { persist: false });
  switchAppSettingsTab(defaultTab);
  if (els.appSettingsModal) els.appSettingsModal.classList.add('visible');
}

export function closeAppSettingsModal() {
  if (els.appSettingsModal) els.appSettingsModal.classList.remove('visible');
}

// The editor owns its preferences: it sets, applies and stores each one.
function setEditorPref(key, value) {
  callArea('editor', 'setEditorPref', key, value);
}

// Opens another area's dialog; when that area is not in this build, asks its tool instead
// and shows what the back end answers, so the button never silently does nothing.
export async function openAreaOrReport(area, fn, arg, tool) {
  if (areas[area] && typeof areas[area][fn] === 'function') return areas[area][fn](arg);
  const r = await callToolSafe(tool, {});
  showStatus(r.ok ? `${tool}: the settings view is not available in this build` : r.error, 3000);
  return undefined;
}

let wired = false;

export function initAppSettingsDialog() {
  if (wired) return;
  wired = true;
  const on = (id, type, fn) => { if (els[id]) els[id].addEventListener(type, fn); };

  on('btnAppSettings', 'click', () => openAppSettingsModal('workspace'));
  on('btnCloseAppSettings', 'click', closeAppSettingsModal);
  on('appSettingsModal', 'click', (e) => {
    if (e.target === els.appSettingsModal) closeAppSettingsModal();
  });
  for (const [name, tabId] of SETTINGS_TABS) on(tabId, 'click', () => switchAppSettingsTab(name));
  // Buttons whose own action lives elsewhere: the dialog only closes itself first.
  for (const id of ['btnOpenLocal', 'btnOpenFolder', 'btnReload', 'btnCollab', 'btnShare', 'btnAiSettings']) {
    on(id, 'click', closeAppSettingsModal);
  }
  on('btnAiSettings', 'click', () => openAreaOrReport('ai', 'openAiSettingsModal', '', 'get_ai_settings'));
  on('btnCollab', 'click', () => openAreaOrReport('collab', 'openCollabModal', 'room', 'get_collab_config'));

  bindLanguageSelect();
  on('appThemeSelect', 'change', () => applyUserThemePref(els.appThemeSelect.value));
  on('chatFontSizeRange', 'input', () => applyChatFontSize(els.chatFontSizeRange.value));
  on('centeredWideCheck', 'change', () => callArea('chat', 'setCenteredWidePanes', els.centeredWideCheck.checked));

  on('btnFontDec', 'click', () => callArea('editor', 'stepEditorFontSize', -1));
  on('btnFontInc', 'click', () => callArea('editor', 'stepEditorFontSize', 1));
  on('fontSizeRange', 'input', () => setEditorPref('fontSize', Number(els.fontSizeRange.value)));
  on('btnFontReset', 'click', () => {
    setEditorPref('fontSize', 14);
    showStatus('Font 14px', 900);
  });
  on('editorFontSelect', 'change', () => {
    const family = els.editorFontSelect.value;
    setEditorPref('fontFamily', family);
    setShown(els.customFontRow, family === 'custom');
    if (family === 'custom') {
      setTimeout(() => { if (els.editorCustomFontInput) els.editorCustomFontInput.focus(); }, 20);
    }
  });
  on('editorCustomFontInput', 'input', () => setEditorPref('customFont', els.editorCustomFontInput.value));
  on('editorLineHeightSelect', 'change', () => setEditorPref('lineHeight', Number(els.editorLineHeightSelect.value)));
  on('editorWrapCheck', 'change', () => setEditorPref('lineWrap', !!els.editorWrapCheck.checked));
}

// The AI settings dialog: opening fills every field from get_ai_settings; the engine pills
// save at once; "Save Settings" sends the rest. A typed key lives only in its field until
// the save sends it: afterwards, and whenever the dialog closes, the field holds the mask.
import { tr } from '../frame/ui_lang.js';
import './texts.js';
import { state, els, showStatus, setShown } from '../frame/state.js';
import { callToolSafe } from '../frame/app.js';
import { callArea } from '../frame/areas.js';
import { initialEffort } from './agy_models.js';
import {
  AGENT_KINDS, PILL_SWITCH_NAMES, agentBadge, agentPathView, agentModelOptions,
  addExtraDir, buildSaveArgs, createSignInThrottle, launchLoginStatus, signInCheckMessage, lastRunView,
} from './settings_rules.js';
import { populateAgyModelSelect, loadAgyModelsList, setEffortSelects } from './agy_picker.js';
import { syncAiProviderFieldsVisibility, currentProvider } from './engine_pills.js';
import { refreshAiQuota, renderAiQuotaUI } from './quota_view.js';
import { refreshAiUsageStats } from './usage_view.js';
import { AGENT_BOXES } from './agent_boxes.js';
import {
  fillWebProviders, resetKeyFields, takeKeyState, webFormValues, webProviderIds, webProviders,
} from './web_boxes.js';
import {
  aiSettingsAvailable, el, fillSelect, selectValue, setBusy,
} from './dom.js';

const signInThrottle = createSignInThrottle(15000);

const text = (v, fallback = '') => (typeof v === 'string' ? v : fallback);

function showBanner(message) {
  const banner = els.aiSetupBanner;
  if (!banner) return;
  const m = String(message || '');
  banner.textContent = m;
  setShown(banner, !!m);
}

function fillAgentBox(box, v) {
  const found = !!v[`${box.key}Found`];
  const resolved = text(v[`${box.key}ResolvedPath`]);
  const saved = text(v[`${box.key}Path`]);
  const badge = els[`ai${box.ids}StatusBadge`];
  if (badge) {
    const b = agentBadge(found, resolved);
    badge.textContent = b.text;
    badge.title = b.title;
    badge.classList.toggle('ok', b.cls === 'ok');
    badge.classList.toggle('missing', b.cls !== 'ok');
  }
  setShown(els[`btnLaunch${box.ids}Login`], !found);
  const input = els[`ai${box.ids}PathInput`];
  const rows = agentPathView(found, resolved, saved);
  if (input) {
    input.value = saved;
    if (!input.dataset.placeholder) input.dataset.placeholder = input.placeholder;
    input.placeholder = rows.placeholder || input.dataset.placeholder;
  }
  const detected = els[`ai${box.ids}DetectedText`];
  if (detected) {
    detected.textContent = rows.detectedText;
    detected.title = resolved;
  }
  setShown(els[`ai${box.ids}DetectedRow`], rows.detectedShown, 'flex');
  setShown(els[`ai${box.ids}PathRow`], rows.pathShown, 'flex');
  const models = agentModelOptions(v[`${box.key}Models`], text(v[`${box.key}Model`]));
  fillSelect(els[`ai${box.ids}ModelInput`], models.options, models.selected);
}

// The job the view carried when the dialog last read the settings.
let viewJob = null;

export function renderAiLastRun() {
  const box = els.aiLastRunBox;
  if (!box) return;
  const pageJob = (state.aiJobsByThread || {})[state.activeAiThreadId];
  const view = lastRunView(pageJob, viewJob);
  box.classList.toggle('error', !!(view && view.error));
  box.textContent = view ? view.text : '';
  setShown(box, !!view);
}

function fillLastRun(job) {
  viewJob = job;
  renderAiLastRun();
}

function setValue(id, value) {
  if (els[id]) els[id].value = value;
}

function fillFromView(v) {
  // The web providers' options first: the engine select may name one of them.
  fillWebProviders(v);
  state.agyFound = !!v.agyFound;
  state.claudeCliFound = !!v.claudeCliFound;
  state.codexCliFound = !!v.codexCliFound;
  state.geminiCliFound = !!v.geminiCliFound;
  state.agyModel = text(v.agyModel);
  setValue('aiProviderSelect', text(v.provider, 'auto') || 'auto');
  setValue('aiApplyModeSelect', text(v.applyMode, 'direct') || 'direct');
  if (els.aiSmartContextCheck) els.aiSmartContextCheck.checked = v.smartContext !== false;
  setEffortSelects(initialEffort(state.agyModel, v.agyEffort));
  setValue('aiAgyAgentModeSelect', text(v.agyAgentMode, 'auto') || 'auto');
  state.aiExtraDirs = Array.isArray(v.extraDirs) ? v.extraDirs.filter((d) => typeof d === 'string') : [];
  renderAiExtraDirsList();
  populateAgyModelSelect(null, state.agyModel);

  const agyBadge = els.aiAgyStatusBadge;
  if (agyBadge) {
    const b = agentBadge(state.agyFound, text(v.agyResolvedPath));
    agyBadge.textContent = b.text;
    agyBadge.title = b.title;
    agyBadge.classList.toggle('ok', b.cls === 'ok');
    agyBadge.classList.toggle('missing', b.cls !== 'ok');
  }
  setShown(els.btnLaunchAgyLogin, !state.agyFound);
  for (const box of AGENT_BOXES) fillAgentBox(box, v);

  state.aiConfiguredProvider = text(v.provider, 'auto') || 'auto';
  setValue('aiCustomCliCmdInput', text(v.customCliCmd));
  setValue('aiCustomCliModelInput', text(v.customCliModel));
  fillLastRun(v.job);
}

export async function openAiSettingsModal(bannerMsg = '') {
  if (!aiSettingsAvailable()) return;
  showBanner(bannerMsg);
  if (els.aiSettingsModal) els.aiSettingsModal.classList.add('visible');
  const r = await callToolSafe('get_ai_settings', {});
  if (!r.data || typeof r.data !== 'object') return;
  fillFromView(r.data);
  refreshAiQuota({ force: false }).catch(() => {});
  refreshAiUsageStats().catch(() => {});
  syncAiProviderFieldsVisibility();
  if (state.agyFound) loadAgyModelsList(state.agyModel).catch(() => {});
}

export function closeAiSettingsModal() {
  if (els.aiSettingsModal) els.aiSettingsModal.classList.remove('visible');
  resetKeyFields();
  // The quota views follow the saved engine again, not the dialog's unsaved choice.
  renderAiQuotaUI();
}

export function renderAiExtraDirsList() {
  const list = els.aiExtraDirsList;
  if (!list) return;
  const dirs = Array.isArray(state.aiExtraDirs) ? state.aiExtraDirs : [];
  if (!dirs.length) {
    list.replaceChildren(el('div', { cls: 'ai-extra-dirs-empty', text: tr('None — click + Add Folder to let AI read external papers or notes') }));
    return;
  }
  list.replaceChildren(...dirs.map((dir, i) => {
    const remove = el('button', { cls: 'btn ai-extra-dir-x', text: '×', title: tr('Remove folder') });
    remove.type = 'button';
    remove.addEventListener('click', () => {
      state.aiExtraDirs = state.aiExtraDirs.filter((_, j) => j !== i);
      renderAiExtraDirsList();
    });
    return el('div', { cls: 'ai-extra-dir-row' }, [el('span', { cls: 'ai-extra-dir-path', text: dir, title: dir }), remove]);
  }));
}

export async function addAiExtraDir() {
  if (!aiSettingsAvailable()) return;
  const button = els.btnAddAiExtraDir;
  setBusy(button, true);
  try {
    const r = await callToolSafe('pick_local_folder', { title: 'Select Extra Reference Folder for AI — Tavrin' });
    if (!r.ok || !r.data) {
      showStatus('Failed to open folder picker', 2200);
      return;
    }
    if (r.data.cancelled) return;
    state.aiExtraDirs = addExtraDir(state.aiExtraDirs, text(r.data.folderPath));
    renderAiExtraDirsList();
  } finally {
    setBusy(button, false);
  }
}

export async function ensureExternalCliReadyOnSwitch(kind) {
  if (!AGENT_KINDS.includes(kind) || !aiSettingsAvailable()) return;
  if (!signInThrottle.allow(kind)) return;
  const r = await callToolSafe('ensure_cli_logged_in', { kind });
  // A failed check is silent: only a started sign-in is worth a word.
  const message = signInCheckMessage(kind, r.data);
  if (!message) return;
  showBanner(message);
  showStatus(message, 4500);
}

async function saveFromPill(args, success) {
  const r = await callToolSafe('save_ai_settings', args);
  if (r.ok && success) showStatus(success[0], success[1]);
  if (r.data && typeof r.data === 'object') takeKeyState(r.data);
}

export async function onEnginePillClick(key) {
  const select = els.aiProviderSelect;
  if (key === 'api') {
    const ids = webProviderIds();
    if (select && ids.length && !ids.includes(select.value)) select.value = ids[0];
  } else if (key === 'custom_cli') {
    if (select) select.value = 'custom_cli';
    setTimeout(() => { if (els.aiCustomCliCmdInput) els.aiCustomCliCmdInput.focus(); }, 20);
  } else if (key === 'agy-google' || key === 'agy-anthropic') {
    const claude = key === 'agy-anthropic';
    populateAgyModelSelect(null, '', claude ? 'anthropic' : 'google');
    const model = selectValue('aiAgyModelSelect', '');
    const effort = selectValue('aiAgyEffortSelect', '') || 'medium';
    if (select) select.value = 'agy';
    state.aiConfiguredProvider = 'agy';
    state.agyModel = model;
    syncAiProviderFieldsVisibility();
    await saveFromPill({ provider: 'agy', agyModel: model, agyEffort: effort }, [claude
      ? tr('已切换至反重力附赠 Claude ({model}) ✓', { model: model || 'Claude 5.5' })
      : tr('已切换至反重力 Gemini ({model}) ✓', { model: model || 'Gemini' }), 2200]);
  } else if (key === 'auto') {
    populateAgyModelSelect(null, '', '');
    if (select) select.value = 'auto';
    state.aiConfiguredProvider = 'auto';
    state.agyModel = '';
    syncAiProviderFieldsVisibility();
    await saveFromPill({ provider: 'auto', agyModel: '' }, null);
  } else if (AGENT_KINDS.includes(key)) {
    if (select) select.value = key;
    state.aiConfiguredProvider = key;
    syncAiProviderFieldsVisibility();
    await saveFromPill({ provider: key }, [tr('已切换至 {name} ✓', { name: tr(PILL_SWITCH_NAMES[key]) }), 2000]);
    await ensureExternalCliReadyOnSwitch(key);
  }
  syncAiProviderFieldsVisibility();
}

function formValues() {
  const form = {
    provider: selectValue('aiProviderSelect', 'auto'),
    applyMode: selectValue('aiApplyModeSelect', 'direct'),
    smartContext: els.aiSmartContextCheck ? els.aiSmartContextCheck.checked : true,
    agyEffort: selectValue('aiAgyEffortSelect', 'medium'),
    agyModel: selectValue('aiAgyModelSelect', ''),
    agyAgentMode: selectValue('aiAgyAgentModeSelect', 'auto'),
    customCliCmd: selectValue('aiCustomCliCmdInput'),
    customCliModel: selectValue('aiCustomCliModelInput'),
    extraDirs: state.aiExtraDirs,
    ...webFormValues(),
  };
  for (const box of AGENT_BOXES) {
    form[`${box.key}Path`] = selectValue(`ai${box.ids}PathInput`);
    form[`${box.key}Model`] = selectValue(`ai${box.ids}ModelInput`);
  }
  return form;
}

export async function saveAiSettingsFromDialog() {
  const button = els.btnSaveAiSettings;
  setBusy(button, true);
  try {
    const args = buildSaveArgs(formValues(), webProviders());
    const r = await callToolSafe('save_ai_settings', args);
    const view = r.data && typeof r.data === 'object' ? r.data : null;
    if (view) {
      takeKeyState(view);
      state.aiExtraDirs = Array.isArray(view.extraDirs) ? view.extraDirs.slice() : state.aiExtraDirs;
      renderAiExtraDirsList();
    }
    // Sent once: the fields now show what the back end stored, never the typed key.
    resetKeyFields();
    if (!r.ok) {
      showStatus(r.result && r.error ? r.error : 'Failed to save AI settings', r.result && r.error ? 6000 : 2200);
      return;
    }
    state.agyModel = view && typeof view.agyModel === 'string' ? view.agyModel : args.agyModel;
    state.aiConfiguredProvider = (view && typeof view.provider === 'string' && view.provider) || args.provider || 'auto';
    closeAiSettingsModal();
    if (els.aiEffortSelect) els.aiEffortSelect.value = args.agyEffort;
    renderAiQuotaUI();
    showStatus('AI settings saved ✓', 2000);
  } finally {
    setBusy(button, false);
  }
}

export async function launchAgyLogin() {
  const r = await callToolSafe('launch_agy_login', {});
  // An answer that names an error launched nothing.
  if (r.ok) showStatus('Opened terminal to install/sign in to agy', 3200);
  else showStatus('Failed to launch terminal', 2200);
}

export async function launchAgentLogin(kind) {
  const r = await callToolSafe('launch_external_cli_login', { kind });
  const failed = !r.ok || !r.data || r.data.launched === false;
  const [message, ms] = launchLoginStatus(kind, r.data, failed);
  showStatus(message, ms);
}

export async function copyPendingPrompt() {
  const all = Array.isArray(state.annotations) ? state.annotations : [];
  const pending = all.filter((a) => a && a.status !== 'sent');
  const items = pending.length ? pending : all;
  if (!items.length) {
    showStatus('No annotations to copy', 1800);
    return;
  }
  const message = callArea('comments', 'formatAnnotationsMessage', items);
  const ok = typeof message === 'string' && await callArea('comments', 'copyTextRobust', message);
  showStatus(ok ? 'Copied prompt & screenshot paths!' : 'Copy failed', 2200);
}

export async function rescanAi() {
  const button = els.btnAiRescan;
  setBusy(button, true);
  try {
    await openAiSettingsModal('');
    if (state.agyFound) await loadAgyModelsList(selectValue('aiAgyModelSelect', '') || state.agyModel, { refresh: true });
    await refreshAiQuota({ force: true });
    showStatus(tr('已自动扫描本机 CLI、模型列表与剩余额度 ✓'), 2200);
  } finally {
    setBusy(button, false);
  }
}

export function toggleAgentPath(ids) {
  const row = els[`ai${ids}PathRow`];
  if (!row) return;
  const show = row.hidden || row.style.display === 'none';
  setShown(row, show, 'flex');
  if (show && els[`ai${ids}PathInput`]) els[`ai${ids}PathInput`].focus();
}

export function onProviderSelectChange() {
  syncAiProviderFieldsVisibility();
  ensureExternalCliReadyOnSwitch(currentProvider()).catch(() => {});
  setTimeout(renderAiQuotaUI, 20);
}

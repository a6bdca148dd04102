// The agy model picker of the AI settings dialog: a vendor pool select and a model select,
// kept consistent with the effort selects (the dialog's and the chat pane's).
import { state, els } from '../frame/state.js';
import { relabelSelectOptions } from '../frame/i18n.js';
import { callToolSafe } from '../frame/app.js';
import {
  buildAgyPicker, effectiveAgyModels, effortOfModel, siblingModelForEffort, EFFORTS,
} from './agy_models.js';
import { syncAiEnginePills } from './engine_pills.js';
import { renderAiQuotaUI } from './quota_view.js';
import { aiSettingsAvailable, fillSelect, isAiSettingsOpen, selectValue, setBusy } from './dom.js';

export function getEffectiveAgyModels() {
  return effectiveAgyModels(state.agyModelsCache);
}

function dialogEffort() {
  return selectValue('aiAgyEffortSelect', '') || 'medium';
}

// Refills both selects. `forcedVendor` undefined leaves the pool to the selected model;
// '' forces the default pool.
export function populateAgyModelSelect(models, selectedValue = '', forcedVendor = undefined) {
  const view = buildAgyPicker({
    models, selectedValue, forcedVendor, effort: dialogEffort(), cache: state.agyModelsCache,
  });
  fillSelect(els.aiAgyVendorSelect, view.vendors, view.vendor);
  relabelSelectOptions(els.aiAgyVendorSelect);
  const modelSelect = els.aiAgyModelSelect;
  fillSelect(modelSelect, view.options, view.selected);
  if (modelSelect) modelSelect.disabled = view.disabled;
  return view;
}

// Both effort selects take `effort` when it is one of the four.
export function setEffortSelects(effort) {
  if (!EFFORTS.includes(effort)) return;
  for (const id of ['aiAgyEffortSelect', 'aiEffortSelect']) if (els[id]) els[id].value = effort;
}

function redraw() {
  syncAiEnginePills();
  renderAiQuotaUI();
}

export async function loadAgyModelsList(selectedValue = '', { refresh = false } = {}) {
  if (!aiSettingsAvailable()) return;
  const button = els.btnRefreshAgyModels;
  setBusy(button, true);
  populateAgyModelSelect(null, selectedValue);
  try {
    // Until the agent's list tool exists it answers an error: the built-in list stays.
    const r = await callToolSafe('list_agy_models', { refresh: !!refresh });
    if (!r.ok) {
      populateAgyModelSelect(null, selectedValue);
      return;
    }
    const models = r.data && Array.isArray(r.data.models) ? r.data.models.filter((m) => m && m.id) : [];
    if (models.length) state.agyModelsCache = models;
    if (isAiSettingsOpen()) {
      const chosen = selectValue('aiAgyModelSelect', '');
      if (chosen) populateAgyModelSelect(null, chosen);
      else populateAgyModelSelect(null, '', selectValue('aiAgyVendorSelect', ''));
    } else {
      populateAgyModelSelect(null, selectedValue);
    }
    redraw();
  } finally {
    setBusy(button, false);
  }
}

export function onAgyVendorChange() {
  const view = populateAgyModelSelect(null, '', selectValue('aiAgyVendorSelect', ''));
  setEffortSelects(effortOfModel(view.selected));
  redraw();
}

export function onAgyModelChange() {
  setEffortSelects(effortOfModel(selectValue('aiAgyModelSelect', '')));
  redraw();
}

export function onAgyEffortChange() {
  const effort = dialogEffort();
  const sibling = siblingModelForEffort(selectValue('aiAgyModelSelect', ''), effort, getEffectiveAgyModels());
  if (sibling) populateAgyModelSelect(null, sibling);
  redraw();
}

// The chat pane's effort select changes the agy model through these two, so the agy fields
// of the page state have one writer, this area.
export async function ensureAgyModels() {
  if (!state.agyModelsCache.length) {
    const r = await callToolSafe('list_agy_models', { refresh: false });
    if (r.ok && r.data && Array.isArray(r.data.models)) state.agyModelsCache = r.data.models;
  }
  return state.agyModelsCache;
}

// {agyModel, agyFound (left as it is when absent)}: taken in and shown in the picker.
export function adoptAgyChoice({ agyModel, agyFound } = {}) {
  if (agyFound !== undefined) state.agyFound = !!agyFound;
  state.agyModel = agyModel || '';
  populateAgyModelSelect(state.agyModelsCache, state.agyModel);
}

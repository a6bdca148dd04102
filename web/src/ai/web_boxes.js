// The web providers' part of the AI settings dialog, made from the settings view's list:
// one option of the engine select and one box each, with the key field and its remove
// button, the base address when the provider has one, and the model. A typed key lives
// only in its field until the save sends it; afterwards, and whenever the dialog closes,
// the field holds the mask.
import { els, setShown } from '../frame/state.js';
import { tr } from '../frame/ui_lang.js';
import './texts.js';
import { webBoxIds, webProvidersOf } from './settings_rules.js';
import { el, fieldRow, selectValue, withId } from './dom.js';

const REMOVE_PLACEHOLDER = 'Stored key will be removed when you save';

// The providers of the last view, and the keys marked for removal (by key setting).
let providers = Object.freeze([]);
let builtFrom = '';
const clearKeys = {};

const text = (v, fallback = '') => (typeof v === 'string' ? v : fallback);

export function webProviders() {
  return providers;
}

export function webProviderIds() {
  return providers.map((p) => p.id);
}

function textInput(id, type, autocomplete, placeholder) {
  const input = withId(el('input', { cls: 'path-input' }), id);
  Object.assign(input, { type, spellcheck: false, autocomplete, placeholder });
  return input;
}

function markKeyForRemoval(p) {
  const input = els[webBoxIds(p.id).keyInput];
  clearKeys[p.keySetting] = true;
  if (input) {
    if (!input.dataset.placeholder) input.dataset.placeholder = input.placeholder;
    input.value = '';
    input.placeholder = tr(REMOVE_PLACEHOLDER);
  }
  setShown(els[webBoxIds(p.id).clear], false);
}

// Typing a key into a field marked for removal keeps the new key instead.
function onKeyInput(p) {
  const input = els[webBoxIds(p.id).keyInput];
  if (!clearKeys[p.keySetting] || !input || !input.value) return;
  clearKeys[p.keySetting] = false;
  if (input.dataset.placeholder) input.placeholder = input.dataset.placeholder;
}

function buildBox(p) {
  const ids = webBoxIds(p.id);
  const key = textInput(ids.keyInput, 'password', 'new-password', tr(p.keyPlaceholder));
  const remove = withId(el('button', { cls: 'btn ai-box-btn', text: tr('Remove'), title: tr('Remove the stored key when you save') }), ids.clear);
  remove.type = 'button';
  remove.hidden = true;
  remove.addEventListener('click', () => markKeyForRemoval(p));
  key.addEventListener('input', () => onKeyInput(p));
  const rows = [fieldRow(tr(p.keyLabel), key, { content: el('span', { cls: 'ai-key-field' }, [key, remove]) })];
  if (p.baseUrlSetting) rows.push(fieldRow(tr('Base URL'), textInput(ids.baseUrlInput, 'text', 'off', '')));
  rows.push(fieldRow(tr('Model'), textInput(ids.modelInput, 'text', 'off', '')));
  const box = withId(el('div', { cls: 'ai-cli-box' }, rows), ids.box);
  box.hidden = true;
  return box;
}

// The engine options and the boxes of the view's providers; made again only when the
// providers' description changed.
function build(list) {
  const signature = JSON.stringify(list.map(({ hasKey, keyMasked, ...rest }) => rest));
  if (signature === builtFrom && list.every((p) => els[webBoxIds(p.id).box])) return;
  builtFrom = signature;
  const group = els.aiWebProviderOptions;
  if (group) {
    group.replaceChildren(...list.map((p) => {
      const option = el('option', { text: tr(p.label) });
      option.value = p.id;
      return option;
    }));
  }
  const host = els.aiWebProviderBoxes;
  if (host) host.replaceChildren(...list.map(buildBox));
}

// Every key field back to its mask, nothing marked for removal.
export function resetKeyFields() {
  for (const p of providers) {
    const ids = webBoxIds(p.id);
    const input = els[ids.keyInput];
    clearKeys[p.keySetting] = false;
    if (input) {
      input.value = p.keyMasked;
      if (input.dataset.placeholder) input.placeholder = input.dataset.placeholder;
    }
    setShown(els[ids.clear], p.hasKey);
  }
}

// Takes the view's providers (building their option and box when new), their stored key
// masks, and their models and base addresses, else the defaults.
export function fillWebProviders(view) {
  providers = webProvidersOf(view);
  build(providers);
  resetKeyFields();
  for (const p of providers) {
    const ids = webBoxIds(p.id);
    if (els[ids.modelInput]) els[ids.modelInput].value = text(view[p.modelSetting]) || p.defaultModel;
    if (p.baseUrlSetting && els[ids.baseUrlInput]) {
      els[ids.baseUrlInput].value = text(view[p.baseUrlSetting]) || p.defaultBaseUrl;
    }
  }
}

// What the saved settings' answer says of the keys, so that the fields' masks follow it.
export function takeKeyState(view) {
  const stored = new Map(webProvidersOf(view).map((p) => [p.id, p]));
  providers = Object.freeze(providers.map((p) => {
    const now = stored.get(p.id);
    return now ? Object.freeze({ ...p, hasKey: now.hasKey, keyMasked: now.keyMasked }) : p;
  }));
}

// The fields by setting, for buildSaveArgs with webProviders().
export function webFormValues() {
  const form = { clearKeys: { ...clearKeys } };
  for (const p of providers) {
    const ids = webBoxIds(p.id);
    form[p.keySetting] = selectValue(ids.keyInput);
    form[p.modelSetting] = selectValue(ids.modelInput);
    if (p.baseUrlSetting) form[p.baseUrlSetting] = selectValue(ids.baseUrlInput);
  }
  return form;
}

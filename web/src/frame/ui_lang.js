// The interface language in use and the text table lookup, apart from the relabelling in
// i18n.js so that the frame's own modules can ask without importing it.
import { state, storageGet } from './state.js';
import { I18N_TEXT } from './i18n_tables.js';

export const UI_LANG_STORAGE_KEY = 'twv_ui_lang';

export function getSavedUiLang() {
  const v = storageGet(UI_LANG_STORAGE_KEY, 'en');
  return v === 'zh' ? 'zh' : 'en';
}

export function getUiLang() {
  return state.uiLang === 'zh' ? 'zh' : 'en';
}

export function isZh() {
  return getUiLang() === 'zh';
}

export function t(key, fallback = '') {
  const table = I18N_TEXT[getUiLang()] || I18N_TEXT.en;
  if (Object.prototype.hasOwnProperty.call(table, key)) return table[key];
  if (Object.prototype.hasOwnProperty.call(I18N_TEXT.en, key)) return I18N_TEXT.en[key];
  return fallback || key;
}

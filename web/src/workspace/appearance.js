// Colour theme and AI chat text size: stored in local storage, applied to the root element.
import { tr } from '../frame/ui_lang.js';
import { state, els, storageGet, storageSet, applyDocumentTheme, applyHostStyleVariables } from '../frame/state.js';
import { callArea } from '../frame/areas.js';
import { on, EVENTS } from '../frame/events.js';
import { applyUiLanguage, getSavedUiLang } from '../frame/i18n.js';

export const THEME_PREF_KEY = 'twv_theme_pref';
export const CHAT_FONT_SIZE_KEY = 'twv_chat_font_size';
export const DEFAULT_CHAT_FONT_SIZE = 12.5;

export function getSavedThemePref() {
  const v = storageGet(THEME_PREF_KEY, 'auto');
  return v === 'light' || v === 'dark' ? v : 'auto';
}

function systemPrefersDark() {
  try {
    return !!(globalThis.matchMedia && globalThis.matchMedia('(prefers-color-scheme: dark)').matches);
  } catch (_) {
    return false;
  }
}

function setDocumentTheme(theme) {
  if (applyDocumentTheme) applyDocumentTheme(theme);
  globalThis.document.documentElement.setAttribute('data-theme', theme);
  callArea('editor', 'updateCmTheme');
}

export function applyUserThemePref(pref, { persist = true } = {}) {
  const p = pref === 'light' || pref === 'dark' ? pref : 'auto';
  if (persist) storageSet(THEME_PREF_KEY, p);
  if (els.appThemeSelect) els.appThemeSelect.value = p;
  const theme = p === 'auto' ? (systemPrefersDark() ? 'dark' : 'light') : p;
  setDocumentTheme(theme);
}

// 0 and non-numbers count as the default; clamped to 10..20 in half pixels, halves up.
export function normalizeChatFontSize(px) {
  let v = Number(px);
  if (!v || Number.isNaN(v)) v = DEFAULT_CHAT_FONT_SIZE;
  v = Math.min(20, Math.max(10, v));
  return Math.round(v * 2) / 2;
}

export function applyChatFontSize(px, { persist = true } = {}) {
  const v = normalizeChatFontSize(px);
  state.chatFontSize = v;
  globalThis.document.documentElement.style.setProperty('--chat-font-size', `${v}px`);
  if (els.chatFontSizeRange) els.chatFontSizeRange.value = String(v);
  if (els.chatFontSizeLabel) els.chatFontSizeLabel.textContent = `${v}px`;
  const reset = els.btnAiFontReset;
  if (reset) {
    reset.textContent = String(v);
    reset.title = tr('AI chat font size: {v}px (click to reset to 12.5px)', { v });
  }
  if (persist) storageSet(CHAT_FONT_SIZE_KEY, String(v));
  return v;
}

export function loadAppearancePrefs() {
  applyUserThemePref(getSavedThemePref(), { persist: false });
  applyUiLanguage(getSavedUiLang(), { persist: false });
  const raw = storageGet(CHAT_FONT_SIZE_KEY, null);
  let size = raw === null ? DEFAULT_CHAT_FONT_SIZE : parseFloat(raw);
  if (Number.isNaN(size)) size = DEFAULT_CHAT_FONT_SIZE;
  applyChatFontSize(size, { persist: false });
}

export function applyThemeContext(ctx) {
  if (!ctx) return;
  if (ctx.theme && getSavedThemePref() === 'auto') setDocumentTheme(ctx.theme);
  if (ctx.styles && ctx.styles.variables && applyHostStyleVariables) applyHostStyleVariables(ctx.styles.variables);
}

// The chat pane's font buttons ask through frame/workspace_requests.js.
on(EVENTS.chatFontSizeRequested, ({ px, persist }) => { applyChatFontSize(px, { persist }); }, { by: 'workspace' });

// The interface language in use and the text table lookup, apart from the relabelling in
// i18n.js so that the frame's own modules can ask without importing it.
import { state, storageGet, setStatusTextLookup } from './state.js';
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

// Texts an area composes while it runs (status lines, list rows, labels that show a state,
// and the back end's own texts it shows): each area keeps a table of [English, Chinese]
// pairs and adds it here when its module loads. The code names a text in either language,
// as the area's Parts give it; `tr` answers it in the interface language, its {name} places
// filled in from `values`. A text in no table is shown as it is. A pair marked
// {parse: true} also reads a text the back end composed: either side, its {name} places
// standing for any text, gives the other side with the same pieces.
const pairsByText = new Map();
const parsedPairs = [];

const escapeRe = (s) => s.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');

function templateRe(side) {
  const names = [];
  const body = side.split(/(\{\w+\})/).map((piece) => {
    const m = /^\{(\w+)\}$/.exec(piece);
    if (!m) return escapeRe(piece);
    names.push(m[1]);
    return '(.+?)';
  }).join('');
  return { re: new RegExp(`^${body}$`), names };
}

export function addTexts(entries) {
  for (const entry of entries) {
    const pair = [entry[0], entry[1]];
    for (const side of pair) if (!pairsByText.has(side)) pairsByText.set(side, pair);
    if (entry[2] && entry[2].parse) parsedPairs.push({ pair, sides: pair.map(templateRe) });
  }
  return entries;
}

const fill = (template, values) => template.replace(/\{(\w+)\}/g, (m, name) => (name in values ? String(values[name]) : m));

function parsed(s, col) {
  for (const { pair, sides } of parsedPairs) {
    for (const { re, names } of sides) {
      const m = re.exec(s);
      if (m) return fill(pair[col], Object.fromEntries(names.map((n, i) => [n, m[i + 1]])));
    }
  }
  return null;
}

export function tr(text, values) {
  const s = String(text == null ? '' : text);
  const col = getUiLang() === 'zh' ? 1 : 0;
  const pair = pairsByText.get(s);
  const chosen = pair ? pair[col] : (!values && parsedPairs.length && parsed(s, col)) || s;
  return values ? fill(chosen, values) : chosen;
}

setStatusTextLookup((text) => tr(text));

// Interface language: English (default) or Simplified Chinese, switched without a reload.
// The frame relabels the marked-up texts; the workspace (its bars) and every area redraw what
// they drew themselves by listening to EVENTS.languageChanged, in its listener order.
import { state, els, storageSet, showStatus } from './state.js';
import { dispatch, EVENTS } from './events.js';
import { I18N_BY_ID, I18N_SELECT_OPTIONS, I18N_SELECTORS } from './i18n_tables.js';
import { UI_LANG_STORAGE_KEY, isZh, t, tr } from './ui_lang.js';
import './frame_texts.js';

export { UI_LANG_STORAGE_KEY, getSavedUiLang, getUiLang, isZh, t } from './ui_lang.js';

const hasSvgChild = (el) => Array.from(el.children).some((c) => c.tagName && c.tagName.toLowerCase() === 'svg');

export function setLabelPreservingSvg(el, text) {
  if (!el || typeof text !== 'string') return;
  if (!hasSvgChild(el)) {
    setPlainText(el, text);
    return;
  }
  const label = ` ${text}`;
  const texts = Array.from(el.childNodes).filter((n) => n.nodeType === 3);
  if (texts.length === 1 && texts[0] === el.lastChild && texts[0].data === label) return;
  for (const node of texts) node.remove();
  el.appendChild(el.ownerDocument.createTextNode(label));
}

function setAttr(el, attr, value) {
  if (el.getAttribute(attr) !== value) el.setAttribute(attr, value);
}

// Writing a label, even the same text, makes the engine restyle and lay out again.
function setPlainText(el, text) {
  if (el.children.length || el.textContent !== text) el.textContent = text;
}

// The label an element shows besides its icon: its own text nodes, trimmed.
function ownLabel(el) {
  if (!hasSvgChild(el)) return el.textContent;
  return Array.from(el.childNodes).filter((n) => n.nodeType === 3).map((n) => n.textContent).join('').trim();
}

// English texts given as null in the tables are the markup's own, read before the first relabel.
const markupEnglish = new WeakMap();
function englishOf(el, attr, given) {
  if (given !== null && given !== undefined) return given;
  let rec = markupEnglish.get(el);
  if (!rec) {
    rec = {};
    markupEnglish.set(el, rec);
  }
  if (!(attr in rec)) rec[attr] = attr === 'text' ? ownLabel(el) : (el.getAttribute(attr) || '');
  return rec[attr];
}

function pick(el, attr, pair, col) {
  if (!pair) return null;
  const en = englishOf(el, attr, pair[0]);
  return col === 1 ? pair[1] : en;
}

// The options of a select the language table names, in the interface's language; an area
// that refills such a select calls it so the new options speak the same language.
export function relabelSelectOptions(select) {
  const rows = select && I18N_SELECT_OPTIONS[select.id];
  if (!rows) return;
  const col = state.uiLang === 'zh' ? 1 : 0;
  for (const opt of select.options || []) {
    const row = rows[opt.value];
    if (row) setPlainText(opt, row[col]);
  }
}

// What the author or the documents wrote, never relabelled: the PDF's text, the source
// editor, replies and messages, comments, file and conversation names, typed values.
const USER_CONTENT = [
  '.textLayer', '.cm-editor', '.ai-msg-body', '.ai-md', '.ai-history-title', '.ann-text', '.ann-quote',
  '.tree-name', '.pdf-drawer-title', '#docTitle', '#pdfPanePageLabel', '#codePaneFileLabel', '#aiChatHeadTitle',
  '.style-profile-title', '.style-md-editor', '.composer-quote', '.outline-list', '.raw-log', '.diff-view',
  'textarea', '[contenteditable="true"]', '[data-no-tr]',
].join(', ');

// Texts of the markup that the areas' tables hold (frame/ui_lang.js), in the language:
// whole text nodes, tooltips and placeholders, outside the author's content and outside
// elements the tables above relabel by id or key.
const markupHtml = new WeakMap();

// The markup mostly reads in the language already (English at every start in English): the
// table lookup comes first, and only a text that changes is checked for whose it is.
export function relabelMarkupTexts(root) {
  // A note whose text is broken by markup of its own is one text: its HTML.
  for (const el of root.querySelectorAll('[data-tr-html]')) {
    if (!markupHtml.has(el)) markupHtml.set(el, el.innerHTML.trim());
    const html = tr(markupHtml.get(el));
    if (el.innerHTML !== html) el.innerHTML = html;
  }
  const owned = (el) => !!el.closest(USER_CONTENT) || el.hasAttribute('data-i18n') || !!I18N_BY_ID[el.id];
  const doc = root.ownerDocument || root;
  const walker = doc.createTreeWalker(root, 4 /* NodeFilter.SHOW_TEXT */);
  for (let n = walker.nextNode(); n; n = walker.nextNode()) {
    const text = n.data.trim();
    if (!text) continue;
    const shown = tr(text);
    if (shown === text) continue;
    const parent = n.parentElement;
    if (!parent || owned(parent) || parent.closest('[data-tr-html]')) continue;
    n.data = n.data.replace(text, shown);
  }
  for (const attr of ['title', 'placeholder', 'aria-label', 'label']) {
    for (const el of root.querySelectorAll(`[${attr}]`)) {
      const v = el.getAttribute(attr);
      const shown = tr(v);
      if (shown === v) continue;
      if (el.hasAttribute(`data-i18n-${attr}`) || (I18N_BY_ID[el.id] && I18N_BY_ID[el.id][attr])) continue;
      if (el.closest(USER_CONTENT) && !el.matches('textarea, input')) continue;
      el.setAttribute(attr, shown);
    }
  }
}

// Whether the interface has been in Chinese since start: only then can the walk change the markup.
let markupBeenChinese = false;

export function applyUiLanguage(lang, { persist = true } = {}) {
  const code = lang === 'zh' ? 'zh' : 'en';
  const col = code === 'zh' ? 1 : 0;
  const doc = globalThis.document;
  state.uiLang = code;
  try {
    const root = doc.documentElement;
    const tag = code === 'zh' ? 'zh-CN' : 'en';
    if (root.lang !== tag) root.lang = tag;
  } catch (_) { /* ignored */ }
  if (persist) storageSet(UI_LANG_STORAGE_KEY, code);
  const sel = els.appLangSelect;
  if (sel && sel.value !== code) sel.value = code;

  for (const el of doc.querySelectorAll('[data-i18n]')) {
    const text = t(el.getAttribute('data-i18n'));
    if (text) setLabelPreservingSvg(el, text);
  }
  for (const el of doc.querySelectorAll('[data-i18n-placeholder]')) {
    const text = t(el.getAttribute('data-i18n-placeholder'));
    if (text) setAttr(el, 'placeholder', text);
  }
  for (const el of doc.querySelectorAll('[data-i18n-title]')) {
    const text = t(el.getAttribute('data-i18n-title'));
    if (text) setAttr(el, 'title', text);
  }

  for (const [id, entry] of Object.entries(I18N_BY_ID)) {
    const el = doc.getElementById(id);
    if (!el) continue;
    // Read every English original first, so a label change cannot leak into a later read.
    const text = pick(el, 'text', entry.text, col);
    const title = pick(el, 'title', entry.title, col);
    const placeholder = pick(el, 'placeholder', entry.placeholder, col);
    if (text !== null) setLabelPreservingSvg(el, text);
    if (title !== null) setAttr(el, 'title', title);
    if (placeholder !== null) setAttr(el, 'placeholder', placeholder);
  }

  for (const selectId of Object.keys(I18N_SELECT_OPTIONS)) relabelSelectOptions(doc.getElementById(selectId));

  for (const [selector, en, zh] of I18N_SELECTORS) {
    const el = doc.querySelector(selector);
    if (el) setPlainText(el, col === 1 ? zh : en);
  }

  // The markup is written in English: until a pass into Chinese, the walk would change nothing.
  if (code === 'zh') markupBeenChinese = true;
  if (markupBeenChinese) {
    try { relabelMarkupTexts(doc.body); } catch (e) { console.warn('markup relabel failed:', e); }
  }

  dispatch(EVENTS.languageChanged, { lang: code });
}

export function bindLanguageSelect() {
  const sel = els.appLangSelect;
  if (!sel) return;
  sel.addEventListener('change', () => {
    applyUiLanguage(sel.value, { persist: true });
    showStatus(isZh() ? '界面语言已切换为简体中文' : 'UI language switched to English', 1800);
  });
}

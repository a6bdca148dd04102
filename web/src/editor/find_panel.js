// The editor's find-and-replace panel beyond CodeMirror's own: a count of the matches
// (and which one the selection is) and the panel's words in the interface language.
import { CM6 } from '../frame/state.js';
import { tr, getUiLang } from '../frame/ui_lang.js';
import './texts.js';

// Counting stops here: past it the label says "1000+".
export const COUNT_CAP = 1000;

// {current (1-based, 0 when the selection is no match), total, capped} as the panel shows it.
export function searchCountLabel({ current = 0, total = 0, capped = false } = {}) {
  if (!total) return tr('No matches');
  const n = capped ? `${COUNT_CAP}+` : String(total);
  return current ? tr('{n} of {total}', { n: current, total: n }) : tr('{total} matches', { total: n });
}

// The matches of the panel's query in the document, and the one the main selection covers.
export function countSearchMatches(state, cap = COUNT_CAP) {
  const query = typeof CM6.getSearchQuery === 'function' ? CM6.getSearchQuery(state) : null;
  if (!query || !query.valid || !query.search) return { current: 0, total: 0, capped: false };
  const { from, to } = state.selection.main;
  let total = 0;
  let current = 0;
  const cursor = query.getCursor(state);
  for (let m = cursor.next(); !m.done; m = cursor.next()) {
    total += 1;
    if (m.value.from === from && m.value.to === to) current = total;
    if (total >= cap) return { current, total, capped: true };
  }
  return { current, total, capped: false };
}

function showCount(view) {
  const panel = view.dom.querySelector('.cm-panel.cm-search');
  if (!panel) return;
  let label = panel.querySelector('.cm-search-count');
  if (!label) {
    label = panel.ownerDocument.createElement('span');
    label.className = 'cm-search-count';
    label.setAttribute('aria-live', 'polite');
    const field = panel.querySelector('input[name="search"]');
    if (field && field.nextSibling) panel.insertBefore(label, field.nextSibling); else panel.appendChild(label);
  }
  const text = searchCountLabel(countSearchMatches(view.state));
  if (label.textContent !== text) label.textContent = text;
}

// The panel's own words (CodeMirror asks its phrases facet for them).
const ZH_PHRASES = {
  Find: '查找', Replace: '替换', next: '下一个', previous: '上一个', all: '全部', 'match case': '区分大小写',
  regexp: '正则', 'by word': '全词', replace: '替换', 'replace all': '全部替换', close: '关闭',
  'Go to line': '跳到行', go: '跳转', 'current match': '当前匹配', 'on line': '位于行',
  'replaced match on line $': '已替换第 $ 行的匹配', 'replaced $ matches': '已替换 $ 处匹配',
  'Folded lines': '已折叠的行', 'Unfold line': '展开此行', 'Fold line': '折叠此行',
};

export function editorPhrases() {
  return getUiLang() === 'zh' && CM6.EditorState && CM6.EditorState.phrases ? CM6.EditorState.phrases.of(ZH_PHRASES) : [];
}

export function findPanelExtension() {
  if (!CM6.EditorView) return [];
  return CM6.EditorView.updateListener.of((update) => {
    const open = typeof CM6.searchPanelOpen === 'function' && CM6.searchPanelOpen(update.state);
    if (!open) return;
    const queryChanged = update.transactions.some((t) => t.effects.length > 0);
    if (update.docChanged || update.selectionSet || queryChanged || !update.view.dom.querySelector('.cm-search-count')) {
      showCount(update.view);
    }
  });
}

// Small DOM helpers of the AI area. Every text that comes from the back end, an agent or
// the file system goes in through textContent, a title or an option's text, never as markup.
import { state, els, isShellDesktop, isAiEnabledMode } from '../frame/state.js';

export function isAiSettingsOpen() {
  return !!els.aiSettingsModal && els.aiSettingsModal.classList.contains('visible');
}

// The dialog works only in desktop mode and in the AI workspace modes.
export function aiSettingsAvailable() {
  return isShellDesktop && isAiEnabledMode();
}

export function el(tag, { cls = '', text = null, title = null } = {}, children = []) {
  const node = globalThis.document.createElement(tag);
  if (cls) node.className = cls;
  if (text !== null && text !== undefined) node.textContent = String(text);
  if (title) node.title = String(title);
  for (const c of children) if (c) node.appendChild(c);
  return node;
}

export function withId(node, id) {
  node.id = id;
  return node;
}

// A labelled row of the dialog: the label names `control`; `content` (the control itself
// unless given) fills the row beside it.
export function fieldRow(label, control, { rowId = '', content = control } = {}) {
  const l = el('label', { text: label });
  l.htmlFor = control.id;
  const row = el('div', { cls: 'font-row ai-field-row' }, [l, content]);
  if (rowId) row.id = rowId;
  return row;
}

// Replaces a select's options: [{value, text, title}].
export function fillSelect(select, options, value) {
  if (!select) return;
  select.replaceChildren(...options.map((o) => {
    const opt = globalThis.document.createElement('option');
    opt.value = String(o.value);
    opt.textContent = String(o.text);
    if (o.title) opt.title = String(o.title);
    return opt;
  }));
  if (value !== undefined) select.value = String(value);
}

export function selectValue(id, fallback = '') {
  const s = els[id];
  return s && typeof s.value === 'string' ? s.value : fallback;
}

// Which agents the last settings view found.
export function foundAgents() {
  return {
    agy: !!state.agyFound,
    claude_cli: !!state.claudeCliFound,
    codex_cli: !!state.codexCliFound,
    gemini_cli: !!state.geminiCliFound,
  };
}

export function setBusy(button, busy) {
  if (button) button.disabled = !!busy;
}

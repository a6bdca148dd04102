// Small in-page dialogs: pick one of a few answers, or type one line. Made on demand, so
// they need no markup of their own; Escape and the dimmed area answer with `cancelValue`.
// Their texts show in the interface language when the language tables hold them.
import { escapeHtml } from './state.js';
import { t, tr } from './ui_lang.js';
import './frame_texts.js';

// The dialog's frame: `inner` is its body's markup, `answer(target)` reads a click (undefined
// for a click that answers nothing). Resolves with the answer; `card` is given to `ready`.
function openDialog({ title, inner, cancelValue, answer, ready, extraClass = '' }) {
  const doc = globalThis.document;
  return new Promise((resolve) => {
    const backdrop = doc.createElement('div');
    backdrop.className = `modal-backdrop visible choice-dialog${extraClass}`;
    backdrop.setAttribute('role', 'dialog');
    backdrop.setAttribute('aria-label', tr(title || 'Confirm'));
    backdrop.innerHTML = `<div class="modal-card choice-card"><div class="modal-head"><span>${escapeHtml(tr(title || ''))}</span></div>`
      + `<div class="modal-body">${inner}</div></div>`;
    const finish = (value) => {
      doc.removeEventListener('keydown', onKey, true);
      backdrop.remove();
      resolve(value);
    };
    const onKey = (e) => {
      if (e.key === 'Escape') {
        e.preventDefault();
        e.stopPropagation();
        finish(cancelValue);
      }
    };
    // The dialog is modal: a press in it never reaches the page beneath (whose floating
    // drawers and menus close on a press outside them).
    for (const type of ['pointerdown', 'mousedown', 'pointerup', 'mouseup']) {
      backdrop.addEventListener(type, (e) => e.stopPropagation());
    }
    backdrop.addEventListener('click', (e) => {
      e.stopPropagation();
      const value = answer(e.target, backdrop);
      if (value !== undefined) finish(value);
      else if (e.target === backdrop) finish(cancelValue);
    });
    doc.addEventListener('keydown', onKey, true);
    doc.body.appendChild(backdrop);
    ready(backdrop, finish);
  });
}

const buttonsHtml = (choices) => choices.map((c, i) => `<button type="button" class="btn${c.primary ? ' primary' : ''}${c.danger ? ' danger' : ''}" data-choice="${i}">${escapeHtml(tr(c.label))}</button>`).join('');

export function askChoice({ title, message, choices, cancelValue = 'cancel' }) {
  return openDialog({
    title,
    cancelValue,
    inner: `<p class="choice-message">${escapeHtml(tr(message))}</p><div class="choice-actions">${buttonsHtml(choices)}</div>`,
    answer: (target) => {
      const b = target.closest && target.closest('[data-choice]');
      return b ? choices[Number(b.dataset.choice)].value : undefined;
    },
    ready: (backdrop) => {
      const first = backdrop.querySelector('.btn.primary') || backdrop.querySelector('.btn');
      if (first) first.focus();
    },
  });
}

// One line of text: resolves with what was typed (Enter or OK), null on Cancel or Escape.
export function askText({ title, message, value = '' }) {
  const choices = [{ value: 'ok', label: t('dialog.ok'), primary: true }, { value: null, label: t('unsaved.cancel') }];
  let input = null;
  return openDialog({
    title,
    cancelValue: null,
    extraClass: ' text-dialog',
    inner: `<p class="choice-message">${escapeHtml(tr(message))}</p><input type="text" class="path-input choice-input" spellcheck="false" autocomplete="off">`
      + `<div class="choice-actions">${buttonsHtml(choices)}</div>`,
    answer: (target) => {
      const b = target.closest && target.closest('[data-choice]');
      if (!b) return undefined;
      return choices[Number(b.dataset.choice)].value === 'ok' ? input.value : null;
    },
    ready: (backdrop, finish) => {
      input = backdrop.querySelector('.choice-input');
      input.value = String(value == null ? '' : value);
      input.addEventListener('keydown', (e) => {
        if (e.key !== 'Enter' || e.isComposing) return;
        e.preventDefault();
        finish(input.value);
      });
      input.focus();
      input.select();
    },
  });
}

export function askUnsavedChanges(message) {
  return askChoice({
    title: t('unsaved.title'),
    message,
    choices: [
      { value: 'save', label: t('unsaved.save'), primary: true },
      { value: 'discard', label: t('unsaved.discard'), danger: true },
      { value: 'cancel', label: t('unsaved.cancel') },
    ],
  });
}

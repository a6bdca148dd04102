// A small in-page dialog that asks the user to pick one of a few answers. Made on demand,
// so it needs no markup of its own; Escape and the dimmed area answer with `cancelValue`.
// Its texts show in the interface language when the language tables hold them.
import { escapeHtml } from './state.js';
import { t, tr } from './ui_lang.js';
import './frame_texts.js';

export function askChoice({ title, message, choices, cancelValue = 'cancel' }) {
  const doc = globalThis.document;
  return new Promise((resolve) => {
    const backdrop = doc.createElement('div');
    backdrop.className = 'modal-backdrop visible choice-dialog';
    backdrop.setAttribute('role', 'dialog');
    backdrop.setAttribute('aria-label', tr(title || 'Confirm'));
    const buttons = choices.map((c, i) => `<button type="button" class="btn${c.primary ? ' primary' : ''}${c.danger ? ' danger' : ''}" data-choice="${i}">${escapeHtml(tr(c.label))}</button>`).join('');
    backdrop.innerHTML = `<div class="modal-card choice-card"><div class="modal-head"><span>${escapeHtml(tr(title || ''))}</span></div>`
      + `<div class="modal-body"><p class="choice-message">${escapeHtml(tr(message))}</p>`
      + `<div class="choice-actions">${buttons}</div></div></div>`;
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
    backdrop.addEventListener('click', (e) => {
      const b = e.target.closest && e.target.closest('[data-choice]');
      if (b) finish(choices[Number(b.dataset.choice)].value);
      else if (e.target === backdrop) finish(cancelValue);
    });
    doc.addEventListener('keydown', onKey, true);
    doc.body.appendChild(backdrop);
    const first = backdrop.querySelector('.btn.primary') || backdrop.querySelector('.btn');
    if (first) first.focus();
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

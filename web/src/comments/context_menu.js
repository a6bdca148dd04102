// The floating menu of one comment box.
import { tr } from '../frame/ui_lang.js';
import './texts.js';
import { els, setShown, state, isAiEnabledMode } from '../frame/state.js';
import { isSent, menuPlacement } from './rules.js';

let menuAnn = null;

export const contextMenuAnnotation = () => menuAnn;

export function openAnnContextMenu(ann, clientX, clientY) {
  const menu = els.annContextMenu;
  if (!menu) return;
  menuAnn = ann;
  const sentCount = state.annotations.filter(isSent).length;
  if (els.btnAnnCtxClearSent) {
    els.btnAnnCtxClearSent.textContent = sentCount ? tr('Clear All Green ({n})', { n: sentCount }) : tr('Clear All Green (Done)');
    els.btnAnnCtxClearSent.disabled = !sentCount;
  }
  if (els.btnAnnCtxResend) {
    setShown(els.btnAnnCtxResend, isAiEnabledMode());
    els.btnAnnCtxResend.textContent = tr(isSent(ann) ? 'Resend to AI' : 'Send to AI');
  }
  menu.classList.remove('hidden');
  const r = menu.getBoundingClientRect();
  const pos = menuPlacement(clientX, clientY, r.width, r.height, globalThis.innerWidth, globalThis.innerHeight);
  menu.style.left = `${pos.left}px`;
  menu.style.top = `${pos.top}px`;
}

export function closeAnnContextMenu() {
  menuAnn = null;
  if (els.annContextMenu) els.annContextMenu.classList.add('hidden');
}

export const isAnnContextMenuOpen = () => menuAnn !== null;

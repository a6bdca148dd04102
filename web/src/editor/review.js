// The history (snapshots) and proposals dialogs.
import { tr } from '../frame/ui_lang.js';
import './texts.js';
import { state, els, showStatus } from '../frame/state.js';
import { callTool, toolData } from '../frame/app.js';
import { bindOnce } from '../frame/bind.js';
import { adoptShareMode } from '../frame/workspace_requests.js';
import { openTexFile } from './files.js';
import { renderCompileDrawer, selectedTexEngine, reloadPdfKeepingScroll } from './compile.js';
import { snapshotCardHtml, proposalCardHtml } from './review_html.js';

const HISTORY_EMPTY = 'No backup snapshots saved for this file yet. Snapshots are created automatically before edits, collaborator changes, and proposal accepts.';

function hint(body, text) {
  body.innerHTML = '';
  const d = body.ownerDocument.createElement('div');
  d.className = 'empty-hint';
  d.textContent = tr(text);
  body.appendChild(d);
}

// The proposals dialog lives among the collaboration fragments; made here when a build lacks it.
function ensureProposalsModal() {
  if (els.proposalsModal) return els.proposalsModal;
  const doc = globalThis.document;
  const wrap = doc.createElement('div');
  wrap.innerHTML = '<div id="proposalsModal" class="modal-backdrop" role="dialog" aria-label="Collaborator edit proposals">'
    + '<div class="modal-card"><div class="modal-head"><span>Collaborator Edit Proposals</span>'
    + '<button type="button" id="btnCloseProposalsModal" class="btn modal-close">×</button></div>'
    + '<div id="proposalsModalBody" class="modal-body"></div></div></div>';
  doc.body.appendChild(wrap.firstChild);
  bindReviewControls();
  return els.proposalsModal;
}

export async function openHistoryModal() {
  if (!state.path || !els.historyModal) return;
  const rel = state.editor.relPath;
  if (els.historyModalTitle) els.historyModalTitle.textContent = rel ? tr('Snapshots — {file}', { file: rel }) : tr('Snapshots');
  const body = els.historyModalBody;
  hint(body, 'Loading snapshots...');
  els.historyModal.classList.add('visible');
  try {
    const args = { path: state.path };
    if (rel) args.relPath = rel;
    const data = toolData(await callTool('list_tex_snapshots', args));
    const snaps = (data && Array.isArray(data.snapshots)) ? data.snapshots : [];
    if (!snaps.length) {
      hint(body, HISTORY_EMPTY);
      return;
    }
    body.innerHTML = snaps.map(snapshotCardHtml).join('');
    body.querySelectorAll('[data-action="restore"]').forEach((btn) => {
      const snap = snaps[Number(btn.closest('.snap-item').dataset.index)];
      btn.addEventListener('click', () => restoreSnapshot(btn, snap));
    });
  } catch (_) {
    hint(body, 'Failed to load snapshots.');
  }
}

async function restoreSnapshot(btn, snap) {
  btn.disabled = true;
  btn.textContent = tr('Restoring...');
  let data = null;
  try {
    data = toolData(await callTool('restore_tex_snapshot', { path: state.path, snapshotId: snap.id }));
  } catch (_) {
    data = null;
  }
  if (data && data.restored === true) {
    els.historyModal.classList.remove('visible');
    const rel = data.relPath || snap.relPath;
    await openTexFile(rel, { forceReload: true, discardUnsaved: true });
    showStatus(tr('Restored {file}', { file: rel }), 2200);
    return;
  }
  btn.disabled = false;
  btn.textContent = tr('Restore This Version');
  showStatus('Restore failed', 2000);
}

export async function openProposalsModal() {
  if (!state.path) return;
  const modal = ensureProposalsModal();
  const body = els.proposalsModalBody;
  if (!modal || !body) return;
  if (!modal.classList.contains('visible')) hint(body, 'Loading proposals...');
  modal.classList.add('visible');
  try {
    const data = toolData(await callTool('list_edit_proposals', { path: state.path }));
    const proposals = (data && Array.isArray(data.proposals)) ? data.proposals : [];
    adoptShareMode({ pendingProposalsCount: (data && Number(data.pendingCount)) || 0 });
    if (!proposals.length) {
      hint(body, 'No collaborator edit proposals yet.');
      return;
    }
    body.innerHTML = proposals.map(proposalCardHtml).join('');
    body.querySelectorAll('.proposal-item').forEach((card) => {
      const p = proposals[Number(card.dataset.index)];
      const buttons = [...card.querySelectorAll('[data-action]')];
      buttons.forEach((b) => b.addEventListener('click', () => reviewProposal(p, b.dataset.action, buttons, b)));
    });
  } catch (_) {
    hint(body, 'Failed to load proposals.');
  }
}

async function reviewProposal(p, action, buttons, clicked) {
  buttons.forEach((b) => { b.disabled = true; });
  if (action === 'reject') {
    try {
      await callTool('review_edit_proposal', { path: state.path, proposalId: p.id, action: 'reject' });
    } catch (_) { /* the refreshed list shows the stored status */ }
    await openProposalsModal();
    showStatus('Proposal rejected', 1800);
    return;
  }
  clicked.textContent = tr('Applying...');
  try {
    const data = toolData(await callTool('review_edit_proposal', {
      path: state.path, proposalId: p.id, action: 'accept', recompile: true, engine: selectedTexEngine(),
    }));
    if (data && data.compileResult) {
      state.editor.lastCompile = data.compileResult;
      renderCompileDrawer();
    }
    if (state.editor.relPath && state.editor.relPath === p.relPath) {
      await openTexFile(p.relPath, { forceReload: true, discardUnsaved: true });
    }
    await reloadPdfKeepingScroll();
  } catch (_) { /* the refreshed list shows the stored status */ }
  await openProposalsModal();
  showStatus('Proposal accepted & recompiled ✓', 2400);
}

export function closeReviewModal() {
  for (const el of [els.proposalsModal, els.historyModal]) {
    if (el && el.classList.contains('visible')) {
      el.classList.remove('visible');
      return true;
    }
  }
  return false;
}

export function bindReviewControls() {
  const on = (el, fn) => bindOnce(el, 'click', fn);
  on(els.btnTexHistory, () => openHistoryModal());
  on(els.btnProposals, () => openProposalsModal());
  on(els.btnCloseHistoryModal, () => els.historyModal.classList.remove('visible'));
  on(els.btnCloseProposalsModal, () => els.proposalsModal.classList.remove('visible'));
}

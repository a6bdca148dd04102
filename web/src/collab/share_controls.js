// The settings dialog's live-share button and popover, and the rooms' part of the share-mode
// refresh. This build's back end never runs a live share, so starting one reports why.
import { tr } from '../frame/ui_lang.js';
import './texts.js';
import { state, els, showStatus, setShown } from '../frame/state.js';
import { callTool, toolData } from '../frame/app.js';
import { callArea } from '../frame/areas.js';
import { syncWorkspaceModeUI } from '../frame/workspace_requests.js';
import { bindOnce } from '../frame/bind.js';
import { t } from '../frame/ui_lang.js';

const liveShare = () => state.liveShare || { running: false, shareUrl: null, localUrl: null };

// Not running, the button keeps the settings dialog's own label in the language in use.
export function updateShareUI() {
  const ls = liveShare();
  if (els.btnShare) els.btnShare.textContent = ls.running ? tr('Live ●') : t('settings.shareLive', 'Share Live Link');
  if (els.shareUrlInput) els.shareUrlInput.value = ls.running ? String(ls.shareUrl || ls.localUrl || '') : '';
  if (els.shareStatusLine) els.shareStatusLine.textContent = ls.running ? tr('Live share running') : '';
}

const MODE_HINTS = {
  readonly: 'Collaborators can read and comment.',
  propose: 'Collaborators propose edits; you approve them.',
  edit: 'Collaborators edit and compile directly.',
};

// The rooms' part of the share-mode refresh (the editor shows its own buttons).
export function refreshShareControls() {
  setShown(els.viewModeSep, true);
  setShown(els.workspaceModeSelect, true);
  syncWorkspaceModeUI();
  setShown(els.btnCollab, true);
  const sel = els.shareModeSelect;
  if (sel) {
    sel.value = state.shareMode || 'readonly';
    if (els.shareModeHint) els.shareModeHint.textContent = tr(MODE_HINTS[sel.value] || '');
  }
}

function setSharePopover(open) {
  if (els.sharePopover) els.sharePopover.classList.toggle('visible', !!open);
}

export async function startLiveShare() {
  if (liveShare().running) {
    setSharePopover(!(els.sharePopover && els.sharePopover.classList.contains('visible')));
    return;
  }
  if (!state.path) {
    showStatus('Open a PDF first', 1800);
    return;
  }
  const btn = els.btnShare;
  if (btn) {
    btn.disabled = true;
    btn.textContent = tr('Starting...');
  }
  showStatus('Starting Cloudflare tunnel (~3-5s)...', 5000);
  try {
    const d = toolData(await callTool('start_live_share', { path: state.path })) || {};
    if (d.running) setSharePopover(true);
    else showStatus(typeof d.error === 'string' && d.error ? d.error : 'Failed to start share', 2800);
  } catch (_) {
    showStatus('Failed to start share', 2600);
  } finally {
    if (btn) btn.disabled = false;
    updateShareUI();
  }
}

export function bindShareControls() {
  bindOnce(els.btnShare, 'click', startLiveShare);
  bindOnce(els.btnCloseSharePopover, 'click', () => setSharePopover(false));
  bindOnce(els.btnCopyShareUrl, 'click', async () => {
    const url = els.shareUrlInput ? els.shareUrlInput.value : '';
    if (!url) return;
    const ok = await callArea('comments', 'copyTextRobust', url);
    showStatus(ok ? 'Share link copied!' : 'Copy failed', 1800);
  });
  bindOnce(els.btnOpenProposalsFromShare, 'click', () => {
    setSharePopover(false);
    callArea('editor', 'openProposalsModal');
  });
  bindOnce(els.btnStopShare, 'click', async () => {
    setSharePopover(false);
    try { await callTool('stop_live_share', {}); } catch (_) { /* nothing runs to stop */ }
    updateShareUI();
  });
}

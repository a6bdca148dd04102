// Page start-up: the top-level timers and bindings, then boot() as the last statement.
import { state, storageGet } from '../frame/state.js';
import { callArea } from '../frame/areas.js';
import { app, callTool } from '../frame/app.js';
import { loadAppearancePrefs, applyThemeContext } from './appearance.js';
import { restoreWorkspaceAtStart, getWorkspaceLayoutKey, initWorkspaceLayoutControls } from './layout.js';
import { initShellFramelessWindow } from './titlebar.js';
import { initBarsAutoHideControls } from './autohide.js';
import { initGlobalShortcuts } from './shortcuts.js';
import { initAppSettingsDialog } from './settings_dialog.js';
import { initDesktopFileButtons, initCloseQuestion } from './open_close.js';
import { startPolling } from './polling.js';
import { initUpdateCheck } from './update_check.js';
import { announceShareMode } from './share_mode.js';
import './initial_payload.js';

async function steps() {
  Promise.resolve().then(initShellFramelessWindow).catch(() => {});
  const hadStoredLayout = !!storageGet(getWorkspaceLayoutKey(), '');
  await restoreWorkspaceAtStart(hadStoredLayout);
  await app.connect();
  loadAppearancePrefs();
  callArea('chat', 'loadCenteredWidePref');
  applyThemeContext(app.getHostContext());
  const caps = app.getHostCapabilities() || {};
  state.canSendMessage = !!caps.message;
  state.canUpdateContext = !!caps.updateModelContext;
  callArea('comments', 'renderCommentsSidebar');
  announceShareMode();
  callArea('reader', 'loadPdfDrawerPref');
  callArea('reader', 'restoreOpenPdfTabsFromStorage');
  callArea('chat', 'loadActiveAiThreadFromStorage');
  callArea('chat', 'syncAiDrawerLayout');
  callArea('reader', 'syncPdfDrawerLayout');
  Promise.resolve().then(() => callArea('chat', 'syncAiEffortConfig')).catch(() => {});
}

async function readLiveShareStatus() {
  try {
    const r = await callTool('get_live_share_status', {});
    const d = r && r.structuredContent;
    if (d && typeof d === 'object') {
      state.liveShare = d;
      if (typeof d.shareMode === 'string') state.shareMode = d.shareMode;
      callArea('collab', 'updateShareUI');
      announceShareMode();
    }
  } catch (_) { /* ignored */ }
}

export async function boot() {
  globalThis.__TWV_APP_BOOTED__ = true;
  try {
    await steps();
  } catch (e) {
    console.error('[tavrin] Connect failed:', e);
    return;
  }
  await callArea('collab', 'loadCollabConfig');
  await readLiveShareStatus();
}

// Everything that is bound when the script loads, before boot runs.
export function installPageScript() {
  initBarsAutoHideControls();
  initWorkspaceLayoutControls();
  initGlobalShortcuts();
  initAppSettingsDialog();
  initDesktopFileButtons();
  initCloseQuestion();
  startPolling();
  initUpdateCheck();
}

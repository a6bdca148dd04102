// The AI settings area, wired in one place: the AI settings dialog with its engine pills,
// agent boxes and agy model picker, the quota badge, banner and box, and the usage box. It
// registers its commands under `ai`, closes its dialog from the Escape chain and redraws
// its views when the interface language changes.
import { registerArea } from '../frame/areas.js';
import { els } from '../frame/state.js';
import { on, EVENTS } from '../frame/events.js';
import { addDialogEscapeStep } from '../frame/escape_chain.js';
import { bindOnce } from '../frame/bind.js';
import * as dialog from './settings_dialog.js';
import * as picker from './agy_picker.js';
import { AGENT_BOXES, buildAgentBoxes } from './agent_boxes.js';
import { renderAiQuotaUI, refreshAiQuota, openExternalQuotaUrl } from './quota_view.js';
import {
  refreshAiUsageStats, resetAiUsageStats, redrawAiUsageStats,
} from './usage_view.js';

registerArea('ai', {
  openAiSettingsModal: dialog.openAiSettingsModal,
  renderAiLastRun: dialog.renderAiLastRun,
  openExternalQuotaUrl,
  refreshAiQuota,
  refreshAiUsageStats,
  getEffectiveAgyModels: picker.getEffectiveAgyModels,
  ensureAgyModels: picker.ensureAgyModels,
  adoptAgyChoice: picker.adoptAgyChoice,
});

addDialogEscapeStep('aiSettingsModal', 700, () => dialog.closeAiSettingsModal());

on(EVENTS.languageChanged, () => {
  redrawAiUsageStats();
  renderAiQuotaUI();
  dialog.renderAiLastRun();
}, { by: 'ai' });

const swallow = (p) => Promise.resolve(p).catch((e) => console.warn('[tavrin] AI settings:', e));

function bind(id, type, fn) {
  bindOnce(els[id], type, (e) => swallow(fn(e)));
}

// The quota badge and the banner's button belong to the chat pane's markup, which may come
// later than this script (or with a live interface): one listener on the document serves them.
function onDocumentClick(e) {
  const target = e.target && e.target.closest ? e.target : null;
  if (!target) return;
  if (target.closest('#btnAiQuotaBadge')) {
    swallow(dialog.openAiSettingsModal('').then(() => refreshAiQuota({ force: true })));
  } else if (target.closest('[data-ai-action="openSettingsFromBanner"]')) {
    swallow(dialog.openAiSettingsModal(''));
  }
}

function install() {
  const doc = globalThis.document;
  buildAgentBoxes();
  bindOnce(doc.body, 'click', onDocumentClick);
  bind('btnCloseAiModal', 'click', dialog.closeAiSettingsModal);
  bind('btnCancelAiModal', 'click', dialog.closeAiSettingsModal);
  bind('btnSaveAiSettings', 'click', dialog.saveAiSettingsFromDialog);
  bind('btnAiRescan', 'click', dialog.rescanAi);
  bind('btnCopyAiPromptFallback', 'click', dialog.copyPendingPrompt);
  bind('btnAddAiExtraDir', 'click', dialog.addAiExtraDir);
  bind('btnLaunchAgyLogin', 'click', dialog.launchAgyLogin);
  bind('aiProviderSelect', 'change', dialog.onProviderSelectChange);
  bind('aiAgyVendorSelect', 'change', picker.onAgyVendorChange);
  bind('aiAgyModelSelect', 'change', picker.onAgyModelChange);
  bind('aiAgyEffortSelect', 'change', picker.onAgyEffortChange);
  bind('btnRefreshAgyModels', 'click', () => picker.loadAgyModelsList(els.aiAgyModelSelect ? els.aiAgyModelSelect.value : '', { refresh: true }));
  bind('btnRefreshAiQuota', 'click', () => refreshAiQuota({ force: true }));
  bind('btnRefreshAiUsageStats', 'click', refreshAiUsageStats);
  bind('btnResetAiUsageStats', 'click', resetAiUsageStats);
  for (const box of AGENT_BOXES) {
    bind(`btnLaunch${box.ids}Login`, 'click', () => dialog.launchAgentLogin(box.kind));
    bind(`btnToggle${box.ids}Path`, 'click', () => dialog.toggleAgentPath(box.ids));
  }
  const pills = els.aiEnginePills;
  if (pills) {
    for (const pill of pills.querySelectorAll('[data-pill]')) {
      bindOnce(pill, 'click', () => swallow(dialog.onEnginePillClick(pill.dataset.pill)));
    }
  }
  dialog.renderAiExtraDirsList();
}

if (globalThis.document) {
  if (globalThis.document.readyState === 'loading') globalThis.document.addEventListener('DOMContentLoaded', install);
  else install();
}

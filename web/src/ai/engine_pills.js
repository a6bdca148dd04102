// The engine pills and which of the dialog's boxes show, from the engine select and the agy
// picker's current choice.
import { state, els, setShown } from '../frame/state.js';
import { detectAgyModelVendor } from './agy_models.js';
import { enginePillsView, fieldVisibility } from './settings_rules.js';
import { renderAiQuotaUI } from './quota_view.js';
import { foundAgents, selectValue } from './dom.js';
import { webProviderIds } from './web_boxes.js';

export function currentProvider() {
  return selectValue('aiProviderSelect', '') || 'auto';
}

// The agy model chosen now (the model select, else the saved model) and its vendor pool.
export function currentAgyChoice() {
  const model = selectValue('aiAgyModelSelect', '') || state.agyModel || '';
  const vendor = selectValue('aiAgyVendorSelect', '') || detectAgyModelVendor(model);
  return { model, vendor };
}

export function syncAiEnginePills() {
  const host = els.aiEnginePills;
  if (!host) return;
  const { vendor } = currentAgyChoice();
  const views = new Map(enginePillsView(currentProvider(), vendor, foundAgents(), webProviderIds()).map((v) => [v.key, v]));
  for (const pill of host.querySelectorAll('[data-pill]')) {
    const v = views.get(pill.dataset.pill);
    if (!v) continue;
    pill.classList.toggle('active', v.active);
    pill.setAttribute('aria-pressed', v.active ? 'true' : 'false');
    setShown(pill, !v.hidden);
    const dot = pill.querySelector('.cli-dot');
    if (dot) dot.hidden = !v.dot;
  }
}

export function syncAiProviderFieldsVisibility() {
  syncAiEnginePills();
  const shown = fieldVisibility(currentProvider(), foundAgents(), webProviderIds());
  for (const [id, on] of Object.entries(shown)) setShown(els[id], on);
  renderAiQuotaUI();
}

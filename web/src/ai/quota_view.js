// The quota badge under the chat input, the low-quota banner above it and the quota box of
// the AI settings dialog, drawn from state.aiQuotaGroups. The badge and the banner are the
// chat pane's elements: each is drawn when the page has it.
import { state, els, setShown } from '../frame/state.js';
import { callToolSafe } from '../frame/app.js';
import { tr } from '../frame/ui_lang.js';
import { shellInvoke } from '../frame/bridge.js';
import {
  resolveActiveQuotaGroup, quotaBadgeView, quotaBannerView, quotaBoxView,
} from './quota_rules.js';
import { el, isAiSettingsOpen, selectValue, setBusy } from './dom.js';

// What decides the active group: the dialog's selects while it is open, else the saved choice.
export function quotaContext() {
  if (isAiSettingsOpen()) {
    const agyModel = selectValue('aiAgyModelSelect', '');
    return {
      provider: selectValue('aiProviderSelect', '') || state.aiConfiguredProvider || 'auto',
      agyModel,
      agyVendor: agyModel ? undefined : selectValue('aiAgyVendorSelect', ''),
    };
  }
  return { provider: state.aiConfiguredProvider || 'auto', agyModel: state.agyModel || '' };
}

export function activeQuotaGroup() {
  return resolveActiveQuotaGroup(state.aiQuotaGroups, quotaContext());
}

function renderBadge(groups, active) {
  const badge = els.btnAiQuotaBadge;
  if (!badge) return;
  const view = quotaBadgeView(groups, active);
  badge.classList.remove('quota-ok', 'quota-warn', 'quota-low');
  if (view.hidden) {
    setShown(badge, false);
    return;
  }
  badge.classList.add(view.cls);
  badge.textContent = view.text;
  badge.title = view.title;
  setShown(badge, true);
}

function renderBanner(active) {
  const banner = els.aiLowQuotaBanner;
  if (!banner) return;
  const view = quotaBannerView(active);
  if (!view.shown) {
    banner.classList.remove('critical');
    banner.replaceChildren();
    setShown(banner, false);
    return;
  }
  banner.classList.toggle('critical', view.critical);
  const line = el('span', {}, [
    globalThis.document.createTextNode('\u26A0 '),
    el('b', { text: view.title }),
    globalThis.document.createTextNode(tr(' 剩余额度仅 ')),
    el('b', { text: `${view.pct}%` }),
    globalThis.document.createTextNode(tr('，以防中断可切换其他满额模型/CLI')),
  ]);
  const button = el('button', { cls: 'btn ai-banner-btn', text: tr('切换模型') });
  button.type = 'button';
  button.dataset.aiAction = 'openSettingsFromBanner';
  banner.replaceChildren(line, button);
  setShown(banner, true, 'flex');
}

function renderBox(active) {
  const box = els.aiQuotaBox;
  const list = els.aiQuotaGroupsList;
  if (!box || !list) return;
  const view = quotaBoxView(active);
  if (!view) {
    list.replaceChildren();
    setShown(box, false);
    return;
  }
  const title = el('div', { cls: 'ai-quota-group-title' }, [el('span', {}, [
    globalThis.document.createTextNode(view.title),
    globalThis.document.createTextNode(tr(' · 当前使用')),
  ])]);
  if (view.usageUrl) {
    const link = el('button', { cls: 'btn ai-box-btn ai-quota-link', text: tr('↗ 官网核对'), title: view.usageUrl });
    link.type = 'button';
    link.addEventListener('click', () => { openExternalQuotaUrl(view.usageUrl); });
    title.appendChild(link);
  }
  const group = el('div', { cls: 'ai-quota-group current' }, [title]);
  for (const row of view.rows) {
    const fill = el('div', { cls: `ai-quota-fill${row.fill ? ` ${row.fill}` : ''}` });
    fill.style.width = `${row.width}%`;
    group.appendChild(el('div', { cls: 'ai-quota-row' }, [
      el('span', { cls: 'ai-quota-lbl', text: row.label }),
      el('div', { cls: 'ai-quota-track' }, [fill]),
      el('span', { cls: 'ai-quota-pct', text: row.pctText }),
      el('span', { cls: 'ai-quota-reset', text: row.reset, title: row.resetTitle }),
    ]));
  }
  if (view.note) group.appendChild(el('div', { cls: 'ai-quota-note', text: view.note }));
  list.replaceChildren(group);
  setShown(box, true);
}

export function renderAiQuotaUI() {
  const groups = Array.isArray(state.aiQuotaGroups) ? state.aiQuotaGroups : [];
  const active = resolveActiveQuotaGroup(groups, quotaContext());
  renderBadge(groups, active);
  renderBanner(active);
  renderBox(active);
}

export async function refreshAiQuota({ force = false } = {}) {
  const button = els.btnRefreshAiQuota;
  setBusy(button, true);
  try {
    const r = await callToolSafe('get_ai_quota', { refresh: !!force });
    const data = r.data;
    if (!data || !Array.isArray(data.groups)) return;
    state.aiQuotaGroups = data.groups;
    if (!isAiSettingsOpen()) {
      if (data.provider) state.aiConfiguredProvider = String(data.provider);
      if (typeof data.agyModel === 'string') state.agyModel = data.agyModel;
    }
    renderAiQuotaUI();
  } finally {
    setBusy(button, false);
  }
}

// Through the shell to the system browser; when the shell refuses, the web view opens it in
// a window without access to this page. Only web addresses go anywhere: the fallback must
// never run a script address.
export async function openExternalQuotaUrl(url) {
  const address = String(url || '').trim();
  if (!address) return false;
  if (!/^https?:\/\//i.test(address)) return false;
  try {
    await shellInvoke('open_external_url', { url: address });
  } catch (_) {
    globalThis.open(address, '_blank', 'noopener,noreferrer');
  }
  return true;
}

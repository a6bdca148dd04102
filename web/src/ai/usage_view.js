// The usage box of the AI settings dialog: four key figures and one row per engine and model.
import { state, els, showStatus } from '../frame/state.js';
import { callToolSafe } from '../frame/app.js';
import { isZh } from '../frame/ui_lang.js';
import { askChoice } from '../frame/choice_dialog.js';
import { usageSummaryTiles, usageRows, USAGE_TEXTS } from './usage_rules.js';
import { el, setBusy } from './dom.js';

export function renderAiUsageStatsUI(stats) {
  const zh = isZh();
  const grid = els.aiUsageSummaryGrid;
  const list = els.aiUsageBucketsList;
  if (grid) {
    grid.replaceChildren(...usageSummaryTiles(stats, zh).map((t) => el('div', { cls: 'ai-usage-kpi', title: t.title }, [
      el('div', { cls: 'ai-usage-kpi-lbl', text: t.label }),
      el('div', { cls: `ai-usage-kpi-val${t.cls ? ` ${t.cls}` : ''}`, text: t.value }),
    ])));
  }
  if (!list) return;
  const rows = usageRows(stats, zh);
  const L = zh ? USAGE_TEXTS.zh : USAGE_TEXTS.en;
  if (!rows.length) {
    list.replaceChildren(el('div', { cls: 'ai-usage-empty', text: L.empty }));
    return;
  }
  const head = el('div', { cls: 'ai-usage-row head' }, [
    el('span', { cls: 'ai-usage-model', text: L.head[0] }),
    el('span', { cls: 'ai-usage-num', text: L.head[1] }),
    el('span', { cls: 'ai-usage-num', text: L.head[2] }),
    el('span', { cls: 'ai-usage-cache', text: L.head[3] }),
  ]);
  list.replaceChildren(head, ...rows.map((r) => el('div', { cls: 'ai-usage-row', title: r.title }, [
    el('span', { cls: 'ai-usage-model', text: r.label }),
    el('span', { cls: 'ai-usage-num', text: r.calls }),
    el('span', { cls: 'ai-usage-num', text: r.tokens }),
    el('span', { cls: `ai-usage-cache ${r.cacheCls}`, text: r.cache }),
  ])));
}

function adopt(data) {
  if (!data || typeof data !== 'object' || !data.totals) return false;
  state.aiUsageStats = data;
  renderAiUsageStatsUI(data);
  return true;
}

export async function refreshAiUsageStats() {
  const button = els.btnRefreshAiUsageStats;
  setBusy(button, true);
  try {
    const r = await callToolSafe('get_ai_usage_stats', {});
    adopt(r.data);
  } finally {
    setBusy(button, false);
  }
}

export async function resetAiUsageStats() {
  const L = isZh() ? USAGE_TEXTS.zh : USAGE_TEXTS.en;
  const zh = isZh();
  const answer = await askChoice({
    title: zh ? '清空用量统计' : 'Clear usage statistics',
    message: L.confirmReset,
    choices: [{ value: 'clear', label: zh ? '清空' : 'Clear', danger: true }, { value: 'cancel', label: zh ? '取消' : 'Cancel' }],
  });
  if (answer !== 'clear') return;
  const r = await callToolSafe('reset_ai_usage_stats', {});
  if (adopt(r.data)) showStatus(L.cleared, 1800);
}

// A language change redraws what is held, without asking the back end again.
export function redrawAiUsageStats() {
  if (state.aiUsageStats) renderAiUsageStatsUI(state.aiUsageStats);
}

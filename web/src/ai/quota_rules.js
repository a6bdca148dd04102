// Which subscription quota the chosen engine draws on, and what the badge, the low-quota
// banner and the quota box show for it. Plain data in, plain data out; the texts, and the
// back end's group titles, notes and bucket labels, come out in the interface language.
import { tr } from '../frame/ui_lang.js';
import './texts.js';
import { detectAgyModelVendor } from './agy_models.js';
import { formatQuotaResetCountdown } from './quota_countdown.js';

const BATTERY = '\u{1F50B}';
const WARNING = '\u26A0';

const isNum = (v) => typeof v === 'number' && Number.isFinite(v);

// `ctx`: the engine (`provider`), the agy model, and `agyVendor` when the dialog's vendor
// select decides (the dialog is open and no model is chosen).
export function resolveActiveQuotaGroup(groups, ctx = {}) {
  const list = Array.isArray(groups) ? groups.filter((g) => g && typeof g === 'object') : [];
  if (!list.length) return null;
  const provider = ctx.provider || 'auto';
  if (provider === 'claude_cli') return list.find((g) => g.vendorKey === 'claude') || null;
  if (provider === 'codex_cli') return list.find((g) => g.vendorKey === 'codex') || null;
  if (provider !== 'auto' && provider !== 'agy') return null;
  const model = String(ctx.agyModel || '');
  const vendor = !model && ctx.agyVendor !== undefined ? String(ctx.agyVendor || '') : detectAgyModelVendor(model);
  const pool = vendor === 'anthropic' || vendor === 'openai' ? 'anthropic' : 'google';
  return list.find((g) => g.provider === 'agy' && g.vendorKey === pool) || list[0];
}

export function shortQuotaPoolBadgeName(group) {
  if (!group) return '';
  if (group.provider === 'agy' && group.vendorKey === 'anthropic') return tr('附赠Claude');
  if (group.provider === 'agy' && group.vendorKey === 'google') return 'Gemini';
  if (group.vendorKey === 'codex') return 'Codex';
  if (group.vendorKey === 'claude') return 'Claude';
  return '';
}

// The level of a remaining share: low at 10 % or less, warn at 25 % or less.
export function quotaLevel(pct) {
  if (!isNum(pct)) return 'ok';
  if (pct <= 10) return 'low';
  if (pct <= 25) return 'warn';
  return 'ok';
}

// A bucket's label (else its window), in the language: the back end names its two
// windows "5h 额度" and "周额度".
const bucketLabel = (b) => tr(String(b.label || b.window || ''));

const textOf = (v) => tr(v === undefined || v === null ? '' : String(v));

function bucketLine(b, now) {
  const countdown = formatQuotaResetCountdown(b, now);
  return `${bucketLabel(b)} ${b.remainingPct}%${countdown ? ` (${countdown})` : ''}`;
}

// {hidden} or {hidden: false, cls, text, title}.
export function quotaBadgeView(groups, active, now = Date.now()) {
  const list = Array.isArray(groups) ? groups.filter((g) => g && typeof g === 'object') : [];
  if (!list.length) return { hidden: true };
  const shown = active || list.find((g) => isNum(g.minRemainingPct)) || list[0];
  const pct = isNum(shown.minRemainingPct) ? shown.minRemainingPct : null;
  const name = shortQuotaPoolBadgeName(shown);
  const level = quotaLevel(pct);
  let text;
  if (pct === null) text = `${BATTERY} ${name || tr('额度')}`;
  else text = `${level === 'low' ? WARNING : BATTERY} ${name ? `${name} ` : ''}${pct}%`;
  const lines = list.map((g) => {
    const buckets = Array.isArray(g.buckets) ? g.buckets.filter((b) => b && typeof b === 'object') : [];
    const detail = buckets.length ? buckets.map((b) => bucketLine(b, now)).join(' · ') : textOf(g.note || '需前往官网查看');
    return `${textOf(g.title)}${g === active ? tr(' ★当前') : ''}: ${detail}`;
  });
  return {
    hidden: false,
    cls: `quota-${level}`,
    text,
    title: `${tr('订阅剩余额度（点击打开面板刷新）：')}\n${lines.join('\n')}`,
  };
}

// Shown only for the active group at 15 % or less; red at 5 % or less. No fallback group.
export function quotaBannerView(active) {
  if (!active || !isNum(active.minRemainingPct) || active.minRemainingPct > 15) return { shown: false };
  return {
    shown: true,
    critical: active.minRemainingPct <= 5,
    title: textOf(active.title),
    pct: active.minRemainingPct,
  };
}

// The quota box's one group: its title line, one row per bucket and its note.
export function quotaBoxView(active, now = Date.now()) {
  if (!active) return null;
  const buckets = Array.isArray(active.buckets) ? active.buckets.filter((b) => b && typeof b === 'object') : [];
  const rows = buckets.map((b) => {
    const pct = isNum(b.remainingPct) ? b.remainingPct : 100;
    const width = Math.max(0, Math.min(100, pct));
    const level = quotaLevel(width);
    return {
      label: bucketLabel(b),
      width,
      fill: level === 'ok' ? '' : level,
      pctText: `${width}%`,
      reset: formatQuotaResetCountdown(b, now),
      resetTitle: String(b.hint || b.resetTime || ''),
    };
  });
  return {
    title: textOf(active.title),
    usageUrl: typeof active.usageUrl === 'string' ? active.usageUrl : '',
    rows,
    note: active.note ? textOf(active.note) : '',
  };
}

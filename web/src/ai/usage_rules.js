// What the usage box shows for a statistics answer: four key figures and one row per
// engine and model, in English or Chinese. Plain data out; the view writes it as text.
import { formatCompactTokens, cacheHitLevel, formatCacheHit } from './token_format.js';

const count = (v) => (typeof v === 'number' && Number.isFinite(v) ? v : 0);
const pctOrNull = (v) => (typeof v === 'number' && Number.isFinite(v) ? v : null);
const grouped = (n) => Math.round(count(n)).toLocaleString();

export const USAGE_TEXTS = Object.freeze({
  en: {
    calls: 'Total Calls', input: 'Input Tokens', output: 'Output Tokens', cache: 'Cache Hit',
    inputTitle: (cr) => `Total input tokens (cache read: ${cr})`,
    cacheTitle: 'Cache read tokens / total input tokens (across calls reporting usage)',
    empty: 'No usage recorded yet. Send an AI message to track calls, tokens, and input cache hit rate per engine and model.',
    head: ['Engine · Model', 'Calls', 'In / Out', 'Cache Hit'],
    confirmReset: 'Clear all local cumulative AI model call and token usage statistics?',
    cleared: 'Model usage stats cleared',
  },
  zh: {
    calls: '总调用次数', input: '输入 Token', output: '输出 Token', cache: '缓存命中率',
    inputTitle: (cr) => `累计输入 Token（含缓存读取 ${cr}）`,
    cacheTitle: '缓存读取 Token / 总输入 Token（按已上报 Token 的调用统计）',
    empty: '暂无调用记录——发送一次 AI 对话后，此处将自动按引擎与模型汇总次数、Token 用量及输入缓存命中率。',
    head: ['引擎 · 模型', '次数', '输入 / 输出', '缓存命中'],
    confirmReset: '确定清空本地累计的 AI 模型调用与 Token 用量统计吗？',
    cleared: '已清空模型用量统计',
  },
});

// The four tiles: [{label, value, title, cls}].
export function usageSummaryTiles(stats, zh = false) {
  const L = zh ? USAGE_TEXTS.zh : USAGE_TEXTS.en;
  const t = (stats && stats.totals && typeof stats.totals === 'object') ? stats.totals : {};
  const hit = pctOrNull(t.cacheHitPct);
  const level = cacheHitLevel(hit);
  return [
    { label: L.calls, value: String(count(t.calls)), title: '', cls: '' },
    { label: L.input, value: formatCompactTokens(count(t.inputTokens)), title: L.inputTitle(formatCompactTokens(count(t.cacheReadTokens))), cls: '' },
    { label: L.output, value: formatCompactTokens(count(t.outputTokens)), title: '', cls: '' },
    { label: L.cache, value: formatCacheHit(hit), title: L.cacheTitle, cls: level === 'none' ? '' : `cache-${level}` },
  ];
}

// One row of a bucket: {label, calls, tokens, cache, cacheCls, title}.
export function usageRow(bucket, zh = false) {
  const b = bucket && typeof bucket === 'object' ? bucket : {};
  const label = `${b.providerLabel || b.provider || 'AI'} · ${b.model || 'default'}`;
  const calls = count(b.calls);
  const withUsage = count(b.callsWithUsage) > 0;
  const hit = pctOrNull(b.cacheHitPct);
  const cost = count(b.costUsd);
  let title;
  if (!withUsage) {
    title = zh ? `${label}\n调用: ${calls} 次（该引擎当前未返回 Token 明细）`
      : `${label}\nCalls: ${calls} (token usage not reported by this engine)`;
  } else if (zh) {
    title = [label, `调用: ${calls} 次`,
      `输入: ${grouped(b.inputTokens)} (缓存读取 ${grouped(b.cacheReadTokens)}, 写入 ${grouped(b.cacheWriteTokens)})`,
      `输出: ${grouped(b.outputTokens)}`, ...(cost !== 0 ? [`估算费用: $${cost.toFixed(4)}`] : [])].join('\n');
  } else {
    title = [label, `Calls: ${calls}`,
      `Input: ${grouped(b.inputTokens)} (cache read ${grouped(b.cacheReadTokens)}, write ${grouped(b.cacheWriteTokens)})`,
      `Output: ${grouped(b.outputTokens)}`, ...(cost !== 0 ? [`Est. Cost: $${cost.toFixed(4)}`] : [])].join('\n');
  }
  return {
    label,
    calls: String(calls),
    tokens: withUsage ? `${formatCompactTokens(count(b.inputTokens))} / ${formatCompactTokens(count(b.outputTokens))}` : '—',
    cache: formatCacheHit(hit),
    cacheCls: cacheHitLevel(hit),
    title,
  };
}

export function usageRows(stats, zh = false) {
  const buckets = stats && Array.isArray(stats.buckets) ? stats.buckets : [];
  return buckets.filter((b) => b && typeof b === 'object').map((b) => usageRow(b, zh));
}

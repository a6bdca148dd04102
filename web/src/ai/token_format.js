// Short forms of token counts and cache-hit rates for the usage view.

// "0" for nothing, a non-number or a negative count; "1.23M", "12.3k", else a whole number.
export function formatCompactTokens(n) {
  const v = Number(n === undefined || n === null ? 0 : n);
  if (!Number.isFinite(v) || v <= 0) return '0';
  if (v >= 1e6) return `${(v / 1e6).toFixed(2)}M`;
  if (v >= 1e3) return `${(v / 1e3).toFixed(1)}k`;
  return String(Math.round(v));
}

// The class a cache-hit rate earns: 50 % and more is good, 15 % and more middling.
export function cacheHitLevel(pct) {
  if (typeof pct !== 'number' || !Number.isFinite(pct)) return 'none';
  if (pct >= 50) return 'good';
  if (pct >= 15) return 'mid';
  return 'none';
}

export function formatCacheHit(pct) {
  return typeof pct === 'number' && Number.isFinite(pct) ? `${pct.toFixed(1)}%` : '—';
}

// Arms run as pairs (A, B, A, B, ...) so that load drift falls on both; a figure is the
// median of the pairs' ratios B / A with their spread.
export function pairRatios(pairs) {
  const ratios = pairs.map(([a, b]) => b / a).sort((x, y) => x - y);
  const mid = ratios.length >> 1;
  const median = ratios.length % 2 ? ratios[mid] : (ratios[mid - 1] + ratios[mid]) / 2;
  return { median, min: ratios[0], max: ratios[ratios.length - 1], count: ratios.length };
}

export function ratioLine(label, pairs, goal = '') {
  const r = pairRatios(pairs);
  const f = (x) => x.toFixed(3);
  return `${label}: median ${f(r.median)} (min ${f(r.min)}, max ${f(r.max)}) over ${r.count} interleaved pair(s)${goal ? `; goal ${goal}` : ''}`;
}

export const mb = (n) => `${(n / 1048576).toFixed(1)} MB`;

export function argValue(argv, name, fallback) {
  const i = argv.indexOf(name);
  return i >= 0 && argv[i + 1] !== undefined ? Number(argv[i + 1]) : fallback;
}

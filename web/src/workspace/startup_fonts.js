// The interface's font stacks without the named families this machine does not have, set
// before the first frame. WebKitGTK looks a missing family up again for every size and
// weight the interface draws, and each failed look-up walks fontconfig's whole list of
// substitutes: with the stacks of theme.css and none of their named fonts installed, some
// seventy such searches held the first frame back by about a tenth of its time. A family is
// dropped only when the engine itself draws nothing with it, so what is drawn stays the same.
// In the window the shell has already asked fontconfig (answeredFamilyProbe); elsewhere the
// engine is asked through a canvas. Runs in the head (web/build.mjs inlines it), once a load.

// CSS's generic families, always kept (a probe behind `monospace` cannot tell `monospace`
// from nothing). The ui-* ones are left to the probe: WebKitGTK looks them up as names.
const GENERIC = new Set([
  'serif', 'sans-serif', 'monospace', 'cursive', 'fantasy', 'system-ui', 'emoji', 'math', 'fangsong',
]);

// The stacks to trim, each by the hook its theme rule reads first (`var(--font-sans, ...)`):
// a value the host or the author puts there later still wins.
export const FONT_STACKS = [
  { stack: '--font-ui', hook: '--font-sans' },
  { stack: '--font-code', hook: '--font-mono' },
];

// The families of a font-family value, each as written (quotes kept); commas inside quotes
// belong to the name.
export function splitFontStack(text) {
  const out = [];
  let cur = '';
  let quote = '';
  for (const ch of String(text || '')) {
    if (quote) {
      if (ch === quote) quote = '';
      cur += ch;
    } else if (ch === '"' || ch === "'") {
      quote = ch;
      cur += ch;
    } else if (ch === ',') {
      if (cur.trim()) out.push(cur.trim());
      cur = '';
    } else {
      cur += ch;
    }
  }
  if (cur.trim()) out.push(cur.trim());
  return out;
}

export const isGenericFamily = (family) => GENERIC.has(family.toLowerCase());

// The stack with the named families that `drawsWith` says the engine cannot use taken out.
export function availableFontStack(families, drawsWith) {
  return families.filter((family) => isGenericFamily(family) || drawsWith(family));
}

// Asks the engine whether it draws anything with a family: a sample set in it, with two
// different generic families behind it, measures as each generic alone only when the family
// is missing. A family the canvas refuses to parse counts as present (kept). It asks at the
// size and weight of the interface's own text (theme.css), so the engine's look-ups of the
// generic families serve the first view too.
const SAMPLE = 'mmmmmmmmmmlli WW@#0123456789 永字中文かな한글';
const PROBE_SIZE = '13px';
export function canvasFamilyProbe(doc) {
  let ctx = null;
  try { ctx = doc.createElement('canvas').getContext('2d'); } catch (_) { ctx = null; }
  if (!ctx) return () => true;
  const SENTINEL = `${PROBE_SIZE} sans-serif`;
  const width = (font) => {
    ctx.font = SENTINEL;
    ctx.font = font;
    if (ctx.font === SENTINEL && font !== SENTINEL) return null;
    return ctx.measureText(SAMPLE).width;
  };
  const fallbacks = ['monospace', 'sans-serif'].map((generic) => ({ generic, width: width(`${PROBE_SIZE} ${generic}`) }));
  return (family) => fallbacks.some(({ generic, width: alone }) => {
    const w = width(`${PROBE_SIZE} ${family}, ${generic}`);
    return w === null || w !== alone;
  });
}

// A family's name as fontconfig knows it: the CSS quotes taken off.
export const unquotedFamily = (family) => String(family).replace(/^(["'])(.*)\1$/, '$2');

// The named families of the stacks as theme.css writes them (the fallback of each stack's
// `var(hook, ...)`), unquoted and once each: the list web/build.mjs hands the window's
// shell, which asks fontconfig about them before the page loads.
export function namedFamiliesOfStacks(cssText) {
  const names = new Set();
  for (const { stack, hook } of FONT_STACKS) {
    const rule = new RegExp(`${stack}\\s*:\\s*var\\(\\s*${hook}\\s*,([^;]*)\\)\\s*;`).exec(cssText);
    if (!rule) continue;
    for (const family of splitFontStack(rule[1])) if (!isGenericFamily(family)) names.add(unquotedFamily(family));
  }
  return [...names];
}

// The window's shell answers for the stacks' named families before the page loads
// (`__TWV_FONT_FAMILIES__`, by unquoted name), asking fontconfig in the program: the engine
// spends some 4 ms of the first frame on each family it is asked about. A family without an
// answer, or a page without the shell's answers, goes to the engine's own probe, made on
// first need.
export function answeredFamilyProbe(answers, makeProbe) {
  let probe = null;
  return (family) => {
    const name = unquotedFamily(family);
    if (answers && Object.hasOwn(answers, name) && typeof answers[name] === 'boolean') return answers[name];
    probe = probe || makeProbe();
    return probe(family);
  };
}

const shellAnswers = (doc) => (doc.defaultView && doc.defaultView.__TWV_FONT_FAMILIES__) || null;

// Sets each trimmed stack on its hook when a family was taken out; answers the hooks set.
export function trimFontStacks(doc, drawsWith = answeredFamilyProbe(shellAnswers(doc), () => canvasFamilyProbe(doc))) {
  const root = doc.documentElement;
  const view = doc.defaultView;
  if (!root || !view || typeof view.getComputedStyle !== 'function') return [];
  const style = view.getComputedStyle(root);
  const set = [];
  for (const { stack, hook } of FONT_STACKS) {
    if (root.style.getPropertyValue(hook)) continue;
    const families = splitFontStack(style.getPropertyValue(stack));
    const kept = availableFontStack(families, drawsWith);
    if (!kept.length || kept.length === families.length) continue;
    root.style.setProperty(hook, kept.join(', '));
    set.push(hook);
  }
  return set;
}

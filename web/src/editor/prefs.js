// Code-font preferences: the presets, clamping, the font stack, and a debounced store.

export const DEFAULT_EDITOR_PREFS = Object.freeze({
  fontSize: 14, fontFamily: 'default-mono', customFont: '', lineHeight: 1.58, lineWrap: true,
});

export const EDITOR_FONT_PRESETS = Object.freeze({
  'default-mono': 'ui-monospace, Consolas, "Cascadia Mono", SFMono-Regular, Menlo, "Microsoft YaHei", "PingFang SC", monospace',
  'modern-code': '"JetBrains Mono", "Cascadia Code", "Fira Code", "Source Code Pro", Consolas, "Microsoft YaHei", monospace',
  courier: '"Courier New", Courier, "NSimSun", "SimSun", monospace',
  sans: '-apple-system, BlinkMacSystemFont, "Segoe UI", "Microsoft YaHei", "PingFang SC", sans-serif',
  serif: '"Times New Roman", Georgia, Cambria, "SimSun", "Songti SC", serif',
});

export const EDITOR_FONT_OPTIONS = Object.freeze([
  ['default-mono', 'Consolas / Cascadia + Microsoft YaHei'],
  ['modern-code', 'JetBrains / Fira Code + Microsoft YaHei'],
  ['courier', 'Courier New + NSimSun'],
  ['sans', 'Sans-Serif (Segoe UI + Microsoft YaHei)'],
  ['serif', 'Academic Serif (Times + SimSun)'],
  ['custom', 'Custom System Font...'],
]);

export const LINE_HEIGHT_OPTIONS = Object.freeze(['1.4', '1.58', '1.8']);

const clamp = (v, lo, hi) => Math.max(lo, Math.min(hi, v));

// The back end's own family names (its defaults and older stores) as the page's families:
// a family the settings dialog does not offer would leave its select showing no choice.
const PAGE_FAMILY_OF = Object.freeze({
  mono: 'default-mono', cascadia: 'default-mono', jetbrains: 'modern-code', fira: 'modern-code', system: 'sans',
});

export function pageFontFamily(family) {
  const f = String(family || '');
  if (EDITOR_FONT_OPTIONS.some(([value]) => value === f)) return f;
  return PAGE_FAMILY_OF[f] || 'default-mono';
}

// Clamps in place (the page state's object is shared) and answers it.
export function clampEditorPrefs(prefs) {
  const p = prefs;
  const size = Math.round(Number(p.fontSize));
  p.fontSize = clamp(Number.isFinite(size) && size !== 0 ? size : 14, 10, 28);
  const lh = Number(p.lineHeight);
  p.lineHeight = clamp(Number.isFinite(lh) && lh !== 0 ? lh : 1.58, 1.2, 2.2);
  p.lineWrap = !!p.lineWrap;
  p.fontFamily = pageFontFamily(p.fontFamily);
  return p;
}

// The custom name is stripped of anything that could end the CSS value or the declaration.
export function resolveEditorFontCss(prefs) {
  if (prefs && prefs.fontFamily === 'custom') {
    const name = String(prefs.customFont || '').replace(/[{};"'\r\n<>]/g, '').trim();
    if (name) return `"${name}", Consolas, "Microsoft YaHei", monospace`;
  }
  return EDITOR_FONT_PRESETS[prefs && prefs.fontFamily] || EDITOR_FONT_PRESETS['default-mono'];
}

export function steppedFontSize(current, step) {
  return clamp((Number(current) || 14) + step, 10, 28);
}

// One pending call at a time; a new request restarts the wait.
export function debounce(fn, ms, timers = globalThis) {
  let handle = null;
  const run = (...args) => {
    if (handle !== null) timers.clearTimeout(handle);
    handle = timers.setTimeout(() => {
      handle = null;
      fn(...args);
    }, ms);
  };
  run.cancel = () => {
    if (handle !== null) timers.clearTimeout(handle);
    handle = null;
  };
  return run;
}

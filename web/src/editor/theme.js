// Editor colours for the light and dark page themes.

export const CM_PALETTES = Object.freeze({
  dark: {
    bg: '#1b1f27', fg: '#e5eaf2', caret: '#7ab4f5',
    gutterBg: '#161a21', gutterFg: '#6f7c91', gutterBorder: '#2d3442',
    activeGutterBg: '#242b37', activeGutterFg: '#d3dceb',
    activeLine: 'rgba(110, 168, 229, 0.09)', selection: 'rgba(110, 168, 229, 0.28)',
    bracketBg: 'rgba(78, 196, 125, 0.24)', bracketOutline: '#4ec47d',
    panelBg: '#20252e', panelFg: '#e7ecf3', panelBorder: '#343c4a',
    match: 'rgba(245, 185, 66, 0.28)', matchCurrent: 'rgba(249, 115, 22, 0.45)', matchOutline: '#fb923c',
    completionBg: '#20252e', completionBorder: '#343c4a', completionSelected: '#2b5278', completionDetail: '#9aa6b8',
    keyword: '#7ab4f5', name: '#8ec5fc', comment: '#748297', string: '#7bd89e',
    number: '#f5b942', operator: '#c792ea', variable: '#e5eaf2',
  },
  light: {
    bg: '#ffffff', fg: '#1b2029', caret: '#24588a',
    gutterBg: '#f5f7fa', gutterFg: '#7b8799', gutterBorder: '#dfe4ec',
    activeGutterBg: '#e8eef7', activeGutterFg: '#1b2029',
    activeLine: 'rgba(36, 88, 138, 0.055)', selection: 'rgba(36, 88, 138, 0.20)',
    bracketBg: 'rgba(30, 126, 70, 0.18)', bracketOutline: '#1e7e46',
    panelBg: '#f1f4f8', panelFg: '#1a1f29', panelBorder: '#d8dee8',
    match: 'rgba(245, 166, 35, 0.30)', matchCurrent: 'rgba(249, 115, 22, 0.38)', matchOutline: '#ea580c',
    completionBg: '#ffffff', completionBorder: '#cfd6e2', completionSelected: '#24588a', completionDetail: '#647082',
    keyword: '#1b559c', name: '#24588a', comment: '#738194', string: '#1b7a43',
    number: '#b36500', operator: '#7c3ea6', variable: '#1b2029',
  },
});

export function isDarkThemeActive(doc = globalThis.document) {
  return !!(doc && doc.documentElement && doc.documentElement.getAttribute('data-theme') === 'dark');
}

function themeSpec(c) {
  return {
    '&': { backgroundColor: c.bg, color: c.fg },
    '.cm-content': { caretColor: c.caret, padding: '8px 0' },
    '.cm-cursor, .cm-dropCursor': { borderLeftColor: c.caret },
    '.cm-gutters': { backgroundColor: c.gutterBg, color: c.gutterFg, borderRight: `1px solid ${c.gutterBorder}` },
    '.cm-activeLineGutter': { backgroundColor: c.activeGutterBg, color: c.activeGutterFg },
    '.cm-activeLine': { backgroundColor: c.activeLine },
    '&.cm-focused .cm-selectionBackground, .cm-selectionBackground, .cm-content ::selection': { backgroundColor: c.selection },
    '&.cm-focused .cm-matchingBracket': { backgroundColor: c.bracketBg, outline: `1px solid ${c.bracketOutline}` },
    '.cm-panels': { backgroundColor: c.panelBg, color: c.panelFg },
    '.cm-panels.cm-panels-top': { borderBottom: `1px solid ${c.panelBorder}` },
    '.cm-panel.cm-search': { display: 'flex', flexWrap: 'wrap', alignItems: 'center', gap: '5px', fontSize: '12px' },
    '.cm-panel.cm-search input, .cm-panel.cm-search button, .cm-textfield, .cm-button': { borderRadius: '5px' },
    '.cm-searchMatch': { backgroundColor: c.match },
    '.cm-searchMatch.cm-searchMatch-selected': { backgroundColor: c.matchCurrent, outline: `1px solid ${c.matchOutline}` },
    '.cm-tooltip.cm-tooltip-autocomplete': {
      backgroundColor: c.completionBg, border: `1px solid ${c.completionBorder}`,
      borderRadius: '7px', boxShadow: '0 8px 24px rgba(0, 0, 0, 0.22)', overflow: 'hidden',
    },
    '.cm-tooltip-autocomplete ul li[aria-selected]': { backgroundColor: c.completionSelected, color: '#ffffff' },
    '.cm-completionDetail': { color: c.completionDetail },
  };
}

function highlightSpec(t, c) {
  return [
    { tag: t.keyword, color: c.keyword, fontWeight: '600' },
    { tag: [t.tagName, t.attributeName, t.macroName, t.function(t.variableName)], color: c.name },
    { tag: t.comment, color: c.comment, fontStyle: 'italic' },
    { tag: t.string, color: c.string },
    { tag: [t.number, t.atom, t.bool], color: c.number },
    { tag: [t.operator, t.bracket, t.punctuation], color: c.operator },
    { tag: [t.variableName, t.propertyName], color: c.variable },
  ];
}

// The colour extension for one theme; an empty list when the library lacks the pieces.
export function buildCmThemeExtension(CM, dark) {
  if (!CM || !CM.EditorView || typeof CM.EditorView.theme !== 'function') return [];
  const c = dark ? CM_PALETTES.dark : CM_PALETTES.light;
  const ext = [CM.EditorView.theme(themeSpec(c), { dark: !!dark })];
  if (CM.HighlightStyle && CM.syntaxHighlighting && CM.tags) {
    ext.push(CM.syntaxHighlighting(CM.HighlightStyle.define(highlightSpec(CM.tags, c)), { fallback: true }));
  }
  return ext;
}

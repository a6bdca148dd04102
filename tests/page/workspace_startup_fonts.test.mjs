// The head's font-stack trim: which families it keeps, and what it sets on the page's root.
// The engine's own verdict on a family is the window suite's (tests/window/startup_fonts).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  splitFontStack, availableFontStack, canvasFamilyProbe, trimFontStacks, answeredFamilyProbe, namedFamiliesOfStacks,
} from '../../web/src/workspace/startup_fonts.js';

const UI = '"Inter", -apple-system, BlinkMacSystemFont, "Segoe UI", "Microsoft YaHei UI", sans-serif';
const CODE = '"JetBrains Mono", ui-monospace, SFMono-Regular, Consolas, monospace';

test('a stack splits into its families as written, commas inside quotes kept', () => {
  const cases = [
    [UI, ['"Inter"', '-apple-system', 'BlinkMacSystemFont', '"Segoe UI"', '"Microsoft YaHei UI"', 'sans-serif']],
    [' "A, B" ,  \'C\' ,D E,, serif ', ['"A, B"', "'C'", 'D E', 'serif']],
    ['', []],
    [undefined, []],
  ];
  for (const [text, want] of cases) assert.deepEqual(splitFontStack(text), want, String(text));
});

test('only named families the engine cannot draw with are taken out; generic ones stay', () => {
  const installed = new Set(['"Segoe UI"', 'Consolas']);
  const drawsWith = (family) => installed.has(family);
  assert.deepEqual(availableFontStack(splitFontStack(UI), drawsWith), ['"Segoe UI"', 'sans-serif']);
  assert.deepEqual(availableFontStack(splitFontStack(CODE), drawsWith), ['Consolas', 'monospace']);
  // A probe that cannot tell a generic family from nothing never removes one.
  assert.deepEqual(availableFontStack(['serif', 'Monospace', 'system-ui', 'emoji'], () => false),
    ['serif', 'Monospace', 'system-ui', 'emoji']);
});

// A root element and computed style as the page head sees them.
function fakeDocument(computed, inline = {}, view = {}) {
  const props = new Map(Object.entries(inline));
  const style = {
    getPropertyValue: (k) => props.get(k) || '',
    setProperty: (k, v) => props.set(k, v),
  };
  return {
    props,
    documentElement: { style },
    defaultView: { ...view, getComputedStyle: () => ({ getPropertyValue: (k) => computed[k] || '' }) },
  };
}

test('each trimmed stack goes on its hook; a stack with nothing to drop, or a hook already set, is left', () => {
  const cases = [
    {
      name: 'nothing installed: generic families alone',
      want: { '--font-sans': 'sans-serif', '--font-mono': 'ui-monospace, monospace' },
      set: ['--font-sans', '--font-mono'],
      probe: (f) => f === 'ui-monospace',
    },
    {
      name: 'every family present: no hook set',
      probe: () => true,
      want: {},
      set: [],
    },
    {
      name: 'a hook set before (host or author) is not overridden',
      inline: { '--font-sans': '"Author Font"' },
      probe: () => false,
      want: { '--font-sans': '"Author Font"', '--font-mono': 'monospace' },
      set: ['--font-mono'],
    },
  ];
  for (const c of cases) {
    const doc = fakeDocument({ '--font-ui': ` ${UI}`, '--font-code': CODE }, c.inline);
    assert.deepEqual(trimFontStacks(doc, c.probe), c.set, c.name);
    assert.deepEqual(Object.fromEntries(doc.props), c.want, c.name);
  }
  // A page without the theme's stacks (its style sheet missing) is left alone.
  const bare = fakeDocument({});
  assert.deepEqual(trimFontStacks(bare, () => false), []);
  assert.equal(bare.props.size, 0);
});

// A canvas whose text width depends on the first family of its font that is "installed".
function canvasDocument(installed, { refuse = [] } = {}) {
  const widths = { monospace: 600, 'sans-serif': 500 };
  const ctx = {
    current: '10px sans-serif',
    get font() { return this.current; },
    set font(v) { if (!refuse.some((r) => v.includes(r))) this.current = v; },
    measureText() {
      const families = splitFontStack(this.current.replace(/^\d+px /, ''));
      const used = families.find((f) => installed[f] !== undefined || widths[f] !== undefined);
      return { width: installed[used] ?? widths[used] };
    },
  };
  return { createElement: () => ({ getContext: () => ctx }) };
}

test('the canvas probe tells a drawn family from a missing one, and keeps what it cannot ask about', () => {
  const probe = canvasFamilyProbe(canvasDocument({ '"Present"': 510, Mono: 600 }, { refuse: ['Odd('] }));
  const cases = [
    ['"Present"', true], // differs from sans-serif behind it
    ['Mono', true], // same width as monospace, told apart by sans-serif
    ['"Missing"', false],
    ['Odd(', true], // the canvas refused the font: kept
  ];
  for (const [family, want] of cases) assert.equal(probe(family), want, family);
  assert.equal(canvasFamilyProbe({ createElement: () => ({ getContext: () => null }) })('"Missing"'), true);
});

test('the shell\'s answers decide a family; the engine is asked only about the others, once it must be', () => {
  let made = 0;
  const asked = [];
  const makeProbe = () => { made += 1; return (family) => { asked.push(family); return true; }; };
  const probe = answeredFamilyProbe({ Inter: false, 'Segoe UI': true, Consolas: 'yes' }, makeProbe);
  const cases = [
    ['"Inter"', false],
    ["'Segoe UI'", true],
    ['Inter', false],
    ['Consolas', true], // not a yes or no: the engine's
    ['"JetBrains Mono"', true], // no answer: the engine's
  ];
  for (const [family, want] of cases) assert.equal(probe(family), want, family);
  assert.equal(made, 1);
  assert.deepEqual(asked, ['Consolas', '"JetBrains Mono"']);
  // Every family answered: no probe is made, so the engine looks nothing up.
  const none = answeredFamilyProbe({ Inter: true }, () => { throw new Error('probe made'); });
  assert.equal(none('"Inter"'), true);
  assert.equal(answeredFamilyProbe(null, () => () => false)('"Inter"'), false);
});

test('the trim takes the answers the shell left on the page\'s window', () => {
  const answers = {};
  for (const family of namedFamiliesOfStacks(`--font-ui: var(--font-sans, ${UI}); --font-code: var(--font-mono, ${CODE});`)) {
    answers[family] = family === 'Consolas';
  }
  const doc = fakeDocument({ '--font-ui': UI, '--font-code': CODE }, {}, { __TWV_FONT_FAMILIES__: answers });
  doc.createElement = () => { throw new Error('the engine was asked'); };
  assert.deepEqual(trimFontStacks(doc), ['--font-sans', '--font-mono']);
  assert.deepEqual(Object.fromEntries(doc.props), { '--font-sans': 'sans-serif', '--font-mono': 'Consolas, monospace' });
});

test('the named families of the stacks as the style sheet writes them, unquoted, once each', () => {
  const css = `:root {
    --font-ui: var(--font-sans, "Inter", 'Segoe UI', system-ui, Inter, sans-serif);
    --font-code:var( --font-mono ,"A, B" , monospace) ;
    --font-other: var(--font-x, "Elsewhere", serif);
  }`;
  assert.deepEqual(namedFamiliesOfStacks(css), ['Inter', 'Segoe UI', 'A, B']);
  assert.deepEqual(namedFamiliesOfStacks('--font-ui: "Inter", sans-serif;'), []);
});

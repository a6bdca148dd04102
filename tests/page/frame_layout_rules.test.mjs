import { test } from 'node:test';
import assert from 'node:assert/strict';
import { webModule } from './frame_dom.mjs';

const R = await import(webModule('frame/layout_rules.js'));

test('stored layouts are cleaned member by member', () => {
  const cases = [
    ['not json', null, { order: ['ai', 'code', 'pdf'], visible: { ai: true, code: true, pdf: true }, weights: { ai: 0.27, code: 0.36, pdf: 0.37 } }],
    ['unknown ids dropped, missing appended', { order: ['pdf', 'x', 'ai', 'pdf'] }, { order: ['pdf', 'ai', 'code'] }],
    ['weights out of range keep defaults, numeric text accepted', { weights: { ai: 0.05, code: 0.9, pdf: '0.5' } }, { weights: { ai: 0.27, code: 0.36, pdf: 0.5 } }],
    ['range ends are inclusive', { weights: { ai: 0.1, code: 0.85, pdf: 'abc' } }, { weights: { ai: 0.1, code: 0.85, pdf: 0.37 } }],
    ['non-boolean visibility ignored', { visible: { ai: 'no', code: false } }, { visible: { ai: true, code: false, pdf: true } }],
    ['nothing visible shows the PDF', { visible: { ai: false, code: false, pdf: false } }, { visible: { ai: false, code: false, pdf: true } }],
  ];
  for (const [name, stored, want] of cases) {
    const got = stored === null ? R.parseStoredLayout('{oops') : R.cleanLayout(stored);
    for (const k of Object.keys(want)) assert.deepEqual(got[k], want[k], name);
  }
});

test('a saved layout round-trips in its fixed member order', () => {
  const l = R.cleanLayout({ order: ['pdf', 'ai', 'code'], visible: { pdf: true, code: false, ai: true }, weights: { pdf: 0.4, code: 0.3, ai: 0.3 } });
  const text = R.serializeLayout(l);
  assert.equal(text, '{"order":["pdf","ai","code"],"visible":{"ai":true,"code":false,"pdf":true},"weights":{"ai":0.3,"code":0.3,"pdf":0.4}}');
  assert.deepEqual(R.parseStoredLayout(text), l);
});

test('mode rules on the layout: AI only in AI modes, only the PDF in read', () => {
  const all = () => R.cleanLayout(null);
  const cases = [
    ['read', { ai: false, code: false, pdf: true }],
    ['latex', { ai: false, code: true, pdf: true }],
    ['ai_auto', { ai: true, code: true, pdf: true }],
    ['ai_suggest', { ai: true, code: true, pdf: true }],
  ];
  for (const [mode, want] of cases) assert.deepEqual(R.enforceModeOnLayout(all(), mode).visible, want, mode);
  const onlyAi = R.cleanLayout({ visible: { ai: true, code: false, pdf: false } });
  assert.deepEqual(R.enforceModeOnLayout(onlyAi, 'latex').visible, { ai: false, code: false, pdf: true }, 'never nothing');
  assert.equal(R.normalizeMode('bogus'), 'ai_auto');
  assert.deepEqual(R.MODE_RULES.ai_auto.applyMode, 'direct');
  assert.deepEqual(R.MODE_RULES.ai_suggest.applyMode, 'propose');
  assert.equal(R.MODE_RULES.latex.applyMode, null);
});

test('pane flex: the default split is 27:36:37, a lone pane fills, tiny weights count as 0.12', () => {
  assert.deepEqual(R.paneFlexValues(R.cleanLayout(null)), { ai: '27.0000 1 0px', code: '36.0000 1 0px', pdf: '37.0000 1 0px' });
  const lone = R.cleanLayout({ visible: { ai: false, code: false, pdf: true } });
  assert.deepEqual(R.paneFlexValues(lone), { pdf: '1 1 auto' });
  const l = R.cleanLayout({ visible: { ai: false } });
  l.weights.code = 0.01; // a drag can leave any weight behind
  l.weights.pdf = 0;
  assert.deepEqual(R.paneFlexValues(l), { code: `${((0.12 / 0.45) * 100).toFixed(4)} 1 0px`, pdf: `${((0.33 / 0.45) * 100).toFixed(4)} 1 0px` });
});

test('view mode follows the code and PDF panes, whatever the AI pane', () => {
  const cases = [
    [{ ai: true, code: true, pdf: true }, 'split'],
    [{ ai: false, code: true, pdf: false }, 'code'],
    [{ ai: true, code: false, pdf: false }, 'pdf'],
    [{ ai: false, code: false, pdf: true }, 'pdf'],
  ];
  for (const [v, want] of cases) assert.equal(R.deriveViewMode(v), want);
});

test('split resizer keeps each pane at least min(220, 25%) and shares the pair weight', () => {
  const s = R.resizerStart(300, 200, 0.3, 0.2);
  assert.deepEqual([s.C, s.M], [500, 125]);
  assert.equal(R.resizerStep(s, -1000).leftWidth, 125);
  assert.equal(R.resizerStep(s, 1000).leftWidth, 375);
  const mid = R.resizerStep(s, 50);
  assert.equal(mid.leftWidth, 350);
  assert.ok(Math.abs(mid.leftWeight - 0.5 * 0.7) < 1e-9 && Math.abs(mid.rightWeight - 0.5 * 0.3) < 1e-9);
  const narrow = R.resizerStart(100, 100, undefined, 0.05);
  assert.deepEqual([narrow.C, narrow.W, narrow.M], [460, 0.38, 115]);
  const wide = R.resizerStart(1000, 1000, 0.3, 0.3);
  assert.equal(wide.M, 220);
});

test('sidebar width: clamped when applied, only whole in-range numbers restored', () => {
  const clamp = [[0, 268], [undefined, 268], [100, 160], [900, 560], [300.6, 301]];
  for (const [v, want] of clamp) assert.equal(R.clampSidebarWidth(v), want, String(v));
  const stored = [['100', null], ['300', 300], ['300.5', null], ['abc', null], [null, null], ['560', 560], ['561', null]];
  for (const [v, want] of stored) assert.equal(R.parseStoredSidebarWidth(v), want, String(v));
});

test('pane button drops: inside a button, else nearest centre; then the new order', () => {
  const buttons = [{ pane: 'ai', left: 0, right: 40 }, { pane: 'code', left: 50, right: 90 }];
  assert.deepEqual(R.findDropTarget(buttons, 10), { pane: 'ai', before: true });
  assert.deepEqual(R.findDropTarget(buttons, 85), { pane: 'code', before: false });
  assert.deepEqual(R.findDropTarget(buttons, 45), { pane: 'ai', before: false }, 'a tie goes to the earlier button');
  assert.deepEqual(R.findDropTarget(buttons, -30), { pane: 'ai', before: true });
  assert.deepEqual(R.reorderPanes(['ai', 'code', 'pdf'], 'pdf', 'ai', true), ['pdf', 'ai', 'code']);
  assert.deepEqual(R.reorderPanes(['ai', 'code', 'pdf'], 'ai', 'pdf', false), ['code', 'pdf', 'ai']);
  assert.deepEqual(R.reorderPanes(['ai', 'code', 'pdf'], 'ai', 'ai', false), ['ai', 'code', 'pdf']);
});

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { webModule } from './frame_dom.mjs';

const R = await import(webModule('comments/rules.js'));

test('decideAutoScreenshot: visual words first, then missing source, then missing text', () => {
  const cases = [
    [{ hasSource: true, quote: 'x = y + z', comment: 'fix the Table here' }, true, 'visual/layout'],
    [{ hasSource: true, quote: 'x = y + z', comment: 'suitable' }, true, 'visual/layout'],  // "table" inside a word
    [{ hasSource: true, quote: 'x = y + z', comment: 'the line is cut  off' }, true, 'visual/layout'],
    [{ hasSource: true, quote: 'x = y + z', comment: 'cutoff at the end' }, true, 'visual/layout'],
    [{ hasSource: true, quote: 'x = y + z', comment: '公式的间距太大' }, true, 'visual/layout'],
    [{ hasSource: false, quote: 'x = y + z', comment: 'is this right?' }, true, 'no .tex source'],
    [{ hasSource: true, quote: ' a \n', comment: 'is this right?' }, true, 'no text extracted'],
    [{ hasSource: true, quote: 'ab', comment: 'is this right?' }, false, 'LaTeX source available'],
  ];
  for (const [input, needed, reason] of cases) {
    assert.deepEqual(R.decideAutoScreenshot(input), { needed, reason }, JSON.stringify(input));
  }
});

test('annotationSegments: line boxes win over the rectangle; an empty list falls back to it', () => {
  const rect = { x: 0.1, y: 0.1, w: 0.2, h: 0.05 };
  const line = { x: 0.1, y: 0.1, w: 0.3, h: 0.02 };
  assert.deepEqual(R.annotationSegments({ rect, rects: [line] }), { segments: [line], fromRects: true });
  assert.deepEqual(R.annotationSegments({ rect, rects: [] }), { segments: [rect], fromRects: false });
  assert.deepEqual(R.annotationSegments({ rects: null }), { segments: [], fromRects: false });
  assert.equal(R.pct(0.123456), '12.346%');
});

test('formatAnnotationsMessage lists each comment with its source, screenshot and quote', () => {
  const meta = new Map([['a2', { includeScreenshot: false, sourceFile: 'sec/intro.tex', sourceLine: 12 }]]);
  const items = [
    { id: 'a1', page: 3, comment: 'Why is this true?', quote: 'x  =\n y', imagePath: '/d/a1.png' },
    { id: 'a2', page: 5, comment: 'Make it bold', quote: '', imagePath: '/d/a2.png' },
  ];
  const text = R.formatAnnotationsMessage(items, { path: '/p/paper.pdf', metaCache: meta, projectKnown: false });
  assert.equal(text, [
    'The user left 2 annotation(s) on `/p/paper.pdf` via Tavrin.',
    '- If a comment is asking a question or seeking advice, answer and discuss first WITHOUT editing `.tex` files or recompiling.',
    '- Only edit `.tex` files and recompile (with `-synctex=1`) when changes are explicitly requested.',
    '',
    '1. [Page 3]',
    '   Screenshot: `/d/a1.png`',  // no source known: the rule sends it
    '   Selected exact text (apply comment ONLY to this exact span, not surrounding text on the same lines): `x = y`',
    '   Comment: Why is this true?',
    '',
    '2. [Page 5]',
    '   Source: `sec/intro.tex:12`',
    '   Comment: Make it bold',
  ].join('\n'));
});

test('cropGeometry pads the region, clamps it to the canvas and scales long sides down', () => {
  const g = R.cropGeometry(1000, 1000, { x: 0.1, y: 0.2, w: 0.3, h: 0.1 });
  assert.deepEqual(g, { left: 85, top: 188, width: 330, height: 124, outWidth: 330, outHeight: 124 });
  const edge = R.cropGeometry(1000, 1000, { x: 0, y: 0, w: 1, h: 1 });
  assert.equal(edge.left, 0);
  assert.equal(edge.width, 1000);
  const big = R.cropGeometry(4000, 1000, { x: 0, y: 0, w: 1, h: 0.5 });
  assert.equal(big.outWidth, 1400);
  assert.equal(R.cropGeometry(100, 100, { x: 0.99, y: 0.5, w: 0.001, h: 0.2 }), null);  // under 4 px wide
  assert.equal(R.cropGeometry(0, 100, { x: 0, y: 0, w: 1, h: 1 }), null);
});

test('normalizeLineRects merges fragments on one line up to a 10 px gap and keeps 40 lines', () => {
  const shell = { left: 100, top: 100, width: 1000, height: 1000 };
  const frag = (left, top, width) => ({ left, top, width, height: 12 });
  const close = R.normalizeLineRects([frag(200, 200, 50), frag(260, 201, 50)], shell);
  assert.equal(close.length, 1);
  assert.deepEqual(close[0], { x: 0.1, y: 0.1, w: 0.11, h: 0.013 });
  assert.equal(R.normalizeLineRects([frag(200, 200, 50), frag(261, 200, 50)], shell).length, 2);
  const three = R.normalizeLineRects([frag(200, 240, 80), frag(200, 200, 80), frag(200, 220, 80)], shell);
  assert.deepEqual(three.map((r) => r.y), [0.1, 0.12, 0.14]);
  const many = Array.from({ length: 45 }, (_, i) => frag(200, 100 + i * 20, 50));
  assert.equal(R.normalizeLineRects(many, shell).length, 40);
  // Slivers and parts outside the shell are dropped.
  assert.deepEqual(R.normalizeLineRects([frag(200, 200, 1), frag(2000, 200, 50)], shell), []);
});

test('spanPiece takes whole spans inside the box and only the covered characters of cut spans', () => {
  const box = { left: 100, top: 100, right: 200, bottom: 130 };
  const span = (left, right, text) => ({ rect: { left, right, top: 105, bottom: 120, width: right - left, height: 15 }, text });
  const chars = (left, step) => (i) => ({ left: left + i * step, width: step });
  assert.equal(R.spanPiece(span(110, 190, 'inside'), box, chars(110, 10)).text, 'inside');
  assert.equal(R.spanPiece(span(170, 250, 'abcdefgh'), box, chars(170, 10)).text, 'abc');
  assert.equal(R.spanPiece(span(199, 260, 'outside'), box, chars(199, 10)), null);  // under 2 px of overlap
  const lines = [
    { text: 'second', top: 120, height: 10, left: 0 },
    { text: 'b', top: 100, height: 10, left: 50 },
    { text: 'a', top: 103, height: 10, left: 10 },
  ];
  assert.equal(R.joinTextPieces(lines), 'a b\nsecond');
});

test('floating cards stay inside the window', () => {
  assert.deepEqual(R.composerPlacement({ left: 900, top: 100, bottom: 130 }, 1000, 800), { left: 628, top: 138, width: 360 });
  assert.deepEqual(R.composerPlacement({ left: 5, top: 600, bottom: 700 }, 300, 800), { left: 12, top: 340, width: 276 });
  assert.deepEqual(R.pillPlacement({ left: 0, top: 50, width: 20, height: 10 }, { left: 0, top: 50, width: 20, height: 30 }, 800), { left: 12, top: 46 });
  assert.deepEqual(R.menuPlacement(990, 790, 200, 120, 1000, 800), { left: 792, top: 672 });
  assert.deepEqual(R.draftLookupPoint({ rect: { x: 0.5, y: 0.25, w: 0.2, h: 0.1 } }, 0, 0), { x: 367.2, y: 237.6 });
});

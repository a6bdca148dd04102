import test from 'node:test';
import assert from 'node:assert/strict';
import { clampEditorPrefs, resolveEditorFontCss, steppedFontSize, debounce, EDITOR_FONT_PRESETS } from '../../web/src/editor/prefs.js';

test('clampEditorPrefs', () => {
  const cases = [
    [{ fontSize: 40, lineHeight: 3, lineWrap: 0 }, { fontSize: 28, lineHeight: 2.2, lineWrap: false }],
    [{ fontSize: 'x', lineHeight: 0, lineWrap: 'yes' }, { fontSize: 14, lineHeight: 1.58, lineWrap: true }],
    [{ fontSize: 0, lineHeight: 'a' }, { fontSize: 14, lineHeight: 1.58, lineWrap: false }],
    [{ fontSize: 12.6, lineHeight: 1.1 }, { fontSize: 13, lineHeight: 1.2, lineWrap: false }],
    [{ fontSize: 3, lineHeight: 1.8, lineWrap: true }, { fontSize: 10, lineHeight: 1.8, lineWrap: true }],
  ].map(([input, want]) => [input, { ...want, fontFamily: 'default-mono' }]);
  cases.push(
    // The back end's own families (its defaults store "mono") become the dialog's.
    [{ fontSize: 13, lineHeight: 1.55, fontFamily: 'mono' }, { fontSize: 13, lineHeight: 1.55, lineWrap: false, fontFamily: 'default-mono' }],
    [{ fontSize: 14, lineHeight: 1.58, fontFamily: 'jetbrains' }, { fontSize: 14, lineHeight: 1.58, lineWrap: false, fontFamily: 'modern-code' }],
    [{ fontSize: 14, lineHeight: 1.58, fontFamily: 'fira' }, { fontSize: 14, lineHeight: 1.58, lineWrap: false, fontFamily: 'modern-code' }],
    [{ fontSize: 14, lineHeight: 1.58, fontFamily: 'system' }, { fontSize: 14, lineHeight: 1.58, lineWrap: false, fontFamily: 'sans' }],
    [{ fontSize: 14, lineHeight: 1.58, fontFamily: 'courier' }, { fontSize: 14, lineHeight: 1.58, lineWrap: false, fontFamily: 'courier' }],
    [{ fontSize: 14, lineHeight: 1.58, fontFamily: 'custom' }, { fontSize: 14, lineHeight: 1.58, lineWrap: false, fontFamily: 'custom' }],
    [{ fontSize: 14, lineHeight: 1.58, fontFamily: 'Comic' }, { fontSize: 14, lineHeight: 1.58, lineWrap: false, fontFamily: 'default-mono' }],
  );
  for (const [input, want] of cases) {
    const p = { ...input };
    assert.equal(clampEditorPrefs(p), p, 'clamped in place');
    assert.deepEqual(p, want, JSON.stringify(input));
  }
});

test('resolveEditorFontCss strips what could break out of the declaration', () => {
  const cases = [
    [{ fontFamily: 'custom', customFont: ' "Iosevka";} body{<x>\'\n' }, '"Iosevka bodyx", Consolas, "Microsoft YaHei", monospace'],
    [{ fontFamily: 'custom', customFont: '";{}' }, EDITOR_FONT_PRESETS['default-mono']],
    [{ fontFamily: 'serif' }, EDITOR_FONT_PRESETS.serif],
    [{ fontFamily: 'nope' }, EDITOR_FONT_PRESETS['default-mono']],
  ];
  for (const [p, want] of cases) assert.equal(resolveEditorFontCss(p), want, JSON.stringify(p));
});

test('font steps stay within 10..28', () => {
  assert.deepEqual([[27, 1], [28, 1], [10, -1], [undefined, 1]].map(([c, s]) => steppedFontSize(c, s)), [28, 28, 10, 15]);
});

test('several stores within the wait run once, with the last arguments', (t) => {
  t.mock.timers.enable({ apis: ['setTimeout'] });
  const calls = [];
  const store = debounce((p) => calls.push(p), 250);
  store(1); t.mock.timers.tick(100); store(2); t.mock.timers.tick(249);
  assert.deepEqual(calls, []);
  t.mock.timers.tick(1);
  assert.deepEqual(calls, [2]);
  store(3); store.cancel(); t.mock.timers.tick(500);
  assert.deepEqual(calls, [2]);
});

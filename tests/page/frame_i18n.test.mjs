import { test } from 'node:test';
import assert from 'node:assert/strict';
import { installDom, webModule } from './frame_dom.mjs';

const MARKUP = `<!doctype html><html><body>
<div id="statusPill"></div>
<button id="btnPaneAi" title="Click to toggle AI Chat · Drag left/right to reorder"><svg class="ui-ico"></svg> AI</button>
<button id="btnRestartApp" title="Restart Ostrivane backend &amp; reload window">⟳ Restart</button>
<button id="btnExitAnnotate" title="Leave box mode">Exit Box</button>
<input id="pathInput" placeholder="Path to .pdf or folder...">
<span data-i18n="autohide.topbar">Auto-hide main top bar</span>
<span id="unknownKey" data-i18n="no.such.key">x</span>
<input id="keyedPh" data-i18n-placeholder="composer.placeholder">
<select id="texEngineSelect"><option value="auto">A</option><option value="pdflatex">pdflatex</option></select>
<select id="appLangSelect"><option value="en">English (Default)</option><option value="zh">简体中文 (Chinese)</option></select>
<form id="pathForm"><button type="submit">Go</button></form>
<button id="btnAutoHideSubbar"></button>
</body></html>`;

installDom(MARKUP);
const I = await import(webModule('frame/i18n.js'));
// The bars' button is the workspace's: it follows the language change itself.
await import(webModule('workspace/autohide.js'));
const { state } = await import(webModule('frame/state.js'));
const { I18N_TEXT } = await import(webModule('frame/i18n_tables.js'));

const $ = (id) => document.getElementById(id);
const snapshot = () => ({
  ai: $('btnPaneAi').textContent, aiTitle: $('btnPaneAi').title, restart: $('btnRestartApp').textContent,
  headNew: $('btnExitAnnotate').textContent, headNewTitle: $('btnExitAnnotate').title, ph: $('pathInput').placeholder,
  keyed: document.querySelector('[data-i18n="autohide.topbar"]').textContent, go: document.querySelector('#pathForm button').textContent,
  opts: [...$('texEngineSelect').options].map((o) => o.textContent), keyedPh: $('keyedPh').placeholder,
});

test('the keyed tables hold the same keys in the same order, each with a text in both languages', () => {
  assert.deepEqual(Object.keys(I18N_TEXT.zh), Object.keys(I18N_TEXT.en));
  for (const lang of ['en', 'zh']) {
    const blank = Object.entries(I18N_TEXT[lang]).filter(([, v]) => typeof v !== 'string' || !v.trim());
    assert.deepEqual(blank, [], lang);
  }
});

test('t(): current language, then English, then the fallback, then the key', () => {
  state.uiLang = 'zh';
  assert.equal(I.t('common.close'), '关闭');
  I18N_TEXT.en['test.onlyEnglish'] = 'English only';
  assert.equal(I.t('test.onlyEnglish'), 'English only');
  delete I18N_TEXT.en['test.onlyEnglish'];
  assert.equal(I.t('test.none', 'fb'), 'fb');
  assert.equal(I.t('test.none'), 'test.none');
  delete state.uiLang;
  assert.equal(I.getUiLang(), 'en', 'absent reads as English');
  assert.equal(I.t('common.close'), 'Close');
});

test('the stored language: only exactly "zh" is Chinese', () => {
  for (const [stored, want] of [['zh', 'zh'], ['en', 'en'], ['ZH', 'en'], ['fr', 'en'], [null, 'en']]) {
    if (stored === null) localStorage.removeItem('twv_ui_lang'); else localStorage.setItem('twv_ui_lang', stored);
    assert.equal(I.getSavedUiLang(), want, String(stored));
  }
});

// The start-up pass over markup that already reads in English: a write, even of the same
// text, makes the engine restyle and lay out again, so only what differs is written.
test('the English pass at start writes only the labels that differ from their target', () => {
  const written = new Set();
  const observer = new window.MutationObserver((records) => {
    for (const r of records) written.add(r.type === 'characterData' ? r.target.parentElement : r.target);
  });
  observer.observe(document.body, { subtree: true, childList: true, characterData: true, attributes: true });
  I.applyUiLanguage('en', { persist: false });
  for (const r of observer.takeRecords()) written.add(r.type === 'characterData' ? r.target.parentElement : r.target);
  observer.disconnect();
  const option = (value) => $('texEngineSelect').querySelector(`option[value="${value}"]`);
  const cases = [
    ['a label unlike the table\'s English', $('btnRestartApp'), true],
    ['a keyed text the table lacks', $('unknownKey'), true],
    ['a keyed placeholder the markup lacks', $('keyedPh'), true],
    ['an option named otherwise in the markup', option('auto'), true],
    ['an icon label already in English', $('btnPaneAi'), false],
    ['a keyed text already in English', document.querySelector('[data-i18n="autohide.topbar"]'), false],
    ['a placeholder already in English', $('pathInput'), false],
    ['a selector\'s text already in English', document.querySelector('#pathForm button'), false],
    ['an option already in English', option('pdflatex'), false],
  ];
  for (const [what, el, rewritten] of cases) assert.equal(written.has(el), rewritten, what);
  assert.equal($('btnRestartApp').textContent, '↻ Restart');
  assert.equal(option('auto').textContent, 'Auto (latexmk / pdflatex / xelatex)');
});

test('Chinese and back restores every label, tooltip, placeholder and option; icons survive', () => {
  const before = snapshot();
  I.applyUiLanguage('en', { persist: false });
  const english = snapshot();
  I.applyUiLanguage('zh', { persist: true });
  assert.equal(localStorage.getItem('twv_ui_lang'), 'zh');
  assert.equal(document.documentElement.lang, 'zh-CN');
  assert.equal($('appLangSelect').value, 'zh');
  const zh = snapshot();
  assert.equal(zh.ai, ' AI 对话');
  assert.equal(zh.restart, '↻ 重启');
  assert.equal(zh.headNew, '退出框选');
  assert.equal(zh.go, '前往');
  assert.equal(zh.keyedPh, '输入你的批注意见或修改要求...');
  assert.deepEqual(zh.opts, ['自动探测 (latexmk / pdflatex / xelatex)', 'pdflatex']);
  I.applyUiLanguage('zh', { persist: false });
  I.applyUiLanguage('en', { persist: false });
  assert.deepEqual(snapshot(), english);
  assert.equal(document.documentElement.lang, 'en');
  // Labels the table gives in English replace the markup's; null entries keep the markup's own.
  assert.equal(english.restart, '↻ Restart');
  assert.equal(english.headNew, before.headNew);
  assert.equal(english.headNewTitle, 'Leave box mode', 'an attribute without a row is left alone');
  const btn = $('btnPaneAi');
  assert.equal(btn.querySelectorAll('svg').length, 1);
  assert.equal([...btn.childNodes].filter((n) => n.nodeType === 3).length, 1, 'exactly one label text');
  assert.equal($('unknownKey').textContent, 'no.such.key');
});

test('setLabelPreservingSvg ignores missing elements and non-text', () => {
  const el = $('btnRestartApp');
  I.setLabelPreservingSvg(null, 'x');
  I.setLabelPreservingSvg(el, 42);
  assert.equal(el.textContent, '↻ Restart');
});

test('the auto-hide button is relabelled in the new language', () => {
  I.applyUiLanguage('zh', { persist: false });
  assert.equal($('btnAutoHideSubbar').textContent, '▴ 自动隐藏');
  I.applyUiLanguage('en', { persist: false });
  assert.equal($('btnAutoHideSubbar').textContent, '▴ Auto-Hide');
});

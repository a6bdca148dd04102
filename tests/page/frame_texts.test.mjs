// The run-time texts of every area in both languages: the tables themselves (both sides
// given, the same {places} on each, no text meaning two things), the lookup, and the
// relabelling of the markup on a language change, which must leave the author's content alone.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { installDom, webModule } from './frame_dom.mjs';

installDom(`<!doctype html><html><body>
<div id="dlg" title="Remove folder"><span>Extra Reference Folders</span> <label>Model</label>
  <input id="ph" placeholder="e.g. Co-author"><div class="ai-note" data-tr-html>Placeholders: <code>{prompt_file}</code> (full Markdown request + SyncTeX + Style), <code>{prompt}</code>, <code>{cwd}</code>, <code>{model}</code>. If <code>{prompt_file}</code> / <code>{prompt}</code> are omitted, the full prompt is piped via <code>stdin</code>. Direct <code>.tex</code> edits are auto-snapshotted &amp; recompiled.</div>
  <select><optgroup label="Direct HTTP API Keys / Local Endpoints"><option>x</option></optgroup></select></div>
<div class="textLayer"><span>Model</span></div>
<div class="ai-msg-body">Retry</div>
<div class="tree-name">Workspace</div>
<button id="btnSendAiChat">Send</button>
<select id="appLangSelect"><option value="en">English</option><option value="zh">中文</option></select>
</body></html>`);

const { tr, addTexts } = await import(webModule('frame/ui_lang.js'));
const { state } = await import(webModule('frame/state.js'));
const TABLES = {
  frame: (await import(webModule('frame/frame_texts.js'))).FRAME_TEXTS,
  chat: (await import(webModule('chat/texts.js'))).CHAT_TEXTS,
  comments: (await import(webModule('comments/texts.js'))).COMMENTS_TEXTS,
  ai: (await import(webModule('ai/texts.js'))).AI_TEXTS,
  styles: (await import(webModule('styles/texts.js'))).STYLES_TEXTS,
  collab: (await import(webModule('collab/texts.js'))).COLLAB_TEXTS,
  editor: (await import(webModule('editor/texts.js'))).EDITOR_TEXTS,
  reader: (await import(webModule('reader/texts.js'))).READER_TEXTS,
};
const { applyUiLanguage } = await import(webModule('frame/i18n.js'));

const places = (s) => [...s.matchAll(/\{(\w+)\}/g)].map((m) => m[1]).sort();
const HAN = /\p{Script=Han}/u;

test('every pair gives both sides, the same {places} on each, and Chinese on the Chinese side', () => {
  const bad = [];
  for (const [area, pairs] of Object.entries(TABLES)) {
    for (const [en, zh] of pairs) {
      if (typeof en !== 'string' || !en.trim() || typeof zh !== 'string' || !zh.trim()) bad.push(`${area}: blank side ${en} / ${zh}`);
      else if (places(en).join() !== places(zh).join()) bad.push(`${area}: places differ in "${en}" / "${zh}"`);
      else if (HAN.test(en)) bad.push(`${area}: Chinese on the English side "${en}"`);
    }
  }
  assert.deepEqual(bad, []);
});

test('no text of any table stands for two different texts of the other language', () => {
  const seen = new Map();
  const clashes = [];
  for (const [area, pairs] of Object.entries(TABLES)) {
    for (const [en, zh] of pairs) {
      for (const [text, other] of [[en, zh], [zh, en]]) {
        const before = seen.get(text);
        if (before && before.other !== other && text !== other) clashes.push(`"${text}": ${before.area} "${before.other}" vs ${area} "${other}"`);
        else if (!before) seen.set(text, { area, other });
      }
    }
  }
  assert.deepEqual(clashes, []);
});

test('tr: either side gives the language in force, places filled, composed back-end texts read back', () => {
  addTexts([['Stored {n} files', '已存储 {n} 个文件'], ['Pool · {name}', '池 · {name}', { parse: true }]]);
  const cases = [
    ['en', 'Send', undefined, 'Send'], ['zh', 'Send', undefined, '发送'], ['en', '发送', undefined, 'Send'],
    ['zh', 'Stored {n} files', { n: 3 }, '已存储 3 个文件'], ['en', '已存储 {n} 个文件', { n: 3 }, 'Stored 3 files'],
    // A place without a value stays as it is; a text in no table is shown unchanged.
    ['zh', 'Stored {n} files', {}, '已存储 {n} 个文件'], ['zh', 'Not in any table', undefined, 'Not in any table'],
    ['zh', 'Pool · Gemini Pro', undefined, '池 · Gemini Pro'], ['en', '池 · 反重力', undefined, 'Pool · 反重力'],
    // Only pairs marked for it are read back from composed texts.
    ['zh', 'Stored 3 files', undefined, 'Stored 3 files'],
    ['zh', null, undefined, ''],
  ];
  try {
    for (const [lang, text, values, want] of cases) {
      state.uiLang = lang;
      assert.equal(tr(text, values), want, `${lang}: ${text}`);
    }
  } finally {
    delete state.uiLang;
  }
});

test('a language change relabels the markup the tables know, and never the author\'s content', () => {
  const $ = (s) => document.querySelector(s);
  const view = () => ({
    span: $('#dlg span').textContent, label: $('#dlg label').textContent, title: $('#dlg').title,
    ph: $('#ph').placeholder, group: $('optgroup').label, note: $('.ai-note').textContent.slice(0, 8),
    code: $('.ai-note code').textContent,
    pdf: $('.textLayer span').textContent, reply: $('.ai-msg-body').textContent, file: $('.tree-name').textContent,
  });
  const english = view();
  applyUiLanguage('zh', { persist: false });
  assert.deepEqual(view(), {
    span: '额外参考目录', label: '模型', title: '移除目录', ph: '例如：合作者', group: '直连 HTTP API Key / 本地端点',
    note: '占位符：{pro', code: '{prompt_file}', pdf: 'Model', reply: 'Retry', file: 'Workspace',
  });
  assert.equal($('#btnSendAiChat').textContent, '发送');
  applyUiLanguage('en', { persist: false });
  assert.deepEqual(view(), english);
});

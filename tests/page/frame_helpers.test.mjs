import { test, mock } from 'node:test';
import assert from 'node:assert/strict';
import { installDom, webModule } from './frame_dom.mjs';

installDom('<!doctype html><html><body><div id="statusPill"></div></body></html>');
const S = await import(webModule('frame/state.js'));

test('escapeHtml escapes the four markup characters, ampersand first, apostrophe kept', () => {
  const cases = [
    ['"<a>" & \'b\'', '&quot;&lt;a&gt;&quot; &amp; \'b\''],
    ['&amp;', '&amp;amp;'],
    [42, '42'],
    ['', ''],
  ];
  for (const [input, want] of cases) assert.equal(S.escapeHtml(input), want, String(input));
});

test('formatBytes picks the unit and rounds halves up', () => {
  const cases = [
    [0, ''], [undefined, ''], [NaN, ''], [512, '512 B'], [1023, '1023 B'], [1024, '1 KB'],
    [1536, '2 KB'], [1048575, '1024 KB'], [1048576, '1.0 MB'], [1.5 * 1048576, '1.5 MB'],
    [5 * 1024 ** 3, '5120.0 MB'],
  ];
  for (const [n, want] of cases) assert.equal(S.formatBytes(n), want, String(n));
});

test('base64ToBytes decodes padded Base64, empty gives empty, junk raises', () => {
  assert.deepEqual([...S.base64ToBytes('AAH/gA==')], [0, 1, 255, 128]);
  assert.equal(S.base64ToBytes('').length, 0);
  assert.throws(() => S.base64ToBytes('***'));
});

test('showStatus: a second message replaces the first and keeps its own full duration', () => {
  mock.timers.enable({ apis: ['setTimeout'] });
  try {
    const pill = document.getElementById('statusPill');
    S.showStatus('first', 1000);
    assert.equal(pill.textContent, 'first');
    assert.ok(pill.classList.contains('show'));
    mock.timers.tick(800);
    S.showStatus('second', 1000);
    mock.timers.tick(500); // past the first message's end
    assert.ok(pill.classList.contains('show'));
    assert.equal(pill.textContent, 'second');
    mock.timers.tick(499);
    assert.ok(pill.classList.contains('show'));
    mock.timers.tick(1);
    assert.ok(!pill.classList.contains('show'));
    assert.equal(pill.textContent, 'second', 'the text stays after hiding');
    S.showStatus('default');
    mock.timers.tick(2199);
    assert.ok(pill.classList.contains('show'));
    mock.timers.tick(1);
    assert.ok(!pill.classList.contains('show'));
  } finally {
    mock.timers.reset();
  }
});

test('guarded storage: unreadable or malformed values give the default', () => {
  localStorage.setItem('twv_open_pdf_tabs_v1', '{not json');
  assert.deepEqual(S.storageGetJson('twv_open_pdf_tabs_v1', { tabs: [] }), { tabs: [] });
  assert.equal(S.storageGet('twv_missing', 'dflt'), 'dflt');
  const real = globalThis.localStorage;
  Object.defineProperty(globalThis, 'localStorage', {
    configurable: true,
    get() { throw new Error('storage disabled'); },
  });
  try {
    assert.equal(S.storageGet('twv_theme_pref', 'auto'), 'auto');
    assert.equal(S.storageSet('twv_theme_pref', 'dark'), false);
  } finally {
    Object.defineProperty(globalThis, 'localStorage', { configurable: true, writable: true, value: real });
  }
});

test('els finds elements by id, and again after the markup is replaced', () => {
  assert.equal(S.els.statusPill.id, 'statusPill');
  assert.equal(S.els.noSuchElement, null);
  document.body.innerHTML = '<span id="statusPill">new</span>';
  assert.equal(S.els.statusPill.textContent, 'new');
});

test('initial state: the defaults other areas rely on', () => {
  const st = S.createInitialState();
  assert.equal(st.workspaceMode, 'ai_auto');
  assert.equal(st.scale, 1.25);
  assert.deepEqual(st.editor.prefs, { fontSize: 14, fontFamily: 'default-mono', customFont: '', lineHeight: 1.58, lineWrap: true });
  assert.ok(st.pdfBytesCache instanceof Map && st.collapsedFolders instanceof Set);
  assert.equal('uiLang' in st, false, 'uiLang is added when a language is applied');
  assert.ok(S.isShellDesktop && S.isStandaloneDesktop);
});

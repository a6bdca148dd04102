// The page's head blocks in a real browser against the real host: the library globals in
// order, the editor library's members, KaTeX fonts from the asset table, and the loader.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { startApp, makeTempDir, writeFile } from './harness.mjs';

const CM6_MEMBERS = [
  'Awareness', 'Compartment', 'Decoration', 'EditorState', 'EditorView', 'GutterMarker',
  'HighlightStyle', 'RangeSetBuilder', 'StateEffect', 'StateField', 'StreamLanguage', 'Y',
  'applyAwarenessUpdate', 'autocompletion', 'bracketMatching', 'closeBrackets',
  'closeBracketsKeymap', 'codeFolding', 'completionKeymap', 'crosshairCursor',
  'defaultHighlightStyle', 'defaultKeymap', 'drawSelection', 'dropCursor',
  'encodeAwarenessUpdate', 'foldGutter', 'foldKeymap', 'foldService', 'getSearchQuery', 'gutter',
  'highlightActiveLine', 'highlightActiveLineGutter', 'highlightSelectionMatches',
  'highlightSpecialChars', 'history', 'historyKeymap', 'indentOnInput', 'indentWithTab', 'keymap',
  'lineNumbers', 'lintGutter', 'linter', 'modifyAwarenessUpdate', 'openSearchPanel', 'rectangularSelection',
  'removeAwarenessStates', 'search', 'searchKeymap', 'searchPanelOpen', 'setDiagnostics', 'snippetCompletion', 'startCompletion', 'stex',
  'syntaxHighlighting', 'tags', 'toggleComment', 'yCollab', 'yUndoManagerKeymap',
];

// Records, at the moment each head block has run, which globals exist; the loader's live
// script (or a fallback probe) reports what it found.
const PROBE = `
  window.__probe = [];
  const seen = () => ({ katex: typeof katex, pdfjsWorker: typeof pdfjsWorker, pdfjsLib: typeof pdfjsLib,
    __PDFJS__: typeof __PDFJS__, __CM6__: typeof __CM6__ });
  document.addEventListener('DOMContentLoaded', () => window.__probe.push(['dom', seen()]));
`;

test('library globals exist before the page script runs, and __CM6__ holds exactly its members', async () => {
  const live = makeTempDir('ostri-live-');
  writeFile(path.join(live, 'app.css'), 'body { color: rgb(1, 2, 3); }');
  writeFile(path.join(live, 'body.html'), '<div id="root">live body</div>');
  writeFile(path.join(live, 'app.js'), `
    const cm = globalThis.__CM6__ || {};
    window.__seenByLive = {
      katex: typeof katex, pdfjsWorker: typeof (globalThis.pdfjsWorker && pdfjsWorker.WorkerMessageHandler),
      pdfjs: typeof (globalThis.__PDFJS__ && __PDFJS__.getDocument), same: globalThis.__PDFJS__ === globalThis.pdfjsLib,
      cm6: Object.keys(cm).sort(), live: globalThis.__TWV_LIVE_UI__, dir: globalThis.__TWV_LIVE_UI_DIR__,
      style: document.getElementById('twvAppStyle').textContent,
      katexStyle: !!document.getElementById('twvKatexStyle'),
    };`);
  const rig = await startApp({
    env: { TWV_LIVE_WEB_DIR: `  ${live}  ` },
    beforeLoad: (ctx) => ctx.addInitScript(PROBE),
  });
  try {
    await rig.page.waitForFunction(() => window.__seenByLive, null, { timeout: 20000 });
    const seen = await rig.page.evaluate(() => window.__seenByLive);
    assert.equal(seen.katex, 'object');
    assert.equal(seen.pdfjsWorker, 'function');
    assert.equal(seen.pdfjs, 'function');
    assert.equal(seen.same, true);
    assert.deepEqual(seen.cm6, [...CM6_MEMBERS].sort());
    assert.equal(seen.live, true);
    assert.equal(seen.dir, fs.realpathSync(live));
    assert.equal(seen.style, 'body { color: rgb(1, 2, 3); }');
    assert.equal(seen.katexStyle, true);
    assert.equal(await rig.page.textContent('body'), 'live body');
    // The head's blocks, in their order, each after the title, the icon and the start-up block.
    const ids = await rig.page.evaluate(() => [...document.head.children].map((e) => e.id).filter(Boolean));
    assert.deepEqual(ids, ['twvKatexStyle', 'twvAppStyle', 'twvKatex', 'twvPdfjsWorker', 'twvPdfjs',
      'twvEditorLib', 'twvTexEngine', 'twvLoader']);
    // The host puts its API object first; the window injects it as a script of its own instead.
    const head = await rig.page.evaluate(() => [...document.head.children].slice(0, 6).map((e) => e.tagName));
    assert.deepEqual(head, ['SCRIPT', 'META', 'META', 'TITLE', 'LINK', 'SCRIPT']);
    // The TeX engine block leaves its interface and its own source text.
    const engine = await rig.page.evaluate(() => [typeof globalThis.__WASMTEX__, typeof globalThis.__WASMTEX_MOD_SRC__]);
    assert.deepEqual(engine, ['object', 'string']);
    // KaTeX is a classic script: present while the document is still being parsed; the
    // module blocks run after it, so at DOMContentLoaded every library has run.
    const probe = await rig.page.evaluate(() => window.__probe);
    assert.deepEqual(probe[0][1], {
      katex: 'object', pdfjsWorker: 'object', pdfjsLib: 'object', __PDFJS__: 'object', __CM6__: 'object',
    });
    // The editor library really works: a view with the stex mode and a shared Y text.
    const ok = await rig.page.evaluate(() => {
      const C = __CM6__;
      const doc = new C.Y.Doc();
      const ytext = doc.getText('t');
      ytext.insert(0, '\\section{A} $x$');
      const awareness = new C.Awareness(doc);
      const view = new C.EditorView({
        parent: document.body,
        state: C.EditorState.create({ doc: ytext.toString(), extensions: [C.stex, C.yCollab(ytext, awareness)] }),
      });
      return view.state.doc.toString();
    });
    assert.equal(ok, '\\section{A} $x$');
  } finally {
    await rig.close();
  }
});

test('without a live folder the loader imports the built-in page script', async () => {
  const rig = await startApp({ env: { TWV_LIVE_WEB_DIR: '' } });
  try {
    const loaded = [];
    rig.page.on('request', (r) => loaded.push(new URL(r.url()).pathname));
    await rig.reload();
    await rig.page.waitForLoadState('networkidle');
    assert.ok(loaded.includes('/app.embedded.js'), loaded.join(' '));
    assert.equal(await rig.page.evaluate(() => globalThis.__TWV_LIVE_UI__), undefined);
    assert.ok(await rig.page.$('#appShell'));
    // Nothing but the page's own origin is asked for.
    const origin = new URL(rig.host.url).origin;
    const requests = [];
    rig.page.on('request', (r) => requests.push(r.url()));
    await rig.reload();
    await rig.page.waitForLoadState('networkidle');
    assert.ok(requests.length > 0 && requests.every((u) => u.startsWith(origin) || u.startsWith('blob:')), requests.join(' '));
  } finally {
    await rig.close();
  }
});

test('a live script that throws leaves live style and body and falls back to the page script', async () => {
  const live = makeTempDir('ostri-live-');
  writeFile(path.join(live, 'app.css'), '#x { color: red; }');
  writeFile(path.join(live, 'body.html'), '<div id="x">live</div>');
  writeFile(path.join(live, 'app.js'), "throw new Error('boom on line one');");
  const rig = await startApp({ env: { TWV_LIVE_WEB_DIR: live } });
  try {
    const warnings = [];
    rig.page.on('console', (m) => { if (m.type() === 'warning') warnings.push(m.text()); });
    const loaded = [];
    rig.page.on('request', (r) => loaded.push(new URL(r.url()).pathname));
    await rig.reload();
    await rig.page.waitForLoadState('networkidle');
    assert.ok(warnings.some((w) => w.startsWith('[twv] live UI override check failed, falling back to embedded bundle:')), warnings.join('\n'));
    assert.ok(loaded.includes('/app.embedded.js'));
    assert.equal(await rig.page.textContent('#x'), 'live');
    assert.equal(await rig.page.evaluate(() => document.getElementById('twvAppStyle').textContent), '#x { color: red; }');
    assert.equal(await rig.page.evaluate(() => globalThis.__TWV_LIVE_UI__), true);
  } finally {
    await rig.close();
  }
});

test('a formula renders with its font fetched from /api/katex/fonts/', async () => {
  const rig = await startApp({ env: { TWV_LIVE_WEB_DIR: '' } });
  try {
    const fonts = [];
    rig.page.on('response', (r) => {
      const u = new URL(r.url());
      if (u.pathname.startsWith('/api/katex/fonts/')) fonts.push([u.pathname, r.status()]);
    });
    const html = await rig.page.evaluate(async () => {
      const el = document.createElement('div');
      el.innerHTML = katex.renderToString('\\boldsymbol{x}');
      document.body.appendChild(el);
      await document.fonts.ready;
      return el.innerHTML;
    });
    assert.match(html, /class="katex"/);
    await rig.page.waitForFunction(() => [...document.fonts].some((f) => f.status === 'loaded'));
    // KaTeX_Main comes along for the formula's base box; the bold italic face is fetched once.
    const names = fonts.map(([p]) => p);
    assert.equal(names.filter((p) => p.endsWith('/KaTeX_Math-BoldItalic.woff2')).length, 1, names.join(' '));
    assert.ok(fonts.every(([, status]) => status === 200));
    const face = await rig.page.evaluate(() => [...document.fonts]
      .filter((f) => f.family.replace(/"/g, '') === 'KaTeX_Math' && f.style === 'italic' && f.weight === '700')
      .map((f) => f.status));
    assert.deepEqual(face, ['loaded']);
  } finally {
    await rig.close();
  }
});

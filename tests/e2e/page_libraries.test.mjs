// The page's libraries in a real browser against the real host: none runs before the first
// paint, each arrives when the page first needs it (or a live script asks the loader), the
// editor library's members, KaTeX fonts from the asset table, and the loader.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { startApp, makeTempDir, writeFile } from './harness.mjs';
import { openByPathBox } from './reader_support.mjs';
import { makeProject, waitForEditorFile, editorText, MAIN_TEX } from './editor_support.mjs';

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

const GLOBALS = ['katex', 'pdfjsWorker', 'pdfjsLib', '__PDFJS__', '__CM6__', '__WASMTEX__', '__WASMTEX_MOD_SRC__'];

// Records which library globals exist and which library files were asked for at
// DOMContentLoaded and once the first frame with the booted page's toolbar is drawn (when
// bench/startup's probe reports it: the next frame, then a task).
const PROBE = `
  window.__probe = {};
  const seen = () => ({
    globals: ${JSON.stringify(GLOBALS)}.filter((g) => typeof globalThis[g] !== 'undefined'),
    files: performance.getEntriesByType('resource').map((e) => new URL(e.name).pathname).filter((p) => p.startsWith('/lib/')),
    katexStyle: !!document.getElementById('twvKatexStyle'),
  });
  document.addEventListener('DOMContentLoaded', () => { window.__probe.dom = seen(); });
  const check = () => {
    const bar = document.getElementById('mainToolbar');
    if (globalThis.__TWV_APP_BOOTED__ && bar && bar.getBoundingClientRect().height > 0) {
      requestAnimationFrame(() => setTimeout(() => { window.__probe.paint = seen(); }, 0));
    } else requestAnimationFrame(check);
  };
  requestAnimationFrame(check);
`;

const loadedGlobals = (page) => page.evaluate((names) => names.filter((g) => typeof globalThis[g] !== 'undefined'), GLOBALS);

test('no library runs before the first paint; the reader and editor libraries come in after it, the others on need', async () => {
  const project = makeProject();
  const rig = await startApp({ beforeLoad: (ctx) => ctx.addInitScript(PROBE) });
  try {
    const { page } = rig;
    await page.waitForFunction(() => window.__probe.paint, null, { timeout: 20000 });
    assert.deepEqual(await page.evaluate(() => window.__probe), {
      dom: { globals: [], files: [], katexStyle: false }, paint: { globals: [], files: [], katexStyle: false },
    });
    // After the first paint pdf.js (with its worker code) and the editor library come in
    // by themselves; KaTeX and the TeX engine are not needed yet.
    await page.waitForFunction(() => globalThis.__PDFJS__ && globalThis.__CM6__, null, { timeout: 20000 });
    await page.waitForLoadState('networkidle');
    assert.deepEqual(await loadedGlobals(page), ['pdfjsWorker', 'pdfjsLib', '__PDFJS__', '__CM6__']);
    // A PDF is drawn with its text layer, and the code pane's editor holds the main file.
    await openByPathBox(page, project.pdf);
    await page.waitForSelector('.page-shell .textLayer span', { timeout: 20000 });
    if (!(await page.$eval('#btnPaneCode', (b) => b.classList.contains('active')))) await page.click('#btnPaneCode');
    await waitForEditorFile(page, 'main.tex');
    assert.equal((await editorText(page)).split('\n')[0], MAIN_TEX.split('\n')[0]);
    assert.deepEqual(await loadedGlobals(page), ['pdfjsWorker', 'pdfjsLib', '__PDFJS__', '__CM6__']);
    assert.deepEqual(rig.consoleErrors, []);
  } finally {
    await rig.close();
  }
});

test('the loader offers the live script every library, its files in order, and __CM6__ holds exactly its members', async () => {
  const live = makeTempDir('ostri-live-');
  writeFile(path.join(live, 'app.css'), 'body { color: rgb(1, 2, 3); }');
  writeFile(path.join(live, 'body.html'), '<div id="root">live body</div>');
  writeFile(path.join(live, 'app.js'), `
    const L = globalThis.__TWV_LIBRARIES__;
    const before = ${JSON.stringify(GLOBALS)}.filter((g) => typeof globalThis[g] !== 'undefined');
    // Asked twice at once, a library loads once.
    const [k1, k2] = await Promise.all([L.load('katex'), L.load('katex')]);
    const pdfjs = await L.load('pdfjs');
    const cm = await L.load('editor');
    const engine = await L.load('texEngine');
    window.__seenByLive = {
      before, sameKatex: k1 === k2 && k1 === globalThis.katex,
      katex: typeof k1.renderToString, pdfjsWorker: typeof (globalThis.pdfjsWorker && pdfjsWorker.WorkerMessageHandler),
      pdfjs: typeof pdfjs.getDocument, same: pdfjs === globalThis.__PDFJS__ && pdfjs === globalThis.pdfjsLib,
      cm6: Object.keys(cm).sort(), engine: [typeof engine.TexEngine, typeof globalThis.__WASMTEX_MOD_SRC__],
      live: globalThis.__TWV_LIVE_UI__, dir: globalThis.__TWV_LIVE_UI_DIR__,
      style: document.getElementById('twvAppStyle').textContent,
      katexStyle: !!document.getElementById('twvKatexStyle'),
      fontHooks: ['--font-sans', '--font-mono'].map((h) => document.documentElement.style.getPropertyValue(h)),
    };`);
  const rig = await startApp({
    env: { TWV_LIVE_WEB_DIR: `  ${live}  ` },
    beforeLoad: (ctx) => ctx.addInitScript(PROBE),
  });
  try {
    await rig.page.waitForFunction(() => window.__seenByLive, null, { timeout: 20000 });
    const seen = await rig.page.evaluate(() => window.__seenByLive);
    assert.deepEqual(seen.before, []);
    assert.equal(seen.sameKatex, true);
    assert.equal(seen.katex, 'function');
    assert.equal(seen.pdfjsWorker, 'function');
    assert.equal(seen.pdfjs, 'function');
    assert.equal(seen.same, true);
    assert.deepEqual(seen.cm6, [...CM6_MEMBERS].sort());
    assert.deepEqual(seen.engine, ['function', 'string']);
    assert.equal(seen.live, true);
    assert.equal(seen.dir, fs.realpathSync(live));
    assert.equal(seen.style, 'body { color: rgb(1, 2, 3); }');
    assert.equal(seen.katexStyle, true);
    // The built-in sheet's trimmed font stacks do not carry over to the live sheet.
    assert.deepEqual(seen.fontHooks, ['', '']);
    assert.equal(await rig.page.textContent('body'), 'live body');
    // The head holds only styles, the font-stack trim and the loader; each library's elements
    // follow it in the order they were asked for, the pdf.js worker code before pdf.js, each
    // file once.
    const ids = await rig.page.evaluate(() => [...document.head.children].map((e) => e.id).filter(Boolean));
    assert.deepEqual(ids, ['twvKatexStyle', 'twvAppStyle', 'twvFontStacks', 'twvLoader', 'twvKatex', 'twvPdfjsWorker',
      'twvPdfjs', 'twvEditorLib', 'twvTexEngine']);
    // The host puts its API object first; the window injects it as a script of its own instead.
    const head = await rig.page.evaluate(() => [...document.head.children].slice(0, 6).map((e) => e.tagName));
    assert.deepEqual(head, ['SCRIPT', 'META', 'META', 'TITLE', 'LINK', 'SCRIPT']);
    assert.deepEqual((await rig.page.evaluate(() => window.__probe.dom)), { globals: [], files: [], katexStyle: false });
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

test('a library file that fails to load fails its request, and the next request loads it', async () => {
  const rig = await startApp({ env: { TWV_LIVE_WEB_DIR: '' } });
  try {
    const { page } = rig;
    let refused = 0;
    await page.route('**/lib/katex.js', (route) => {
      if (refused++ === 0) return route.fulfill({ status: 404, body: '' });
      return route.continue();
    });
    const first = await page.evaluate(() => __TWV_LIBRARIES__.load('katex').then(() => 'loaded', (e) => String(e.message)));
    assert.equal(first, 'the library file /lib/katex.js could not be loaded');
    assert.equal(await page.evaluate(() => document.querySelectorAll('#twvKatex').length), 0);
    const second = await page.evaluate(() => __TWV_LIBRARIES__.load('katex').then((k) => typeof k.renderToString));
    assert.equal(second, 'function');
    assert.equal(await page.evaluate(() => document.querySelectorAll('#twvKatex').length), 1);
    const unknown = await page.evaluate(() => __TWV_LIBRARIES__.load('toString').then(() => 'loaded', (e) => String(e.message)));
    assert.equal(unknown, 'unknown library toString');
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
      const katex = await __TWV_LIBRARIES__.load('katex');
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

// Builds the page folder dist-web: index.html (markup, the page's style sheet and the
// loader), one file a library under lib/, app.embedded.js (the page application, one ES
// module) and the twenty KaTeX fonts. Nothing the page needs comes from the network.
//
// The head runs no library: evaluating some 2.5 MB of library code before the first paint
// held it back by about an eighth of the start-up time. The loader adds a library's script
// elements (ids and order as in libs/libraries.mjs) the first time the page asks for it.
//
//   node web/build.mjs [--out DIR]      (default: build/dist-web beside the web folder)
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import * as esbuild from 'esbuild';
import {
  KATEX_FONT_FACES, rewriteKatexFontFaces, inlineScriptText, checkLatin1Script, fillFragments, fillLibraryTable,
} from './build_parts.mjs';
import { LIBRARIES } from './libs/libraries.mjs';
import { namedFamiliesOfStacks } from './src/workspace/startup_fonts.js';

const WEB = path.dirname(fileURLToPath(import.meta.url));
const ROOT = path.dirname(WEB);
const NODE_MODULES = path.join(WEB, 'node_modules');

function parseOut(argv) {
  const i = argv.indexOf('--out');
  return i >= 0 && argv[i + 1] ? path.resolve(argv[i + 1]) : path.join(ROOT, 'build', 'dist-web');
}

const read = (p) => fs.readFileSync(p, 'utf8');
// Also read by the shell (src/shell/font_families.cpp) from the asset table.
const FONT_FAMILIES_FILE = 'font_families.json';
const pkgFile = (rel) => path.join(NODE_MODULES, rel);

async function bundle(entry, { minify = true } = {}) {
  const result = await esbuild.build({
    entryPoints: [entry],
    bundle: true,
    format: 'esm',
    platform: 'browser',
    target: 'es2022',
    minify,
    write: false,
    legalComments: 'none',
    logLevel: 'warning',
    absWorkingDir: WEB,
    nodePaths: [NODE_MODULES],
  });
  return result.outputFiles[0].text;
}

// The page's own style sheet: every file of web/styles in name order.
function pageCss() {
  const dir = path.join(WEB, 'styles');
  if (!fs.existsSync(dir)) return '';
  return fs.readdirSync(dir).filter((f) => f.endsWith('.css')).sort()
    .map((f) => `/* ${f} */\n${read(path.join(dir, f))}`).join('\n');
}

// The 64 x 64 icon as a data address; a missing icon leaves the link out.
function iconLink() {
  const icon = path.join(ROOT, 'icons', 'ostrivane-64.png');
  if (!fs.existsSync(icon)) return '';
  const b64 = fs.readFileSync(icon).toString('base64');
  return `<link rel="icon" type="image/png" href="data:image/png;base64,${b64}">`;
}

// The head's start-up block (watchdog and shims): a classic script owned by the frame; then
// the live-folder question the loader awaits, sent before the style sheet is read.
function headStartupScript() {
  const file = path.join(WEB, 'src', 'frame', 'head_startup.js');
  const startup = fs.existsSync(file) ? `<script>${inlineScriptText(read(file))}</script>` : '';
  return `${startup}<script>${inlineScriptText(read(path.join(WEB, 'libs', 'live_check.js')))}</script>`;
}

// The font stacks trimmed to this machine's fonts before the first frame
// (workspace/startup_fonts.js): a classic script right after the page's style sheet. The
// hooks it set are kept for the loader, which lifts them when a live folder's style sheet
// replaces the built-in one.
async function fontStacksScript() {
  const result = await esbuild.build({
    stdin: {
      contents: "import { trimFontStacks } from './src/workspace/startup_fonts.js';\n"
        + 'globalThis.__TWV_FONT_HOOKS__ = trimFontStacks(document);',
      resolveDir: WEB,
    },
    bundle: true, format: 'iife', platform: 'browser', target: 'es2022', minify: true, write: false,
    legalComments: 'none', logLevel: 'warning', absWorkingDir: WEB,
  });
  return `<script id="twvFontStacks">${inlineScriptText(result.outputFiles[0].text)}</script>`;
}

// The in-page TeX engine: the module runs in the page and leaves __WASMTEX__ itself; the same
// source text goes along as __WASMTEX_MOD_SRC__ so the engine can start it in a module worker.
async function texEngineText() {
  const entry = path.join(WEB, 'src', 'texengine', 'engine_module.js');
  const src = fs.existsSync(entry) ? await bundle(entry) : '';
  return `${src}\nglobalThis.__WASMTEX_MOD_SRC__ = ${JSON.stringify(src)};`;
}

// KaTeX's style sheet comes in with KaTeX, since nothing else shows a formula; it goes
// before the page's own sheet, which overrides some of its rules.
function katexStyleScript(css) {
  return `(() => { const s = document.createElement('style'); s.id = 'twvKatexStyle';
  s.textContent = ${JSON.stringify(css)}; document.head.insertBefore(s, document.getElementById('twvAppStyle')); })();`;
}

// The text of each library file under lib/, by its name in libs/libraries.mjs. The pdf.js
// display build sets pdfjsLib, and __PDFJS__ is the same object of named exports; with
// pdfjsWorker present, pdf.js runs its worker code on the page's own thread.
async function libraryTexts(katexCss) {
  return {
    'katex.js': `${read(pkgFile('katex/dist/katex.min.js'))}\n${katexStyleScript(katexCss)}`,
    'pdfjs_worker.js': read(pkgFile('pdfjs-dist/build/pdf.worker.min.mjs')),
    'pdfjs.js': `${read(pkgFile('pdfjs-dist/build/pdf.min.mjs'))}\nglobalThis.__PDFJS__ = globalThis.pdfjsLib;`,
    'editor.js': await bundle(path.join(WEB, 'libs', 'editor_library.js')),
    'tex_engine.js': await texEngineText(),
  };
}

export async function buildPage(outDir) {
  fs.rmSync(outDir, { recursive: true, force: true });
  fs.mkdirSync(path.join(outDir, 'api', 'katex', 'fonts'), { recursive: true });
  fs.mkdirSync(path.join(outDir, 'lib'), { recursive: true });

  const appEntry = path.join(WEB, 'src', 'main.js');
  fs.writeFileSync(path.join(outDir, 'app.embedded.js'), checkLatin1Script(await bundle(appEntry), 'app.embedded.js'));

  const katexCss = rewriteKatexFontFaces(read(pkgFile('katex/dist/katex.min.css')));
  const loader = fillLibraryTable(read(path.join(WEB, 'libs', 'loader.js')), LIBRARIES);
  const libs = await libraryTexts(katexCss);
  const named = Object.values(LIBRARIES).flatMap((row) => row.files.map((f) => f.file)).sort();
  if (named.join() !== Object.keys(libs).sort().join()) throw new Error(`library files differ from libs/libraries.mjs: ${named}`);

  const blocks = {
    ICON: iconLink(),
    HEAD_STARTUP: headStartupScript(),
    APP_STYLE: `<style id="twvAppStyle">${pageCss().replace(/<\/style/gi, '<\\/style')}</style>`,
    FONT_STACKS: await fontStacksScript(),
    // The libraries' old places in the head: they now run on the page's first need.
    KATEX_STYLE: '', KATEX: '', PDFJS_WORKER: '', PDFJS: '', EDITOR: '', TEX_ENGINE: '',
    // The page script is fetched once, at the loader's import: a modulepreload copy is not
    // kept under the window's document-viewer cache model, so the import fetched it again.
    LOADER: `<script type="module" id="twvLoader">${inlineScriptText(loader)}</script>`,
  };
  let html = fillFragments(read(path.join(WEB, 'index.html')), WEB);
  // A function replacer: library text may hold "$&" and similar sequences.
  html = html.replace(/<!--@block ([A-Z_]+)-->/g, (m, name) => {
    if (!(name in blocks)) throw new Error(`index.html names an unknown block ${name}`);
    return blocks[name];
  });
  fs.writeFileSync(path.join(outDir, 'index.html'), html);
  // The named families of the font stacks, for the window's shell to ask fontconfig about.
  const families = namedFamiliesOfStacks(read(path.join(WEB, 'styles', 'theme.css')));
  if (!families.length) throw new Error('theme.css: no named family in the font stacks the head trims');
  fs.writeFileSync(path.join(outDir, FONT_FAMILIES_FILE), `${JSON.stringify(families)}\n`);
  for (const [file, text] of Object.entries(libs)) fs.writeFileSync(path.join(outDir, 'lib', file), text);

  for (const face of KATEX_FONT_FACES) {
    const file = `KaTeX_${face}.woff2`;
    fs.copyFileSync(pkgFile(`katex/dist/fonts/${file}`), path.join(outDir, 'api', 'katex', 'fonts', file));
  }
  return outDir;
}

if (process.argv[1] && path.resolve(process.argv[1]) === fileURLToPath(import.meta.url)) {
  const out = parseOut(process.argv.slice(2));
  buildPage(out).then(
    () => console.log(`page built in ${out}`),
    (e) => { console.error(e && e.stack || e); process.exit(1); },
  );
}

// Builds the page folder dist-web: index.html (markup, the page's style sheet, the head's
// script elements and the loader), one file a library under lib/, app.embedded.js (the page
// application, one ES module) and the twenty KaTeX fonts. Nothing the page needs comes from
// the network.
//
// The libraries are files of their own, not inline text: the HTML parser walks inline script
// text character by character, and about 2.5 MB of it held the first paint back by a quarter
// of a second, while a script file goes to the script engine whole. Their elements keep their
// ids and their order, so they still run in the same order before the page script.
//
//   node web/build.mjs [--out DIR]      (default: build/dist-web beside the web folder)
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import * as esbuild from 'esbuild';
import {
  KATEX_FONT_FACES, rewriteKatexFontFaces, inlineScriptText, fillFragments,
} from './build_parts.mjs';

const WEB = path.dirname(fileURLToPath(import.meta.url));
const ROOT = path.dirname(WEB);
const NODE_MODULES = path.join(WEB, 'node_modules');

function parseOut(argv) {
  const i = argv.indexOf('--out');
  return i >= 0 && argv[i + 1] ? path.resolve(argv[i + 1]) : path.join(ROOT, 'build', 'dist-web');
}

const read = (p) => fs.readFileSync(p, 'utf8');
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

// The head's start-up block (watchdog and shims): a classic script owned by the frame.
function headStartupScript() {
  const file = path.join(WEB, 'src', 'frame', 'head_startup.js');
  if (!fs.existsSync(file)) return '';
  return `<script>${inlineScriptText(read(file))}</script>`;
}

// A library file under lib/ and the element that runs it: a module script unless `classic`.
function libraryFile(libs, { id, file, text, classic = false }) {
  libs[file] = text;
  return `<script${classic ? '' : ' type="module"'} id="${id}" src="/lib/${file}"></script>`;
}

// The in-page TeX engine: the module runs in the page and leaves __WASMTEX__ itself; the same
// source text goes along as __WASMTEX_MOD_SRC__ so the engine can start it in a module worker.
async function texEngineBlock(libs) {
  const entry = path.join(WEB, 'src', 'texengine', 'engine_module.js');
  if (!fs.existsSync(entry)) return '<script type="module" id="twvTexEngine"></script>';
  const src = await bundle(entry);
  const text = `${src}\nglobalThis.__WASMTEX_MOD_SRC__ = ${JSON.stringify(src)};`;
  return libraryFile(libs, { id: 'twvTexEngine', file: 'tex_engine.js', text });
}

// The pdf.js display build sets pdfjsLib; __PDFJS__ is the same object of named exports.
function pdfjsDisplayBlock(libs) {
  const src = read(pkgFile('pdfjs-dist/build/pdf.min.mjs'));
  const text = `${src}\nglobalThis.__PDFJS__ = globalThis.pdfjsLib;`;
  return libraryFile(libs, { id: 'twvPdfjs', file: 'pdfjs.js', text });
}

// With pdfjsWorker present, pdf.js runs its worker code on the page's own thread.
function pdfjsWorkerBlock(libs) {
  const text = read(pkgFile('pdfjs-dist/build/pdf.worker.min.mjs'));
  return libraryFile(libs, { id: 'twvPdfjsWorker', file: 'pdfjs_worker.js', text });
}

export async function buildPage(outDir) {
  fs.rmSync(outDir, { recursive: true, force: true });
  fs.mkdirSync(path.join(outDir, 'api', 'katex', 'fonts'), { recursive: true });
  fs.mkdirSync(path.join(outDir, 'lib'), { recursive: true });

  const appEntry = path.join(WEB, 'src', 'main.js');
  fs.writeFileSync(path.join(outDir, 'app.embedded.js'), await bundle(appEntry));

  const katexCss = rewriteKatexFontFaces(read(pkgFile('katex/dist/katex.min.css')));
  const editorLib = await bundle(path.join(WEB, 'libs', 'editor_library.js'));
  const loader = read(path.join(WEB, 'libs', 'loader.js'));

  const libs = {};
  const blocks = {
    ICON: iconLink(),
    HEAD_STARTUP: headStartupScript(),
    KATEX_STYLE: `<style id="twvKatexStyle">${katexCss}</style>`,
    APP_STYLE: `<style id="twvAppStyle">${pageCss().replace(/<\/style/gi, '<\\/style')}</style>`,
    KATEX: libraryFile(libs, { id: 'twvKatex', file: 'katex.js', text: read(pkgFile('katex/dist/katex.min.js')), classic: true }),
    PDFJS_WORKER: pdfjsWorkerBlock(libs),
    PDFJS: pdfjsDisplayBlock(libs),
    EDITOR: libraryFile(libs, { id: 'twvEditorLib', file: 'editor.js', text: editorLib }),
    TEX_ENGINE: await texEngineBlock(libs),
    LOADER: `<script type="module" id="twvLoader">${inlineScriptText(loader)}</script>`,
  };
  let html = fillFragments(read(path.join(WEB, 'index.html')), WEB);
  // A function replacer: library text may hold "$&" and similar sequences.
  html = html.replace(/<!--@block ([A-Z_]+)-->/g, (m, name) => {
    if (!(name in blocks)) throw new Error(`index.html names an unknown block ${name}`);
    return blocks[name];
  });
  fs.writeFileSync(path.join(outDir, 'index.html'), html);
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

// The page build's text steps: KaTeX's font faces, inline script text, markup fragments and
// the loader's library table.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { createRequire } from 'node:module';
import { fileURLToPath } from 'node:url';
import {
  KATEX_FONT_FACES, rewriteKatexFontFaces, inlineScriptText, checkLatin1Script, fillFragments, fillLibraryTable,
} from '../../web/build_parts.mjs';
import { LIBRARIES } from '../../web/libs/libraries.mjs';

const ROOT = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
const webRequire = createRequire(path.join(ROOT, 'web/package.json'));
const katexCss = fs.readFileSync(webRequire.resolve('katex/dist/katex.min.css'), 'utf8');

test('every KaTeX font face gets one woff2 source under /api/katex/fonts/ and nothing else changes', () => {
  const out = rewriteKatexFontFaces(katexCss);
  const faces = out.match(/@font-face\{[^}]*\}/g);
  assert.equal(faces.length, 20);
  for (const face of faces) {
    const urls = face.match(/url\([^)]*\)/g);
    assert.equal(urls.length, 1, face);
    assert.match(face, /src:url\(\/api\/katex\/fonts\/KaTeX_[A-Za-z0-9-]+\.woff2\) format\("woff2"\)/);
    assert.match(face, /font-family:"?KaTeX_/);
  }
  const named = faces.map((f) => /KaTeX_([A-Za-z0-9-]+)\.woff2/.exec(f)[1]).sort();
  assert.deepEqual(named, [...KATEX_FONT_FACES].sort());
  // The Main-BoldItalic face keeps its family, style and weight.
  assert.ok(faces.some((f) => /font-family:"?KaTeX_Main"?;/.test(f) && f.includes('font-style:italic')
    && f.includes('font-weight:700') && f.includes('KaTeX_Main-BoldItalic.woff2')));
  // The rules after the faces are the library's own.
  const tail = (css) => css.slice(css.lastIndexOf('@font-face'));
  assert.equal(tail(out).replace(/^@font-face\{[^}]*\}/, ''), tail(katexCss).replace(/^@font-face\{[^}]*\}/, ''));
});

test('a style sheet whose faces differ from the shipped fonts stops the build', () => {
  const oneFace = '@font-face{font-family:KaTeX_AMS;src:url(fonts/KaTeX_AMS-Regular.woff2) format("woff2")}';
  assert.throws(() => rewriteKatexFontFaces(oneFace), /differ/);
  const noWoff2 = katexCss.replace('KaTeX_AMS-Regular.woff2', 'KaTeX_AMS-Regular.otf');
  assert.throws(() => rewriteKatexFontFaces(noWoff2), /without a woff2 source/);
});

test('inline script text cannot close its element early', () => {
  const cases = [
    ['const a = "</script>";', 'const a = "<\\/script>";'],
    ['x = `</SCRIPT >`; y = /<\\/script/;', 'x = `<\\/SCRIPT >`; y = /<\\/script/;'],
    ['plain();', 'plain();'],
  ];
  for (const [input, want] of cases) assert.equal(inlineScriptText(input), want);
  // The rewritten text still means the same to JavaScript.
  const src = 'globalThis.__t = ["</script>", `</Script>`, "</scriptx"];';
  new Function(inlineScriptText(src))();
  assert.deepEqual(globalThis.__t, ['</script>', '</Script>', '</scriptx']);
  assert.throws(() => inlineScriptText('a = "<!--";'), /cannot be inlined/);
});

test('the page script passes only as Latin-1 text; a wider character stops the build with its place', () => {
  for (const ok of ['plain();', 'a = "caf\u00e9 \\u3001"; b = /[\\uff1b;]/;', '']) assert.equal(checkLatin1Script(ok, 'app.js'), ok);
  const cases = [
    ['x();\nif (/^\\d+[.\u3001)]/.test(s)) y();', /app\.js: character U\+3001 on line 2 /],
    ['s = "\u{1f600}";', /character U\+1F600 on line 1 /],
  ];
  for (const [bad, why] of cases) assert.throws(() => checkLatin1Script(bad, 'app.js'), why);
});

test('markup fragments come from web/src, a missing one stops the build, and names stay inside', () => {
  const web = fs.mkdtempSync(path.join(os.tmpdir(), 'ostri-fragments-'));
  fs.mkdirSync(path.join(web, 'src', 'reader'), { recursive: true });
  fs.writeFileSync(path.join(web, 'src', 'reader', 'pane.html'), '<div id="pdfUnifiedBar"></div>\n\n');
  const html = '<section><!--@fragment reader/pane.html--></section>';
  assert.equal(fillFragments(html, web), '<section><div id="pdfUnifiedBar"></div></section>');
  assert.throws(() => fillFragments(`${html}<!--@fragment chat/pane.html-->`, web), /missing fragment chat\/pane\.html/);
  for (const bad of ['../secret.html', 'reader/pane.js', '/etc/x.html']) {
    assert.throws(() => fillFragments(`<!--@fragment ${bad}-->`, web), /bad fragment/, bad);
  }
});

test('every fragment the page markup names is in web/src', () => {
  const html = fs.readFileSync(path.join(ROOT, 'web', 'index.html'), 'utf8');
  assert.doesNotThrow(() => fillFragments(html, path.join(ROOT, 'web')));
});

test('the loader gets the library table in place of its one marker; none or two stop the build', () => {
  const loader = fs.readFileSync(path.join(ROOT, 'web/libs/loader.js'), 'utf8');
  const filled = fillLibraryTable(loader, LIBRARIES);
  assert.ok(!filled.includes('/*@LIBRARIES*/'));
  const table = /const LIBRARIES = (\{.*\});\n/.exec(filled);
  assert.deepEqual(JSON.parse(table[1]), LIBRARIES);
  for (const text of ['const LIBRARIES = null;', 'a /*@LIBRARIES*/null b /*@LIBRARIES*/null']) {
    assert.throws(() => fillLibraryTable(text, LIBRARIES), /one library table marker/);
  }
});

// Text steps of the page build, apart from the file work so they can be tested on their own.
import fs from 'node:fs';
import path from 'node:path';

export const KATEX_FONT_FACES = [
  'AMS-Regular', 'Caligraphic-Bold', 'Caligraphic-Regular', 'Fraktur-Bold', 'Fraktur-Regular',
  'Main-Bold', 'Main-BoldItalic', 'Main-Italic', 'Main-Regular', 'Math-BoldItalic',
  'Math-Italic', 'SansSerif-Bold', 'SansSerif-Italic', 'SansSerif-Regular', 'Script-Regular',
  'Size1-Regular', 'Size2-Regular', 'Size3-Regular', 'Size4-Regular', 'Typewriter-Regular',
];

// Gives every @font-face of KaTeX's style sheet one source, its WOFF2 file under
// /api/katex/fonts/, and keeps every other rule. Fails when the sheet's faces are not exactly
// the twenty fonts we ship, so a KaTeX upgrade cannot silently lose one.
export function rewriteKatexFontFaces(css) {
  const seen = [];
  const out = css.replace(/@font-face\s*\{([^}]*)\}/g, (rule, body) => {
    const m = /url\(\s*['"]?(?:[^'")]*\/)?KaTeX_([A-Za-z0-9-]+)\.woff2['"]?\s*\)/.exec(body);
    if (!m) throw new Error(`KaTeX font face without a woff2 source: ${rule}`);
    seen.push(m[1]);
    const src = `src:url(/api/katex/fonts/KaTeX_${m[1]}.woff2) format("woff2")`;
    const rest = body.split(';').map((d) => d.trim()).filter((d) => d && !/^src\s*:/.test(d));
    return `@font-face{${[...rest, src].join(';')}}`;
  });
  const want = [...KATEX_FONT_FACES].sort().join(',');
  if ([...seen].sort().join(',') !== want) {
    throw new Error(`KaTeX font faces differ from the shipped fonts: ${seen.join(',')}`);
  }
  return out;
}

// The page script must be Latin-1 text: the web engine keeps such a source in one byte a
// character and parses it on its faster path; one character above U+00FF anywhere (esbuild
// escapes them in strings and templates, not in regular expressions) doubles the whole
// source's size and slows its parse. Write such a character as \uXXXX in the source.
export function checkLatin1Script(js, name) {
  const at = js.search(/[^\u0000-\u00ff]/u);
  if (at < 0) return js;
  const line = js.slice(0, at).split('\n').length;
  const around = js.slice(Math.max(0, at - 30), at + 10);
  const code = js.codePointAt(at).toString(16).toUpperCase().padStart(4, '0');
  throw new Error(`${name}: character U+${code} on line ${line} (...${around}...); write it as an escape`);
}

// Makes library text safe inside an inline <script> element. "<\/script" means the same as
// "</script" in every place the sequence can occur in valid code (strings, templates,
// regular expressions, comments). "<!--" would switch the HTML parser into its escaped script
// state, which no rewrite makes harmless everywhere, so it stops the build instead.
export function inlineScriptText(js) {
  if (js.includes('<!--')) throw new Error('script text holds "<!--"; it cannot be inlined safely');
  return js.replace(/<\/(script)/gi, '<\\/$1');
}

// Replaces each <!--@fragment area/file.html--> with that file of web/src. A name that
// names no file stops the build, so markup cannot quietly go missing; names stay inside
// web/src.
export function fillFragments(html, webDir) {
  const srcDir = path.join(webDir, 'src');
  return html.replace(/<!--@fragment ([A-Za-z0-9_./-]+)-->/g, (m, rel) => {
    const file = path.resolve(srcDir, rel);
    if (!file.startsWith(srcDir + path.sep) || !file.endsWith('.html')) {
      throw new Error(`bad fragment name ${rel}`);
    }
    if (!fs.existsSync(file)) throw new Error(`missing fragment ${rel}`);
    return fs.readFileSync(file, 'utf8').replace(/\s+$/, '');
  });
}

// Puts the library table into the loader's text in place of its marker, once exactly.
export function fillLibraryTable(loaderText, table) {
  const marker = '/*@LIBRARIES*/null';
  const at = loaderText.indexOf(marker);
  if (at < 0 || loaderText.indexOf(marker, at + 1) >= 0) throw new Error('the loader needs one library table marker');
  return loaderText.slice(0, at) + JSON.stringify(table) + loaderText.slice(at + marker.length);
}

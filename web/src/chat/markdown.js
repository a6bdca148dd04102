// The one place where reply text becomes HTML. Replies are untrusted: everything this module
// does not produce itself is escaped, every attribute it writes is double-quoted and escaped,
// and KaTeX runs with `trust` off. Finished fragments (code, formulas, links) are parked
// behind private-use placeholders while the block rules run, then put back; a placeholder
// that would land inside a tag is dropped, so a reply cannot smuggle markup into an attribute.
// Pure: no DOM, KaTeX taken from the page's global unless one is passed.

import { escapeHtml } from '../frame/html_escape.js';
import { needLibrary, loadedLibrary } from '../../libs/need.js';

const PH_OPEN = '\uE000';
const PH_CLOSE = '\uE001';
const PH_ANY = /[\uE000\uE001]/;

function unescapeHtml(str) {
  return String(str).replace(/&(amp|lt|gt|quot);/g, (m, e) => ({ amp: '&', lt: '<', gt: '>', quot: '"' })[e]);
}

// A reply's sizes (\rule, \kern, \hspace ...) are capped, so one formula cannot make the chat
// thousands of pixels wide or tall, and its macros cannot expand without end.
export const KATEX_MAX_SIZE_EM = 20;
export const KATEX_MAX_EXPAND = 1000;

export function renderKatexSafe(tex, displayMode, katexLib = globalThis.katex) {
  const src = String(tex ?? '').trim();
  if (!src) return '';
  if (katexLib && typeof katexLib.renderToString === 'function') {
    try {
      const html = katexLib.renderToString(src, {
        displayMode: !!displayMode, throwOnError: false, strict: false, trust: false,
        maxSize: KATEX_MAX_SIZE_EM, maxExpand: KATEX_MAX_EXPAND,
      });
      return displayMode ? `<div class="ai-math-block">${html}</div>` : html;
    } catch (_) { /* falls back to the source below */ }
  }
  return displayMode
    ? `<pre class="ai-math-fallback">${escapeHtml(src)}</pre>`
    : `<code class="ai-inline-code">${escapeHtml(src)}</code>`;
}

// Inline mathematics: \( ... \) and $...$ with the opening and closing rules of a reply.
// `addToken(tex)` answers the placeholder that stands for the formula.
export function splitAiInlineMath(text, addToken) {
  let out = '';
  let i = 0;
  const n = text.length;
  while (i < n) {
    const ch = text[i];
    if (ch === '\\' && text[i + 1] === '(') {
      const end = text.indexOf('\\)', i + 2);
      if (end > i + 2) {
        out += addToken(text.slice(i + 2, end));
        i = end + 2;
        continue;
      }
    }
    if (ch === '$' && text[i - 1] !== '\\' && text[i + 1] !== '$' && i + 1 < n && !/\s/.test(text[i + 1])) {
      let close = -1;
      for (let j = i + 1; j < n && text[j] !== '\n'; j += 1) {
        if (text[j] !== '$') continue;
        let k = j - 1;
        let slashes = 0;
        while (k > i && text[k] === '\\') { slashes += 1; k -= 1; }
        if (slashes % 2 === 0) { close = j; break; }
      }
      if (close > i + 1 && !/\s/.test(text[close - 1])) {
        out += addToken(text.slice(i + 1, close));
        i = close + 1;
        continue;
      }
    }
    out += ch;
    i += 1;
  }
  return out;
}

export function isAiTableSeparator(line) {
  const s = String(line || '').trim();
  if (!s.includes('|') || !s.includes('-')) return false;
  return /^\|?\s*:?-{2,}:?\s*(\|\s*:?-{2,}:?\s*)*\|?$/.test(s);
}

export function splitAiTableRow(line) {
  let s = String(line).trim();
  if (s.startsWith('|')) s = s.slice(1);
  if (s.endsWith('|')) s = s.slice(0, -1);
  return s.split('|').map((c) => c.trim());
}

const FILE_TARGET = /^file:\/\//i;
const FILE_EXT = /\.(tex|bib|sty|cls|pdf)(#.*)?$/i;

function renderLink(label, rawTarget) {
  // The target arrives escaped; the attribute gets it escaped once, from its raw form.
  const target = unescapeHtml(rawTarget);
  if (PH_ANY.test(target)) return label;
  if (FILE_TARGET.test(target) || FILE_EXT.test(target)) {
    const attr = escapeHtml(target);
    const line = /#L(\d+)/i.exec(target);
    const suffix = line && !/L\d+/.test(label) && !/:\d+/.test(label) ? `:${line[1]}` : '';
    return `<a class="ai-file-link" href="#" data-file-href="${attr}" title="${attr}">\ud83d\udcc4 ${label}${suffix}</a>`;
  }
  if (/^https?:\/\//i.test(target)) {
    return `<a class="ai-ext-link" href="${escapeHtml(target)}" target="_blank" rel="noopener noreferrer">${label}</a>`;
  }
  return label;
}

function applyEmphasis(s) {
  return s
    .replace(/\*\*([^\n]+?)\*\*/g, '<strong>$1</strong>')
    .replace(/__([^\n]+?)__/g, '<strong>$1</strong>')
    .replace(/\*([^*\n]+?)\*/g, '<em>$1</em>')
    .replace(/(^|[^A-Za-z0-9_])_([^_\n]+?)_(?=$|[^A-Za-z0-9_])/g, '$1<em>$2</em>')
    .replace(/~~([^\n]+?)~~/g, '<del>$1</del>');
}

// One escaped line's inline markup. Links are finished first and parked, so the emphasis
// rules never reach into an attribute.
export function renderAiInline(escapedLine) {
  const links = [];
  const parked = String(escapedLine).replace(/\[([^\]\n]+)\]\(([^)\s]+)\)/g, (m, label, target) => {
    links.push(renderLink(applyEmphasis(label), target));
    return `${PH_OPEN}LNK_${links.length - 1}${PH_CLOSE}`;
  });
  return applyEmphasis(parked).replace(/\uE000LNK_(\d+)\uE001/g, (m, i) => links[Number(i)] ?? '');
}

// Edit blocks, found before any other rule reads the text, by the markers the back end
// parses: "<<<FILE:" and the path up to the first ">>>", then the body up to "<<<END>>>",
// holding "<<<SEARCH>>>" and after it "<<<REPLACE>>>". Each becomes a card with the file's
// name and the two texts as they stand (line breaks at their ends trimmed, as the back end
// trims them), never read as Markdown or mathematics. A block left open (a reply still
// streaming, or cut) shows the rest of the text as its source.
const EDIT_OPEN = '<<<FILE:';
const EDIT_PATH_END = '>>>';
const EDIT_END = '<<<END>>>';
const EDIT_SEARCH = '<<<SEARCH>>>';
const EDIT_REPLACE = '<<<REPLACE>>>';

export const EDIT_LABELS = Object.freeze({
  propose: 'Propose for review',
  proposeTitle: 'Store this edit as a proposal and open the proposals dialog to review its diff, accept or reject it',
  incomplete: 'incomplete',
  noFile: '(no file named)',
});

const trimLineBreaks = (s) => s.replace(/^[\r\n]+|[\r\n]+$/g, '');

function editPart(label, text) {
  return `<div class="ai-code-wrap ai-edit-part"><div class="ai-code-head"><span>${label}</span>`
    + '<button type="button" class="ai-code-copy">Copy</button></div>'
    + `<pre><code>${escapeHtml(text)}</code></pre></div>`;
}

function editCardHtml({ file, search, replace, source, open }, labels) {
  const name = escapeHtml(file);
  const usable = search !== undefined && !!file;
  const head = `<div class="ai-edit-head"><span class="ai-edit-file" title="${name}">${name || escapeHtml(labels.noFile)}</span>`
    + (usable ? `<button type="button" class="ai-edit-propose" title="${escapeHtml(labels.proposeTitle)}">${escapeHtml(labels.propose)}</button>` : '')
    + (open ? `<span class="ai-edit-tag">${escapeHtml(labels.incomplete)}</span>` : '')
    + '</div>';
  const parts = search !== undefined ? editPart('SEARCH', search) + editPart('REPLACE', replace) : editPart('source', source);
  return `<div class="ai-edit-block"${usable ? ` data-file="${name}"` : ''}>${head}${parts}</div>`;
}

// The edit blocks of `src` parked as cards; gives the text around them.
function parkEditBlocks(src, park, labels) {
  let out = '';
  let cursor = 0;
  for (;;) {
    const open = src.indexOf(EDIT_OPEN, cursor);
    if (open < 0) return out + src.slice(cursor);
    out += src.slice(cursor, open);
    const pathEnd = src.indexOf(EDIT_PATH_END, open + EDIT_OPEN.length);
    const end = pathEnd < 0 ? -1 : src.indexOf(EDIT_END, pathEnd + EDIT_PATH_END.length);
    const file = pathEnd < 0 ? '' : src.slice(open + EDIT_OPEN.length, pathEnd).trim();
    if (end < 0) {
      const from = pathEnd < 0 ? open + EDIT_OPEN.length : pathEnd + EDIT_PATH_END.length;
      return `${out}\n${park('EDIT', editCardHtml({ file, source: trimLineBreaks(src.slice(from)), open: true }, labels))}\n`;
    }
    const body = src.slice(pathEnd + EDIT_PATH_END.length, end);
    const search = body.indexOf(EDIT_SEARCH);
    const replace = search < 0 ? -1 : body.indexOf(EDIT_REPLACE, search + EDIT_SEARCH.length);
    const block = replace < 0 ? { file, source: trimLineBreaks(body) } : {
      file,
      search: trimLineBreaks(body.slice(search + EDIT_SEARCH.length, replace)),
      replace: trimLineBreaks(body.slice(replace + EDIT_REPLACE.length)),
    };
    out += `\n${park('EDIT', editCardHtml(block, labels))}\n`;
    cursor = end + EDIT_END.length;
  }
}

const HEADING = /^(#{1,6})\s+(.*)$/;
const RULE = /^\s*(-{3,}|\*{3,}|_{3,})\s*$/;
const QUOTE = /^&gt; ?/;
const LIST_ITEM = /^([ \t]*)([-*+]|\d+[.)])\s+(.*)$/;
const BLOCK_PH = /^\uE000(FENCE|MBLK|EDIT)_\d+\uE001$/;

function indentOf(ws) {
  let n = 0;
  for (const c of ws) n += c === '\t' ? 2 : 1;
  return n;
}

function startsTable(lines, i) {
  return lines[i].includes('|') && i + 1 < lines.length && isAiTableSeparator(lines[i + 1]);
}

function beginsBlock(lines, i) {
  const line = lines[i];
  const t = line.trim();
  return !t || BLOCK_PH.test(t) || HEADING.test(line) || RULE.test(line) || QUOTE.test(line)
    || LIST_ITEM.test(line) || startsTable(lines, i);
}

function renderTable(lines, i) {
  const head = splitAiTableRow(lines[i]);
  let j = i + 2;
  const rows = [];
  while (j < lines.length && lines[j].includes('|') && lines[j].trim()) {
    const cells = splitAiTableRow(lines[j]);
    rows.push(head.map((_, k) => cells[k] ?? ''));
    j += 1;
  }
  const th = head.map((c) => `<th>${renderAiInline(c)}</th>`).join('');
  let html = `<div class="ai-table-wrap"><table><thead><tr>${th}</tr></thead>`;
  if (rows.length) {
    html += `<tbody>${rows.map((r) => `<tr>${r.map((c) => `<td>${renderAiInline(c)}</td>`).join('')}</tr>`).join('')}</tbody>`;
  }
  return { html: `${html}</table></div>`, next: j };
}

// Items with their indentation become nested lists: a deeper item opens a list inside the
// previous item, a shallower one closes levels until it fits.
function renderList(lines, i) {
  const first = LIST_ITEM.exec(lines[i]);
  const kindOf = (marker) => (/^\d/.test(marker) ? 'ol' : 'ul');
  const root = { kind: kindOf(first[2]), indent: indentOf(first[1]), items: [] };
  const stack = [root];
  let j = i;
  while (j < lines.length) {
    const m = LIST_ITEM.exec(lines[j]);
    if (!m) break;
    const indent = indentOf(m[1]);
    let level = stack[stack.length - 1];
    if (indent > level.indent && level.items.length) {
      const nested = { kind: kindOf(m[2]), indent, items: [] };
      level.items[level.items.length - 1].children.push(nested);
      stack.push(nested);
      level = nested;
    } else {
      while (stack.length > 1 && indent < stack[stack.length - 1].indent) stack.pop();
      level = stack[stack.length - 1];
    }
    const item = { text: renderAiInline(m[3]), children: [] };
    level.items.push(item);
    j += 1;
    while (j < lines.length && !beginsBlock(lines, j)) {
      item.text += `<br>${renderAiInline(lines[j].trim())}`;
      j += 1;
    }
  }
  const draw = (list) => `<${list.kind}>${list.items.map((it) => `<li>${it.text}${it.children.map(draw).join('')}</li>`).join('')}</${list.kind}>`;
  return { html: draw(root), next: j };
}

function renderBlocks(lines) {
  const out = [];
  let i = 0;
  while (i < lines.length) {
    const line = lines[i];
    const t = line.trim();
    if (!t) { i += 1; continue; }
    if (BLOCK_PH.test(t)) { out.push(t); i += 1; continue; }
    const h = HEADING.exec(line);
    if (h) {
      out.push(`<h${h[1].length}>${renderAiInline(h[2])}</h${h[1].length}>`);
      i += 1;
      continue;
    }
    if (RULE.test(line)) { out.push('<hr>'); i += 1; continue; }
    if (QUOTE.test(line)) {
      const parts = [];
      while (i < lines.length && QUOTE.test(lines[i])) {
        parts.push(renderAiInline(lines[i].replace(QUOTE, '')));
        i += 1;
      }
      out.push(`<blockquote>${parts.join('<br>')}</blockquote>`);
      continue;
    }
    if (startsTable(lines, i)) {
      const r = renderTable(lines, i);
      out.push(r.html);
      i = r.next;
      continue;
    }
    if (LIST_ITEM.test(line)) {
      const r = renderList(lines, i);
      out.push(r.html);
      i = r.next;
      continue;
    }
    const parts = [renderAiInline(line)];
    i += 1;
    while (i < lines.length && !beginsBlock(lines, i)) {
      parts.push(renderAiInline(lines[i]));
      i += 1;
    }
    out.push(`<p>${parts.join('<br>')}</p>`);
  }
  return out.join('\n');
}

// Puts the fragments back. Our own markup never holds a raw "<" or ">" inside a tag, so the
// scan knows when it is inside one; a placeholder found there expands to nothing. A fragment
// holds placeholders only when a formula's TeX held one; those expand to three levels.
function expandPlaceholders(html, fragments, depth = 0) {
  if (!html.includes(PH_OPEN)) return html;
  if (depth >= 3) return html.replace(/[\uE000\uE001]/g, '');
  let inTag = false;
  return html.replace(/[<>]|\uE000[A-Z]+_(\d+)\uE001|[\uE000\uE001]/g, (m, i) => {
    if (m === '<') { inTag = true; return m; }
    if (m === '>') { inTag = false; return m; }
    if (inTag || i === undefined) return '';
    return expandPlaceholders(fragments[Number(i)] ?? '', fragments, depth + 1);
  });
}

// `labels` names the edit cards' own texts (EDIT_LABELS), in the interface's language.
export function renderAiMarkdown(text, { katex = globalThis.katex, labels = EDIT_LABELS } = {}) {
  let src = String(text ?? '').replace(/[\uE000\uE001]/g, '').replace(/\r\n/g, '\n');
  if (!src.trim()) return '';
  const fragments = [];
  const park = (kind, html) => {
    fragments.push(html);
    return `${PH_OPEN}${kind}_${fragments.length - 1}${PH_CLOSE}`;
  };
  src = parkEditBlocks(src, park, { ...EDIT_LABELS, ...labels });
  src = src.replace(/```([A-Za-z0-9_+-]*)[ \t]*\n([\s\S]*?)```/g, (m, lang, code) => park('FENCE',
    `<div class="ai-code-wrap"><div class="ai-code-head"><span>${escapeHtml(lang || 'code')}</span>`
    + `<button type="button" class="ai-code-copy">Copy</button></div>`
    + `<pre><code>${escapeHtml(code.replace(/\n$/, ''))}</code></pre></div>`));
  src = src.replace(/`([^`\n]+)`/g, (m, code) => park('ICODE', `<code class="ai-inline-code">${escapeHtml(code)}</code>`));
  const block = (m, tex) => park('MBLK', renderKatexSafe(tex, true, katex));
  src = src.replace(/\$\$([\s\S]+?)\$\$/g, block).replace(/\\\[([\s\S]+?)\\\]/g, block);
  src = splitAiInlineMath(src, (tex) => park('MINL', renderKatexSafe(tex, false, katex)));
  const html = renderBlocks(escapeHtml(src).split('\n'));
  return expandPlaceholders(html, fragments);
}

// KaTeX is evaluated for the first reply with a formula, not before the first paint.
// `show(html)` runs at once with the reply's HTML; when a formula in it still waits for KaTeX
// it runs with the formulas as their source, and again once KaTeX is in.
export function renderAiMarkdownWhenReady(text, show, opts = {}) {
  const katex = loadedLibrary('katex');
  if (katex) {
    show(renderAiMarkdown(text, { ...opts, katex }));
    return;
  }
  let math = false;
  const waiting = { renderToString: () => { math = true; throw new Error('KaTeX is still loading'); } };
  show(renderAiMarkdown(text, { ...opts, katex: waiting }));
  if (!math) return;
  needLibrary('katex').then((lib) => show(renderAiMarkdown(text, { ...opts, katex: lib })), (e) => {
    console.warn('[tavrin] KaTeX could not be loaded; formulas stay as their source:', e);
  });
}

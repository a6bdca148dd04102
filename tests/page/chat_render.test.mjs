// The reply renderer as a table of replies and what the rendered HTML must hold, read back
// through a real HTML parser; then the hostile replies, which must never yield markup of
// their own, and the reply-context prefix.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { createRequire } from 'node:module';
import path from 'node:path';
import { installDom, webModule, REPO_ROOT } from './frame_dom.mjs';

installDom();
const webRequire = createRequire(path.join(REPO_ROOT, 'web/package.json'));
const katex = webRequire('katex');
const { renderAiMarkdown, renderKatexSafe, isAiTableSeparator, KATEX_MAX_SIZE_EM } = await import(webModule('chat/markdown.js'));
const { formatAiReplyContextPrefix, joinPrefixAndText, applyEditBlock } = await import(webModule('chat/rules.js'));
const { selectionContainerToText } = await import(webModule('chat/selection_text.js'));

function parse(text, opts = { katex }) {
  const div = document.createElement('div');
  div.innerHTML = renderAiMarkdown(text, opts);
  return div;
}

// A compact outline of the parsed tree: tags and text, formulas as [TeX] or [[TeX]].
function shape(node) {
  if (node.nodeType === 3) return node.textContent;
  if (node.nodeType !== 1) return '';
  const el = node;
  if (el.classList.contains('katex-display')) return `[[${el.querySelector('annotation').textContent}]]`;
  if (el.classList.contains('katex')) return `[${el.querySelector('annotation').textContent}]`;
  const kids = Array.from(el.childNodes).map(shape).join('');
  const tag = el.tagName.toLowerCase();
  if (tag === 'div' && !el.className) return kids;
  if (tag === 'br' || tag === 'hr') return `<${tag}>`;
  return `<${tag}${el.className ? `.${el.className.replace(/ /g, '.')}` : ''}>${kids}</${tag}>`;
}
const outline = (text, opts) => Array.from(parse(text, opts).childNodes).map(shape).join('').replace(/\n/g, '');

const CASES = [
  ['blank text', '  \n\n ', ''],
  ['paragraph lines joined with br', 'one\r\ntwo\n\nthree', '<p>one<br>two</p><p>three</p>'],
  ['heading levels', '# A\n###### F\n####### G', '<h1>A</h1><h6>F</h6><p>####### G</p>'],
  ['rule', 'a\n\n---\n\nb', '<p>a</p><hr><p>b</p>'],
  ['quotation with marker and escaped text', '> a <b>\n>b', '<blockquote>a <b><br>b</blockquote>'],
  ['strong, em, del', '**s** *e* _u_ ~~d~~ snake_case_name', '<p><strong>s</strong> <em>e</em> <em>u</em> <del>d</del> snake_case_name</p>'],
  ['unbalanced markers stay text', '**open and $x and [a](b', '<p>**open and $x and [a](b</p>'],
  ['nested list', '- a\n- b\n  - c\n- d', '<ul><li>a</li><li>b<ul><li>c</li></ul></li><li>d</li></ul>'],
  ['ordered list with continuation line', '1. one\n   more\n2) two', '<ol><li>one<br>more</li><li>two</li></ol>'],
  ['list ends at a paragraph after a blank line', '- a\n\nafter', '<ul><li>a</li></ul><p>after</p>'],
  ['table: missing cells empty, surplus dropped', '| a | b |\n|:--|--:|\n| 1 |\n| 1 | 2 | 3 |',
    '<div.ai-table-wrap><table><thead><tr><th>a</th><th>b</th></tr></thead><tbody><tr><td>1</td><td></td></tr><tr><td>1</td><td>2</td></tr></tbody></table></div>'],
  ['table without body', 'x|y\n--|--', '<div.ai-table-wrap><table><thead><tr><th>x</th><th>y</th></tr></thead></table></div>'],
  ['code block keeps $ and ** verbatim', '```py\nx = "$a$ **b**"\n```',
    '<div.ai-code-wrap><div.ai-code-head><span>py</span><button.ai-code-copy>Copy</button></div><pre><code>x = "$a$ **b**"</code></pre></div>'],
  ['code block without language', '```\n<i>\n\n```', '<div.ai-code-wrap><div.ai-code-head><span>code</span><button.ai-code-copy>Copy</button></div><pre><code><i></code></pre></div>'],
  ['inline code', 'run `a*b*c` now', '<p>run <code.ai-inline-code>a*b*c</code> now</p>'],
  ['inline math', 'let $x^2$ and \\(y\\) be', '<p>let [x^2] and [y] be</p>'],
  ['prices stay text', 'The price is $5 and $6', '<p>The price is $5 and $6</p>'],
  ['escaped dollar inside a formula', '$a\\$b$ ok', '<p>[a\\$b] ok</p>'],
  ['display math, both forms', '$$\n\\int f\n$$\n\n\\[a+b\\]', '<div.ai-math-block>[[\\int f]]</div><div.ai-math-block>[[a+b]]</div>'],
  ['file link with line suffix', '[main](main.tex#L12)',
    '<p><a.ai-file-link>📄 main:12</a></p>'],
  ['file link whose label names the line', '[main.tex#L12](main.tex#L12)', '<p><a.ai-file-link>📄 main.tex#L12</a></p>'],
  ['web link', '[site](https://example.org/a?b=1&c=2)', '<p><a.ai-ext-link>site</a></p>'],
  ['other scheme shows the label', '[see](notes:x) [js](javascript:alert(1).tex)', '<p>see js.tex)</p>'],
];

test('renderAiMarkdown: blocks, inline markup, code, mathematics and links', () => {
  for (const [name, text, want] of CASES) assert.equal(outline(text), want, name);
});

test('link attributes carry the raw target, escaped once', () => {
  const a = parse('[w](https://example.org/?a=1&b="2")').querySelector('a');
  // The target stops at the first ")" or blank; the quote is a character of the address.
  assert.equal(a.getAttribute('href'), 'https://example.org/?a=1&b="2"');
  assert.equal(a.getAttribute('target'), '_blank');
  assert.equal(a.getAttribute('rel'), 'noopener noreferrer');
  const f = parse('[x](file:///tmp/a%20b.tex#L3)').querySelector('a');
  assert.equal(f.dataset.fileHref, 'file:///tmp/a%20b.tex#L3');
  assert.equal(f.getAttribute('href'), '#');
});

// Every element and attribute the renderer may produce; anything else came from the reply.
const ALLOWED_TAGS = new Set(['p', 'br', 'h1', 'h2', 'h3', 'h4', 'h5', 'h6', 'hr', 'blockquote', 'ul', 'ol', 'li',
  'div', 'table', 'thead', 'tbody', 'tr', 'th', 'td', 'pre', 'code', 'span', 'button', 'a', 'strong', 'em', 'del']);
const ALLOWED_ATTRS = new Set(['class', 'href', 'target', 'rel', 'data-file-href', 'data-file', 'title', 'type', 'style', 'aria-hidden']);

function assertInert(root, label) {
  for (const el of root.querySelectorAll('*')) {
    const inKatexMath = !!el.closest('.katex-mathml');
    if (!inKatexMath) assert.ok(ALLOWED_TAGS.has(el.tagName.toLowerCase()), `${label}: <${el.tagName}>`);
    for (const attr of el.attributes) {
      assert.ok(!/^on/i.test(attr.name), `${label}: ${attr.name} on <${el.tagName}>`);
      if (!inKatexMath) assert.ok(ALLOWED_ATTRS.has(attr.name), `${label}: attribute ${attr.name}`);
    }
    if (el.tagName === 'A') {
      assert.match(el.getAttribute('href'), /^(#|https?:\/\/)/i, `${label}: href`);
    }
    assert.ok(!/[\uE000\uE001]/.test(el.textContent), `${label}: a placeholder character survived`);
  }
}

const HOSTILE = [
  ['raw tags', '<script>alert(1)</script><img src=x onerror=alert(1)><a href="javascript:x">y</a>'],
  ['quote breaking out of an attribute', '[x](https://e.org/"onmouseover="alert(1))'],
  ['file target with quotes', '[x](a"onclick="alert(1)".tex)'],
  ['forged placeholders', 'a \uE000MINL_0\uE001 b \uE000FENCE_9\uE001 c \uE000 d'],
  ['placeholder forged into a link target', '[x](\uE000ICODE_0\uE001.tex) `<b>`'],
  ['inline code inside a link target', '[label](`x`.tex) and [w](https://a.org/$x$)'],
  ['math inside a link target', '[label](https://a.org/$x^2$)'],
  ['KaTeX commands that need trust', '$\\href{javascript:alert(1)}{x}$ $$\\url{javascript:alert(2)}$$ $\\htmlClass{x}{y}$ $\\includegraphics{http://e/x.png}$'],
  ['emphasis markers in a target', '[a](**b**.tex) [c](https://e.org/~~d~~_e_)'],
  ['code fence language with markup', '```"><img>\nx\n```'],
  ['table cells with markup', '| <b> | "x" |\n|---|---|\n| <i onclick=1> | [l](javascript:1) |'],
  ['edit block with markup in its path and texts',
    '<<<FILE: a"onclick="x"<b>.tex>>>\n<<<SEARCH>>>\n<script>1</script>\n<<<REPLACE>>>\n<img src=x onerror=1> \uE000FENCE_0\uE001\n<<<END>>>'],
  ['edit block left open', 'x <<<FILE: <i>.tex>>>\n<<<SEARCH>>>\n<a href="javascript:1">'],
];

test('hostile replies render as text: no element, attribute or address of their own', () => {
  for (const [label, text] of HOSTILE) {
    const root = parse(text);
    assertInert(root, label);
    assert.equal(root.querySelectorAll('script, img, iframe').length, 0, label);
  }
  const forged = parse('a \uE000MINL_0\uE001 $x$').textContent;
  assert.ok(forged.includes('MINL_0'), 'a forged placeholder is shown as its letters');
  assert.equal(parse('a \uE000MINL_0\uE001 $x$').querySelectorAll('.katex').length, 1);
  const ph = parse('[label](`x`.tex)');
  assert.equal(ph.querySelector('a'), null, 'a target holding a placeholder gives its label only');
  assert.ok(ph.textContent.startsWith('label'));
});

// The texts of each rendered edit card: its file and its parts, as the page reads them.
function editCards(root) {
  return Array.from(root.querySelectorAll('.ai-edit-block'), (card) => ({
    file: card.dataset.file ?? null,
    name: card.querySelector('.ai-edit-file').textContent,
    parts: Array.from(card.querySelectorAll('.ai-edit-part'), (p) => [p.querySelector('.ai-code-head span').textContent,
      p.querySelector('pre code').textContent]),
    propose: !!card.querySelector('.ai-edit-propose'),
    open: !!card.querySelector('.ai-edit-tag'),
  }));
}

test('edit blocks show as source: file, SEARCH and REPLACE verbatim, never Markdown or mathematics', () => {
  const cases = [
    ['a block between prose',
      'Use $x$ here.\n\n<<<FILE: sec/a.tex >>>\n<<<SEARCH>>>\nLet $y=x^2$ **now**.\n<<<REPLACE>>>\n  Let $y = x^3$ \\[ z \\] _now_.\n<<<END>>>\nDone.',
      [{ file: 'sec/a.tex', name: 'sec/a.tex', parts: [['SEARCH', 'Let $y=x^2$ **now**.'], ['REPLACE', '  Let $y = x^3$ \\[ z \\] _now_.']], propose: true, open: false }]],
    ['two blocks, code fences and markers inside the texts kept',
      '<<<FILE: a.tex>>>\n<<<SEARCH>>>\n```\nx\n```\n<<<REPLACE>>>\n`y` <<<REPLACE>>> z\n<<<END>>><<<FILE: b.bib>>><<<SEARCH>>>@a{k,<<<REPLACE>>>@b{k,<<<END>>>',
      [{ file: 'a.tex', name: 'a.tex', parts: [['SEARCH', '```\nx\n```'], ['REPLACE', '`y` <<<REPLACE>>> z']], propose: true, open: false },
        { file: 'b.bib', name: 'b.bib', parts: [['SEARCH', '@a{k,'], ['REPLACE', '@b{k,']], propose: true, open: false }]],
    ['a block without SEARCH shows its source and cannot be proposed',
      '<<<FILE: a.tex>>>\n$$ no markers $$\n<<<END>>>',
      [{ file: null, name: 'a.tex', parts: [['source', '$$ no markers $$']], propose: false, open: false }]],
    ['a block still streaming shows the rest as source',
      'Fix:\n<<<FILE: a.tex>>>\n<<<SEARCH>>>\n$a$\n<<<REPLACE>>>\n$b',
      [{ file: null, name: 'a.tex', parts: [['source', '<<<SEARCH>>>\n$a$\n<<<REPLACE>>>\n$b']], propose: false, open: true }]],
    ['a path not yet closed', 'x <<<FILE: a.te', [{ file: null, name: '(no file named)', parts: [['source', ' a.te']], propose: false, open: true }]],
    ['an empty SEARCH names the file but is offered all the same', '<<<FILE: a.tex>>><<<SEARCH>>><<<REPLACE>>>new<<<END>>>',
      [{ file: 'a.tex', name: 'a.tex', parts: [['SEARCH', ''], ['REPLACE', 'new']], propose: true, open: false }]],
  ];
  for (const [name, text, want] of cases) {
    const root = parse(text);
    assert.deepEqual(editCards(root), want, name);
    for (const card of root.querySelectorAll('.ai-edit-block')) {
      assert.equal(card.querySelectorAll('.katex, strong, em, p, .ai-inline-code').length, 0, `${name}: nothing rendered inside`);
      assert.equal(card.querySelectorAll('.ai-code-copy').length, card.querySelectorAll('.ai-edit-part').length, name);
    }
  }
  // The prose around the block is still Markdown.
  const around = parse(cases[0][1]);
  assert.equal(around.querySelector('p .katex annotation').textContent, 'x');
  assert.equal(around.lastElementChild.textContent, 'Done.');
  assert.ok(!around.textContent.includes('<<<'), 'no marker is shown as prose');
});

test('edit cards speak the labels they are given', () => {
  const labels = { propose: '提交为修改建议', proposeTitle: 'T', incomplete: '不完整', noFile: '（未指明文件）' };
  const done = parse('<<<FILE: a.tex>>><<<SEARCH>>>a<<<REPLACE>>>b<<<END>>>', { katex, labels });
  assert.equal(done.querySelector('.ai-edit-propose').textContent, '提交为修改建议');
  assert.equal(done.querySelector('.ai-edit-propose').title, 'T');
  const open = parse('<<<FILE:', { katex, labels });
  assert.equal(open.querySelector('.ai-edit-tag').textContent, '不完整');
  assert.equal(open.querySelector('.ai-edit-file').textContent, '（未指明文件）');
});

test('applyEditBlock replaces the first occurrence, as the back end does', () => {
  const rows = [
    ['a b a', 'a', 'c', 'c b a'],
    ['$x$\n', '$x$', '$y$', '$y$\n'],
    ['abc', 'z', 'y', null],
    ['abc', '', 'y', null],
    ['x', 'x', '$&', '$&'],
  ];
  for (const [text, search, replace, want] of rows) assert.equal(applyEditBlock(text, search, replace), want, `${text}/${search}`);
});

test('formula sizes are capped: one \\rule cannot make the chat huge', () => {
  const root = parse('$\\rule{99999em}{99999em}$ and $$\\kern99999em x$$');
  const styles = Array.from(root.querySelectorAll('[style]'), (el) => el.getAttribute('style')).join(';');
  assert.ok(!styles.includes('99999'), 'no size beyond the cap reaches the page');
  assert.ok(styles.includes(`border-right-width:${KATEX_MAX_SIZE_EM}em`), styles);
  assert.ok(styles.includes(`margin-right:${KATEX_MAX_SIZE_EM}em`), styles);
  const loop = renderAiMarkdown('$\\def\\a{\\a\\a}\\a$', { katex });
  assert.ok(loop.includes('katex-error'), 'an endless macro ends in an error, not a hang');
});

test('formulas: invalid TeX shows KaTeX\'s error, a missing or throwing KaTeX the escaped source', () => {
  const bad = parse('$\\frac{$ and $\\badcommand$');
  assert.ok(bad.querySelector('.katex-error') || bad.textContent.includes('\\badcommand'));
  assert.equal(renderKatexSafe('  ', true, katex), '');
  const none = parse('$a<b$ and $$c&d$$', { katex: null });
  assert.equal(none.querySelector('code.ai-inline-code').textContent, 'a<b');
  assert.equal(none.querySelector('pre.ai-math-fallback').textContent, 'c&d');
  const throwing = { renderToString() { throw new Error('boom'); } };
  assert.equal(renderKatexSafe('x<y', false, throwing), '<code class="ai-inline-code">x&lt;y</code>');
});

test('table separator lines', () => {
  const rows = [['|---|---|', true], ['--|:--:', true], [':-: | -', false], ['| - |', false], ['a | b', false], ['---', false]];
  for (const [line, want] of rows) assert.equal(isAiTableSeparator(line), want, line);
});

test('a selection of a rendered reply reads back as Markdown with TeX', () => {
  const root = parse('See $x^2$ here\n\n$$\\int f$$\n\n| a | b |\n|---|---|\n| 1 | 2 |\n\n- one\n- two\n\n```\ncode\n```');
  assert.equal(selectionContainerToText(root),
    'See $x^2$ here\n\n$$\n\\int f\n$$\n\na | b |\n\n1 | 2 |\n\n- one\n\n- two\n\n```\ncode\n```');
});

test('formatAiReplyContextPrefix: quotes first, then notes, lines quoted', () => {
  const rows = [
    [[{ quote: 'a\nb' }], [], '> [Quoted from previous AI reply]:\n> a\n> b'],
    [[], [{ quote: 'q1\nq2', comment: '' }], '[Note on AI reply]\nExcerpt:\n> q1\n> q2\nUser marked this excerpt for follow-up.'],
    [[], [{ quote: '', comment: 'why?' }], '[Note on AI reply]\nUser note: why?'],
    [[{ quote: 'x' }], [{ quote: 'y', comment: 'c' }],
      '> [Quoted from previous AI reply]:\n> x\n\n[Note on AI reply]\nExcerpt:\n> y\nUser note: c'],
    [[], [], ''],
  ];
  for (const [quotes, notes, want] of rows) assert.equal(formatAiReplyContextPrefix(quotes, notes), want);
  assert.equal(joinPrefixAndText('P', 'T'), 'P\n\nT');
  assert.equal(joinPrefixAndText('P', ''), 'P');
  assert.equal(joinPrefixAndText('', 'T'), 'T');
});

// A reply's formulas while KaTeX is not yet in the page: the reply shows at once with the
// formulas as their source, then again with them typeset once KaTeX arrives; a reply
// without a formula (or a page with KaTeX in) renders once.
import { test, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { createRequire } from 'node:module';
import path from 'node:path';
import { installDom, webModule, REPO_ROOT } from './frame_dom.mjs';

installDom();
const katex = createRequire(path.join(REPO_ROOT, 'web/package.json'))('katex');
const { renderAiMarkdownWhenReady } = await import(webModule('chat/markdown.js'));

// The page's library loader as the head leaves it: `answer` settles each request.
function installLoader(answer) {
  const asked = [];
  globalThis.__TWV_LIBRARIES__ = {
    load(name) {
      asked.push(name);
      return answer(name);
    },
  };
  return asked;
}

afterEach(() => {
  delete globalThis.katex;
  delete globalThis.__TWV_LIBRARIES__;
});

const renders = async (text) => {
  const shown = [];
  renderAiMarkdownWhenReady(text, (html) => shown.push(html));
  await new Promise((r) => { setTimeout(r, 10); });
  return shown;
};

const CASES = [
  {
    name: 'a formula waits for KaTeX: its source first, then typeset',
    text: 'Area $\\pi r^2$.',
    answer: () => { globalThis.katex = katex; return Promise.resolve(katex); },
    asked: ['katex'],
    check: (shown) => {
      assert.equal(shown.length, 2);
      assert.match(shown[0], /<code class="ai-inline-code">\\pi r\^2<\/code>/);
      assert.doesNotMatch(shown[0], /class="katex"/);
      assert.match(shown[1], /class="katex"/);
    },
  },
  {
    name: 'no formula: one render, and KaTeX is not asked for',
    text: 'Plain **bold** and `code $x$`.',
    answer: () => assert.fail('KaTeX asked for'),
    asked: [],
    check: (shown) => {
      assert.equal(shown.length, 1);
      assert.match(shown[0], /<strong>bold<\/strong>/);
    },
  },
  {
    name: 'KaTeX that cannot load leaves the formulas as their source',
    text: '$$\\int_0^1 x\\,dx$$',
    answer: () => Promise.reject(new Error('no file')),
    asked: ['katex'],
    check: (shown) => {
      assert.equal(shown.length, 1);
      assert.match(shown[0], /<pre class="ai-math-fallback">\\int_0\^1 x\\,dx<\/pre>/);
    },
  },
];

for (const c of CASES) {
  test(c.name, async () => {
    const asked = installLoader(c.answer);
    const warn = console.warn;
    console.warn = () => {};
    try {
      c.check(await renders(c.text));
    } finally {
      console.warn = warn;
    }
    assert.deepEqual(asked, c.asked);
  });
}

test('with KaTeX in the page a formula is typeset in the one render', async () => {
  globalThis.katex = katex;
  const asked = installLoader(() => assert.fail('loader asked'));
  const shown = await renders('Area $\\pi r^2$.');
  assert.equal(shown.length, 1);
  assert.match(shown[0], /class="katex"/);
  assert.deepEqual(asked, []);
});

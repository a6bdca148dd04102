// renderAiMarkdown on a long mathematical reply (24,000 characters, 150 inline and 30 display
// formulas) against the floor of the same work: KaTeX's renderToString of those formulas
// alone plus the text escaped as plain text. Runs interleaved A, B, A, B in one process and
// prints the median of each and the median of the rounds' ratios with their spread
// (target: at most 1.3).
import { createRequire } from 'node:module';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const ROOT = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
const katex = createRequire(path.join(ROOT, 'web/package.json'))('katex');
const { renderAiMarkdown } = await import(path.join(ROOT, 'web/src/chat/markdown.js'));
const { escapeHtml } = await import(path.join(ROOT, 'web/src/frame/html_escape.js'));

const smoke = process.argv.includes('--smoke');
const INLINE = ['x^2', '\\alpha_i', 'f(x)=\\sin x', '\\sum_{k=1}^n k', 'a\\le b', '\\mathbb{R}^n', '\\lVert v\\rVert', 'e^{i\\pi}'];
const DISPLAY = ['\\int_0^1 x^2\\,dx = \\frac13', '\\sum_{n\\ge1} \\frac{1}{n^2} = \\frac{\\pi^2}{6}',
  '\\begin{pmatrix}a&b\\\\c&d\\end{pmatrix}', '\\lim_{h\\to0}\\frac{f(x+h)-f(x)}{h}', 'E = mc^2 + \\oint_C F\\cdot dr'];

// A reply of `chars` characters with `nInline` inline and `nDisplay` display formulas spread
// through paragraphs, lists and a table.
function makeReply(chars, nInline, nDisplay) {
  const words = 'the operator is bounded and its spectrum lies in the closed unit disc so that'.split(' ');
  const inl = [];
  const disp = [];
  const parts = [];
  let size = 0;
  let w = 0;
  for (let block = 0; size < chars; block += 1) {
    let para = '';
    for (let s = 0; s < 3; s += 1) {
      let sentence = '';
      for (let k = 0; k < 14; k += 1) sentence += `${words[(w += 1) % words.length]} `;
      if (inl.length < nInline) {
        const f = INLINE[inl.length % INLINE.length];
        inl.push(f);
        sentence += `$${f}$ `;
      }
      para += `${sentence.trim()}. `;
    }
    if (block % 5 === 1) para = `- **Point ${block}:** ${para}\n- ${para.slice(0, 80)}`;
    if (block % 9 === 4) para += `\n\n| a | b |\n|---|---|\n| ${block} | *${block + 1}* |`;
    parts.push(para.trim());
    if (disp.length < nDisplay && block % 2 === 0) {
      const f = DISPLAY[disp.length % DISPLAY.length];
      disp.push(f);
      parts.push(`$$\n${f}\n$$`);
    }
    size = parts.join('\n\n').length;
  }
  while (inl.length < nInline) { const f = INLINE[inl.length % INLINE.length]; inl.push(f); parts.push(`And $${f}$.`); }
  while (disp.length < nDisplay) { const f = DISPLAY[disp.length % DISPLAY.length]; disp.push(f); parts.push(`$$${f}$$`); }
  return { text: parts.join('\n\n'), inl, disp };
}

const reply = smoke ? makeReply(2000, 10, 3) : makeReply(24000, 150, 30);
const opts = { displayMode: false, throwOnError: false, strict: false, trust: false };

function ours() {
  return renderAiMarkdown(reply.text, { katex }).length;
}

// The same output assembled as one HTML text, as a renderer must hand it to the page.
function baseline() {
  const parts = [escapeHtml(reply.text)];
  for (const f of reply.inl) parts.push(katex.renderToString(f, opts));
  for (const f of reply.disp) parts.push(katex.renderToString(f, { ...opts, displayMode: true }));
  return parts.join('').length;
}

function time(fn, reps) {
  const t0 = process.hrtime.bigint();
  for (let i = 0; i < reps; i += 1) fn();
  return Number(process.hrtime.bigint() - t0) / 1e6 / reps;
}

const median = (xs) => { const s = [...xs].sort((a, b) => a - b); return s[Math.floor(s.length / 2)]; };
const rounds = smoke ? 2 : 15;
const reps = smoke ? 1 : 5;
for (let i = 0; i < 3; i += 1) { ours(); baseline(); }
const a = [];
const b = [];
for (let i = 0; i < rounds; i += 1) {
  a.push(time(ours, reps));
  b.push(time(baseline, reps));
}
// Each round's ratio on its own, so load that drifts during the run lands on both arms.
const ratios = a.map((x, i) => x / b[i]);
const ratio = median(ratios);
console.log('measures: renderAiMarkdown of one reply vs KaTeX renderToString of its formulas alone plus the text set as plain text, interleaved round by round in one process');
console.log(`reply: ${reply.text.length} characters, ${reply.inl.length} inline and ${reply.disp.length} display formulas`);
console.log(`renderAiMarkdown: ${median(a).toFixed(2)} ms  KaTeX alone + plain text: ${median(b).toFixed(2)} ms`);
console.log(`ratio: ${ratio.toFixed(3)} (min ${Math.min(...ratios).toFixed(3)}, max ${Math.max(...ratios).toFixed(3)}, ${ratios.length} pairs)  target <= 1.3: ${ratio <= 1.3 ? 'met' : 'NOT met'}`);

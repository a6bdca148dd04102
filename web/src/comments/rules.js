// The comment area's rules, free of the DOM: which boxes a comment has, whether a
// screenshot should go with it, how its prompt reads, and the geometry of crops, line
// boxes, text pieces and floating cards.

// Visual or layout matters; "cut off" may be written with or without a space.
const VISUAL_WORDS = [
  '排版', '格式', '对齐', '溢出', '超出', '重叠', '断行', '换行', '间距', '边距', '字体', '颜色', '图表', '图片',
  '表格', '渲染', '显示', '模糊', '截断', '太宽', '太挤', '缩进', '页眉', '页脚', 'layout', 'overflow', 'overfull',
  'margin', 'overlap', 'align', 'spacing', 'figure', 'diagram', 'table', 'render', 'visual', 'clip', 'wrap',
];
const CUT_OFF = /cut\s*off/i;

export function decideAutoScreenshot({ hasSource = false, quote = '', comment = '' } = {}) {
  const text = String(comment || '').toLowerCase();
  if (VISUAL_WORDS.some((w) => text.includes(w)) || CUT_OFF.test(text)) return { needed: true, reason: 'visual/layout' };
  if (!hasSource) return { needed: true, reason: 'no .tex source' };
  if (String(quote || '').replace(/\s+/g, '').length < 2) return { needed: true, reason: 'no text extracted' };
  return { needed: false, reason: 'LaTeX source available' };
}

export const isSent = (ann) => !!ann && ann.status === 'sent';

// A comment's boxes: its line boxes when it has any, else its one rectangle, else none.
export function annotationSegments(ann) {
  if (ann && Array.isArray(ann.rects) && ann.rects.length) return { segments: ann.rects, fromRects: true };
  if (ann && ann.rect) return { segments: [ann.rect], fromRects: false };
  return { segments: [], fromRects: false };
}

export const pct = (v) => `${(Number(v || 0) * 100).toFixed(3)}%`;

// A record with the composer's last saved values laid over it.
export function enrichWithMeta(ann, metaCache) {
  const meta = ann && metaCache && metaCache.get(ann.id);
  return meta ? { ...ann, ...meta } : ann;
}

export function formatAnnotationsMessage(items, { path = '', metaCache = null, projectKnown = false } = {}) {
  const list = Array.isArray(items) ? items : [];
  const lines = [
    `The user left ${list.length} annotation(s) on \`${path}\` via Tavrin.`,
    '- If a comment is asking a question or seeking advice, answer and discuss first WITHOUT editing `.tex` files or recompiling.',
    '- Only edit `.tex` files and recompile (with `-synctex=1`) when changes are explicitly requested.',
    '',
  ];
  list.forEach((raw, i) => {
    const a = enrichWithMeta(raw, metaCache) || {};
    lines.push(`${i + 1}. [Page ${a.page}]`);
    if (a.sourceFile && a.sourceLine) lines.push(`   Source: \`${a.sourceFile}:${a.sourceLine}\``);
    const sendShot = typeof a.includeScreenshot === 'boolean'
      ? a.includeScreenshot
      : decideAutoScreenshot({ hasSource: !!a.sourceFile || projectKnown, quote: a.quote, comment: a.comment }).needed;
    if (sendShot && a.imagePath) lines.push(`   Screenshot: \`${a.imagePath}\``);
    const quote = String(a.quote || '').replace(/\s+/g, ' ').trim();
    if (quote) {
      lines.push(`   Selected exact text (apply comment ONLY to this exact span, not surrounding text on the same lines): \`${quote}\``);
    }
    lines.push(`   Comment: ${a.comment || ''}`);
    lines.push('');
  });
  return lines.join('\n').trim();
}

// The pixel region of a canvas W x H that a crop takes, padded so that sub- and
// superscripts survive; null below 4 pixels either way.
export function cropGeometry(W, H, r) {
  if (!W || !H || !r) return null;
  const px = Math.round(W * 0.015);
  const py = Math.round(H * 0.012);
  const left = Math.max(0, Math.floor(r.x * W) - px);
  const top = Math.max(0, Math.floor(r.y * H) - py);
  const width = Math.min(W - left, Math.ceil(r.w * W) + 2 * px);
  const height = Math.min(H - top, Math.ceil(r.h * H) + 2 * py);
  if (width < 4 || height < 4) return null;
  const scale = Math.min(1, 1400 / Math.max(width, height));
  return {
    left, top, width, height,
    outWidth: Math.max(1, Math.round(width * scale)),
    outHeight: Math.max(1, Math.round(height * scale)),
  };
}

const round5 = (v) => Math.round(v * 1e5) / 1e5;
const clamp = (v, lo, hi) => Math.min(hi, Math.max(lo, v));

// Line boxes of a selection: client rectangles clipped to the shell, joined per line,
// normalised to the shell; at most 40.
export function normalizeLineRects(clientRects, shell) {
  const clipped = [];
  for (const r of clientRects || []) {
    const left = Math.max(r.left, shell.left);
    const top = Math.max(r.top, shell.top);
    const right = Math.min(r.left + r.width, shell.left + shell.width);
    const bottom = Math.min(r.top + r.height, shell.top + shell.height);
    if (right - left > 1.5 && bottom - top > 2) clipped.push({ left, top, right, bottom });
  }
  const sameLine = (a, b) => Math.abs(a.top - b.top) <= 0.55 * Math.min(a.bottom - a.top, b.bottom - b.top);
  clipped.sort((a, b) => (sameLine(a, b) ? a.left - b.left : a.top - b.top));
  const merged = [];
  for (const r of clipped) {
    const last = merged[merged.length - 1];
    if (last && sameLine(last, r) && r.left - last.right <= 10) {
      last.left = Math.min(last.left, r.left);
      last.top = Math.min(last.top, r.top);
      last.right = Math.max(last.right, r.right);
      last.bottom = Math.max(last.bottom, r.bottom);
    } else {
      merged.push({ ...r });
    }
  }
  return merged.slice(0, 40).map((r) => ({
    x: round5(Math.max(0, (r.left - shell.left) / shell.width)),
    y: round5(Math.max(0, (r.top - shell.top) / shell.height)),
    w: round5(clamp((r.right - r.left) / shell.width, 0.008, 1)),
    h: round5(clamp((r.bottom - r.top) / shell.height, 0.008, 1)),
  }));
}

// The selection's bounding box normalised to the shell.
export function normalizeBoundingRect(r, shell) {
  return {
    x: Math.max(0, (r.left - shell.left) / shell.width),
    y: Math.max(0, (r.top - shell.top) / shell.height),
    w: clamp(r.width / shell.width, 0.01, 1),
    h: clamp(r.height / shell.height, 0.01, 1),
  };
}

// Text pieces under a box, each {text, top, height, left}, put in reading order and joined.
export function joinTextPieces(pieces) {
  const sorted = pieces.filter((p) => p.text.trim()).sort((a, b) => (Math.abs(a.top - b.top) > 6 ? a.top - b.top : a.left - b.left));
  let out = '';
  let prevTop = null;
  for (const p of sorted) {
    if (prevTop !== null && Math.abs(p.top - prevTop) > 8) out += '\n';
    else if (out && !out.endsWith(' ') && !p.text.startsWith(' ')) out += ' ';
    out += p.text;
    prevTop = p.top;
  }
  return out.trim().slice(0, 800);
}

// Which part of one text span lies under a box (window coordinates). `charBoxes(i)` gives
// the i-th character's {left, width}, for spans that the box cuts through. Null: none.
export function spanPiece(span, box, charBoxes) {
  const s = span.rect;
  if (!s.width || !s.height) return null;
  const overlapX = Math.min(s.right, box.right) - Math.max(s.left, box.left);
  const overlapY = Math.min(s.bottom, box.bottom) - Math.max(s.top, box.top);
  if (overlapX <= 2 || overlapY <= 2) return null;
  const mid = s.top + s.height / 2;
  const boxHeight = box.bottom - box.top;
  if (!(mid >= box.top && mid <= box.bottom) && overlapY < 0.48 * Math.min(s.height, boxHeight)) return null;
  if (s.left >= box.left - 3 && s.right <= box.right + 3) {
    return { text: span.text, top: s.top, height: s.height, left: s.left };
  }
  let text = '';
  let firstLeft = null;
  for (let i = 0; i < span.text.length; i += 1) {
    const c = charBoxes(i);
    if (!c || !c.width) continue;
    const m = c.left + c.width / 2;
    if (m >= box.left - 1.5 && m <= box.right + 1.5) {
      if (firstLeft === null) firstLeft = c.left;
      text += span.text[i];
    }
  }
  if (!text.trim()) return null;
  return { text, top: s.top, height: s.height, left: firstLeft ?? Math.max(s.left, box.left) };
}

// Where the composer card goes, against its anchor rectangle.
export function composerPlacement(anchor, winW, winH) {
  const width = Math.min(360, winW - 24);
  const a = anchor || { left: 80, top: 80, bottom: 120 };
  const left = clamp(a.left, 12, winW - width - 12);
  const top = winH - a.bottom - 14 >= 240 ? a.bottom + 8 : Math.max(44, a.top - 260);
  return { left, top, width };
}

// Where the selection pill goes, over the middle of the selection's first line.
export function pillPlacement(firstLine, bounds, winW) {
  const line = firstLine && firstLine.width ? firstLine : bounds;
  const mid = line.left + line.width / 2;
  return { left: clamp(mid - 48, 12, winW - 115), top: Math.max(46, bounds.top - 34) };
}

// Keeps a floating menu at least 8 px inside the window.
export function menuPlacement(x, y, w, h, winW, winH) {
  return { left: Math.max(8, Math.min(x, winW - w - 8)), top: Math.max(8, Math.min(y, winH - h - 8)) };
}

// The SyncTeX lookup point of a draft: the centre of its first line box, its box, or the page.
export function draftLookupPoint(draft, pageW, pageH) {
  const r = (Array.isArray(draft.rects) && draft.rects[0]) || draft.rect || { x: 0.5, y: 0.5, w: 0, h: 0 };
  const w = pageW || 612;
  const h = pageH || 792;
  return { x: (r.x + r.w / 2) * w, y: (r.y + r.h / 2) * h };
}

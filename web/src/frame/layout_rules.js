// Pane layout and workspace-mode rules, apart from the DOM so they can be tested alone.

export const PANE_IDS = ['ai', 'code', 'pdf'];
export const WORKSPACE_MODES = ['read', 'latex', 'ai_auto', 'ai_suggest'];
export const DEFAULT_WORKSPACE_MODE = 'ai_auto';

export const DEFAULT_WORKSPACE_LAYOUT = Object.freeze({
  order: Object.freeze(['ai', 'code', 'pdf']),
  visible: Object.freeze({ ai: true, code: true, pdf: true }),
  weights: Object.freeze({ ai: 0.27, code: 0.36, pdf: 0.37 }),
});

export const SIDEBAR_MIN = 160;
export const SIDEBAR_MAX = 560;
export const SIDEBAR_DEFAULT = 268;

// Per mode: panes shown, box annotation, the AI apply mode sent, the status text.
export const MODE_RULES = {
  read: { visible: { ai: false, code: false, pdf: true }, annotate: false, applyMode: null, status: 'Mode: PDF Read' },
  latex: { visible: { ai: false, code: true, pdf: true }, annotate: false, applyMode: null, status: 'Mode: LaTeX Edit' },
  ai_auto: { visible: { ai: true, code: true, pdf: true }, annotate: true, applyMode: 'direct', status: 'Mode: Annotate → AI Edit' },
  ai_suggest: { visible: { ai: true, code: true, pdf: true }, annotate: true, applyMode: 'propose', status: 'Mode: AI Suggest → Human Edit' },
};

export function copyLayout(l) {
  return { order: [...l.order], visible: { ...l.visible }, weights: { ...l.weights } };
}

export function isAiMode(mode) {
  return mode === 'ai_auto' || mode === 'ai_suggest';
}

export function normalizeMode(mode) {
  return WORKSPACE_MODES.includes(mode) ? mode : DEFAULT_WORKSPACE_MODE;
}

// Cleans a stored layout: unknown or bad members keep their defaults, member by member.
export function cleanLayout(stored) {
  const out = copyLayout(DEFAULT_WORKSPACE_LAYOUT);
  if (!stored || typeof stored !== 'object') return out;
  if (Array.isArray(stored.order)) {
    const order = [];
    for (const id of stored.order) if (PANE_IDS.includes(id) && !order.includes(id)) order.push(id);
    for (const id of PANE_IDS) if (!order.includes(id)) order.push(id);
    out.order = order;
  }
  if (stored.visible && typeof stored.visible === 'object') {
    for (const id of PANE_IDS) if (typeof stored.visible[id] === 'boolean') out.visible[id] = stored.visible[id];
  }
  if (stored.weights && typeof stored.weights === 'object') {
    for (const id of PANE_IDS) {
      const w = Number(stored.weights[id]);
      if (Number.isFinite(w) && w >= 0.1 && w <= 0.85) out.weights[id] = w;
    }
  }
  if (!PANE_IDS.some((id) => out.visible[id])) out.visible.pdf = true;
  return out;
}

export function parseStoredLayout(text) {
  if (!text) return cleanLayout(null);
  try {
    return cleanLayout(JSON.parse(text));
  } catch (_) {
    return cleanLayout(null);
  }
}

// Compact JSON with the members in their fixed order.
export function serializeLayout(l) {
  const pick = (o) => ({ ai: o.ai, code: o.code, pdf: o.pdf });
  return JSON.stringify({ order: l.order, visible: pick(l.visible), weights: pick(l.weights) });
}

export function effectiveWeight(w) {
  const n = Number(w);
  return Math.max(0.12, !n || Number.isNaN(n) ? 0.33 : n);
}

// What the mode allows: no AI pane outside the AI modes, only the PDF in read; never nothing.
export function enforceModeOnLayout(layout, mode) {
  if (!isAiMode(mode)) layout.visible.ai = false;
  if (mode === 'read') {
    layout.visible.ai = false;
    layout.visible.code = false;
    layout.visible.pdf = true;
  }
  if (!PANE_IDS.some((id) => layout.visible[id])) layout.visible.pdf = true;
  return layout;
}

export function visiblePanes(layout) {
  return layout.order.filter((id) => layout.visible[id]);
}

// Flex value of each visible pane: "1 1 auto" alone, else the grow share with four decimals.
export function paneFlexValues(layout) {
  const vis = visiblePanes(layout);
  const total = vis.reduce((s, id) => s + effectiveWeight(layout.weights[id]), 0);
  const out = {};
  vis.forEach((id) => {
    out[id] = vis.length === 1
      ? '1 1 auto'
      : `${((effectiveWeight(layout.weights[id]) / total) * 100).toFixed(4)} 1 0px`;
  });
  return out;
}

export function deriveViewMode(visible) {
  if (visible.code && visible.pdf) return 'split';
  if (visible.code && !visible.pdf) return 'code';
  return 'pdf';
}

// One split-resizer drag step: the two panes' new weights.
export function resizerStart(leftWidth, rightWidth, leftWeight, rightWeight) {
  const C = Math.max(460, leftWidth + rightWidth);
  const lw = Number(leftWeight) || 0.33;
  const rw = Number(rightWeight) || 0.33;
  const W = Math.max(0.24, lw + rw);
  const M = Math.min(220, C * 0.25);
  return { L: leftWidth, C, W, M };
}

export function resizerStep(start, dx) {
  const left = Math.min(start.C - start.M, Math.max(start.M, start.L + dx));
  const f = left / start.C;
  return { leftWidth: left, leftWeight: start.W * f, rightWeight: start.W * (1 - f) };
}

export function clampSidebarWidth(px) {
  const n = Math.round(Number(px));
  const v = !n || Number.isNaN(n) ? SIDEBAR_DEFAULT : n;
  return Math.min(SIDEBAR_MAX, Math.max(SIDEBAR_MIN, v));
}

// A stored sidebar width counts only as a whole number within the range.
export function parseStoredSidebarWidth(text) {
  if (text === null || text === undefined || !/^\s*-?\d+\s*$/.test(String(text))) return null;
  const n = parseInt(text, 10);
  return n >= SIDEBAR_MIN && n <= SIDEBAR_MAX ? n : null;
}

// Drop target for a dragged pane button: buttons are {pane, left, right}; the first whose
// extent holds x, else the nearest centre (the earlier wins a tie); before when x is left of it.
export function findDropTarget(buttons, x) {
  if (!buttons.length) return null;
  let target = buttons.find((b) => x >= b.left && x <= b.right);
  if (!target) {
    let best = Infinity;
    for (const b of buttons) {
      const d = Math.abs(x - (b.left + b.right) / 2);
      if (d < best) {
        best = d;
        target = b;
      }
    }
  }
  const centre = (target.left + target.right) / 2;
  return { pane: target.pane, before: x < centre };
}

export function reorderPanes(order, dragged, target, before) {
  if (!target || target === dragged) return [...order];
  const rest = order.filter((id) => id !== dragged);
  const at = rest.indexOf(target);
  rest.splice(before ? at : at + 1, 0, dragged);
  return rest;
}

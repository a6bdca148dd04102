// The PDF pane's inner elements and the preview card. The shell markup may already hold
// them; whatever is missing is built here once, so the reader never depends on which of
// the two supplied an element.
import { els } from '../frame/state.js';

function h(tag, attrs = {}, children = []) {
  const el = document.createElement(tag);
  for (const [k, v] of Object.entries(attrs)) {
    if (v === undefined || v === null) continue;
    if (k === 'text') el.textContent = v;
    else if (k === 'className') el.className = v;
    else el.setAttribute(k, v);
  }
  for (const c of children) if (c) el.appendChild(c);
  return el;
}
export { h };

const has = (id) => !!document.getElementById(id);

function buildPdfBar() {
  return h('div', { id: 'pdfUnifiedBar', className: 'pdf-unified-bar pane-subbar' }, [
    h('div', { id: 'pdfTabBar', className: 'pdf-tab-trigger', style: 'display:none' }, [
      h('button', { id: 'btnTogglePdfDrawer', className: 'btn icon-btn', type: 'button', title: 'Show open PDFs', text: '\u2630' }),
      h('span', { id: 'pdfActiveTitle', className: 'pdf-active-title-btn', text: 'PDF' }),
      h('span', { id: 'pdfTabCount', className: 'pdf-tab-count-badge', style: 'display:none' }),
    ]),
    h('span', { id: 'pdfPanePageLabel', className: 'pdf-fallback-label' }),
    h('div', { id: 'pdfPaneToolbar', className: 'pdf-inline-toolbar' }),
    h('div', { className: 'pdf-head-actions' }, [
      h('button', { id: 'btnHidePanePdf', className: 'pane-mini-btn', type: 'button', title: 'Hide PDF pane', text: '\u00d7' }),
    ]),
  ]);
}

function buildDrawer() {
  return h('aside', { id: 'pdfTabDrawer', className: 'pdf-tab-drawer collapsed' }, [
    h('div', { className: 'pdf-drawer-top' }, [
      h('button', { id: 'btnPdfTabAdd', className: 'btn', type: 'button', title: 'Open another PDF (Ctrl+O)', text: '+ Open PDF' }),
      h('button', { id: 'btnClosePdfDrawer', className: 'pane-mini-btn', type: 'button', title: 'Collapse list', text: '\u2039' }),
    ]),
    h('div', { id: 'pdfDrawerMeta', className: 'pdf-drawer-meta' }),
    h('div', { id: 'pdfTabList', className: 'pdf-drawer-list', role: 'listbox' }),
  ]);
}

function buildFindBar() {
  return h('div', { id: 'pdfFindBar', className: 'pdf-find-bar', style: 'display:none' }, [
    h('input', { id: 'pdfFindInput', className: 'pdf-find-input', type: 'text', placeholder: 'Find in PDF...', autocomplete: 'off', spellcheck: 'false' }),
    h('span', { id: 'pdfFindCount', className: 'pdf-find-count' }),
    h('button', { id: 'btnPdfFindCase', className: 'btn', type: 'button', title: 'Match case (Aa)', text: 'Aa' }),
    h('button', { id: 'btnPdfFindPrev', className: 'btn', type: 'button', title: 'Previous match (Shift+Enter)', text: '\u2191' }),
    h('button', { id: 'btnPdfFindNext', className: 'btn', type: 'button', title: 'Next match (Enter)', text: '\u2193' }),
    h('button', { id: 'btnPdfFindClose', className: 'btn', type: 'button', title: 'Close (Esc)', text: '\u00d7' }),
  ]);
}

export function welcomeState() {
  const p = h('p');
  p.append('Loading document... Click links to jump, hover for previews, press ');
  p.appendChild(h('b', { text: 'C' }));
  p.append(' (or click ');
  p.appendChild(h('b', { text: 'Annotate' }));
  p.append(') to box-select any formula, or select text to comment and send directly to the agent.');
  return h('div', { className: 'center-state' }, [h('h3', { text: 'Ostrivane' }), p]);
}

function buildPreviewCard() {
  return h('div', { id: 'previewCard', className: 'preview-card', role: 'dialog', 'aria-label': 'Link target preview' }, [
    h('div', { className: 'preview-header' }, [
      h('span', { id: 'previewTitle', className: 'preview-title', text: 'Preview' }),
      h('div', { className: 'preview-actions' }, [
        h('button', { id: 'previewJumpBtn', className: 'preview-jump-btn', type: 'button', text: 'Jump \u2197' }),
      ]),
    ]),
    h('div', { id: 'previewViewport', className: 'preview-viewport' }, [
      h('div', { id: 'previewLoading', className: 'preview-loading', text: 'Rendering preview...' }),
      h('div', { id: 'previewCanvasWrap', className: 'preview-canvas-wrap', style: 'display:none' }, [
        h('canvas', { id: 'previewCanvas' }),
        h('div', { id: 'previewMarker', className: 'preview-marker', style: 'display:none' }),
      ]),
    ]),
  ]);
}

// Builds the missing parts inside #pdfPane (or the body when there is no pane).
export function ensureReaderMarkup() {
  const pane = els.pdfPane || document.body;
  if (!has('pdfUnifiedBar')) {
    const sensor = pane.querySelector(':scope > .pane-subbar-sensor');
    const bar = buildPdfBar();
    if (sensor) sensor.after(bar); else pane.prepend(bar);
  }
  let body = pane.querySelector(':scope > .pdf-pane-body');
  if (!has('viewerWrap')) {
    if (!body) { body = h('div', { className: 'pdf-pane-body' }); pane.appendChild(body); }
    body.appendChild(h('div', { id: 'viewerWrap', className: 'viewer-wrap' }, [
      h('div', { id: 'pagesColumn', className: 'pages-column' }, [welcomeState()]),
    ]));
  }
  const host = els.viewerWrap.parentElement;
  if (!has('pdfFindBar')) host.insertBefore(buildFindBar(), els.viewerWrap);
  if (!has('pdfTabDrawer')) host.insertBefore(buildDrawer(), host.firstChild);
  if (!has('pagesColumn')) els.viewerWrap.appendChild(h('div', { id: 'pagesColumn', className: 'pages-column' }, [welcomeState()]));
  if (!has('previewCard')) document.body.appendChild(buildPreviewCard());
}

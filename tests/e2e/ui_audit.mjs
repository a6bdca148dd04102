// Checks of what the author can see, shared by the browser suite and the window suite. Each
// check is a plain function run inside the page (Playwright's evaluate, or its source text
// appended to the page script in the real window), so both suites measure the same way.

// Every control in the bars that is shown but not wholly inside the window and every
// clipping box around it, or whose middle lies under another element:
// [{id, text, bar, visible, coveredBy}], `visible` the fraction of its width that can be
// seen. Controls in a closed overflow menu are not shown, so not listed.
export function clippedControls(barSelectors) {
  const bars = barSelectors.flatMap((s) => [...document.querySelectorAll(s)]);
  const out = [];
  for (const bar of bars) {
    if (!bar.getClientRects().length) continue;
    for (const el of bar.querySelectorAll('button, select, input')) {
      if (!el.getClientRects().length || getComputedStyle(el).visibility === 'hidden') continue;
      const r = el.getBoundingClientRect();
      if (r.width < 1 || r.height < 1) continue;
      let left = 0;
      let top = 0;
      let right = window.innerWidth;
      let bottom = window.innerHeight;
      for (let a = el.parentElement; a && a !== document.documentElement; a = a.parentElement) {
        const cs = getComputedStyle(a);
        if (cs.overflowX === 'visible' && cs.overflowY === 'visible') continue;
        const b = a.getBoundingClientRect();
        left = Math.max(left, b.left + a.clientLeft);
        top = Math.max(top, b.top + a.clientTop);
        right = Math.min(right, b.left + a.clientLeft + a.clientWidth);
        bottom = Math.min(bottom, b.top + a.clientTop + a.clientHeight);
      }
      const w = Math.max(0, Math.min(r.right, right) - Math.max(r.left, left));
      const h = Math.max(0, Math.min(r.bottom, bottom) - Math.max(r.top, top));
      const hit = w > 0 && h > 0 ? document.elementFromPoint((r.left + r.right) / 2, (r.top + r.bottom) / 2) : null;
      const coveredBy = hit && !el.contains(hit) ? (hit.id || String(hit.className) || hit.tagName) : '';
      // Half a pixel of rounding is not clipping.
      if (w < r.width - 0.5 || h < r.height - 0.5 || coveredBy) {
        out.push({
          id: el.id || '', text: (el.textContent || el.value || '').trim().slice(0, 30),
          bar: bar.id || bar.className, visible: Math.round((w / r.width) * 100) / 100, coveredBy,
        });
      }
    }
  }
  return out;
}

// The bars whose controls must all stay reachable.
export const TOOLBARS = ['#mainToolbar', '.editor-toolbar', '#pdfUnifiedBar', '.ai-pane-head', '.log-drawer-head', '#aiChatFooter'];

// Characters of the shown text (labels, options of shown selects, placeholders) that the
// page's fonts draw as the missing-glyph box: each is drawn in its element's font beside two
// unassigned code points; a character drawn exactly like them has no glyph. Engines that
// draw missing glyphs with their code in the box never match, so this finds no false boxes.
// Gives {checked, chars, boxes: [{ch, code, sample}]}, `chars` every character looked at.
export function missingGlyphs() {
  const seen = new Map();
  const add = (text, el) => {
    for (const ch of String(text || '')) {
      const code = ch.codePointAt(0);
      if (code < 0x80 || /[\p{Z}\p{Cf}\p{Mn}\p{Cc}]/u.test(ch)) continue;
      if (!seen.has(ch)) seen.set(ch, { el, sample: String(text).trim().slice(0, 40) });
    }
  };
  const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
  for (let n = walker.nextNode(); n; n = walker.nextNode()) {
    const el = n.parentElement;
    if (!el || !el.getClientRects().length || el.closest('script, style, .cm-content, .textLayer')) continue;
    add(n.textContent, el);
  }
  for (const el of document.querySelectorAll('input[placeholder], textarea[placeholder]')) {
    if (el.getClientRects().length) add(el.getAttribute('placeholder'), el);
  }
  const canvas = document.createElement('canvas');
  canvas.width = 48;
  canvas.height = 48;
  const ctx = canvas.getContext('2d', { willReadFrequently: true });
  const draw = (ch, font) => {
    ctx.clearRect(0, 0, 48, 48);
    ctx.font = font;
    ctx.textBaseline = 'middle';
    ctx.fillStyle = '#000';
    ctx.fillText(ch, 4, 24);
    const d = ctx.getImageData(0, 0, 48, 48).data;
    let key = '';
    for (let i = 3; i < d.length; i += 4) key += d[i] > 127 ? '1' : '0';
    return key;
  };
  const boxes = [];
  for (const [ch, { el, sample }] of seen) {
    const cs = getComputedStyle(el);
    const font = `${cs.fontStyle} ${cs.fontWeight} 28px ${cs.fontFamily}`;
    const shape = draw(ch, font);
    const blank = !shape.includes('1');
    const missing = [draw('\u0378', font), draw('\u0379', font)];
    if (blank || missing.includes(shape)) boxes.push({ ch, code: ch.codePointAt(0).toString(16), sample });
  }
  return { checked: seen.size, chars: [...seen.keys()].join(''), boxes };
}

// Shown texts in the other language than the interface's: for "en" any Han character, for
// "zh" any English word of three letters or more that is not a name of a program, format or
// key (`allowed`, matched with its letter case). Looked at: text that is drawn (outside `skip`, the author's and the
// documents' own content, and <code>), the placeholders of shown fields, the options of
// shown selects and the tooltips of shown elements. Gives [{text, where}], each text once.
export function otherLanguageTexts({ lang, allowed, skip }) {
  const allow = new Set(allowed);
  const wrong = (text) => {
    if (lang !== 'zh') return /\p{Script=Han}/u.test(text);
    const words = String(text).replace(/https?:\/\/\S+|\{[\w]+\}|--[\w-]+|\S*\.(md|tex|bib|pdf|js|json)\b|[\w.-]+\/[\w./-]*/gi, ' ')
      .match(/[A-Za-z][A-Za-z'-]{2,}/g) || [];
    return words.some((w) => !allow.has(w.replace(/'s$/, '')));
  };
  const shown = (el) => !!el && el.getClientRects().length > 0 && getComputedStyle(el).visibility !== 'hidden';
  const skipped = (el) => !!el.closest(skip) || !!el.closest('code, script, style');
  const where = (el) => {
    const owner = el.closest('[id]');
    return `${el.tagName.toLowerCase()}${owner ? ` in #${owner.id}` : ''}`;
  };
  const out = new Map();
  const add = (text, el) => {
    const t = String(text || '').replace(/\s+/g, ' ').trim();
    if (t && !out.has(t) && wrong(t)) out.set(t, where(el));
  };
  const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
  for (let n = walker.nextNode(); n; n = walker.nextNode()) {
    const el = n.parentElement;
    if (el && shown(el) && !skipped(el)) add(n.textContent, el);
  }
  for (const el of document.querySelectorAll('[placeholder], [title], select')) {
    if (!shown(el) || skipped(el)) continue;
    if (el.getAttribute('placeholder')) add(el.getAttribute('placeholder'), el);
    if (el.getAttribute('title')) add(el.getAttribute('title'), el);
    if (el.tagName === 'SELECT') for (const o of el.options) add(o.textContent, el);
  }
  return [...out].map(([text, at]) => ({ text, where: at }));
}

// What the language check leaves alone: the author's and the documents' own texts.
export const USER_CONTENT = [
  '.textLayer', '.cm-editor', '.ai-msg-body', '.ai-md', '.ai-history-title', '.ai-history-meta', '.ann-text', '.ann-quote',
  '.ann-src', '.tree-name', '.pdf-drawer-title', '.pdf-drawer-sub', '.pdf-active-title-btn', '#docTitle', '#pdfPanePageLabel',
  '#codePaneFileLabel', '#aiChatHeadTitle', '.style-profile-title', '.style-profile-sub', '.style-md-editor', '.style-path-badge',
  '.composer-quote', '.composer-source', '.outline-list', '.raw-log', '.diff-view', '.diag-loc', '.diag-msg', '.compile-summary',
  '#texFileSelect', '#aiAgyModelSelect', '.ai-usage-model', '.ai-msg-summary', '.ai-file-badge', '.ai-ann-chip', '.ai-quote-chip-txt',
  '#pathInput', '.file-tree-head', '.tree-folder-row', '.tree-file-row', '.collab-peer-chip', '.ai-extra-dir-path', '#pagesColumn .center-state p',
  '.ai-cli-detected', 'textarea', 'input:not([placeholder])',
  // Tooltips that name the author's own things: a comment's text, the conversation's title.
  '.ann-box', '#btnToggleAiDrawer', '#appLangSelect', '.ai-usage-row:not(.head)',
].join(', ');

// English words that stay English in the Chinese interface: names of programs, services,
// formats and keys.
export const ENGLISH_NAMES = [
  'AI', 'PDF', 'PDFs', 'LaTeX', 'TeX', 'SyncTeX', 'Token', 'Tokens', 'CLI', 'CLIs', 'API', 'Key', 'Keys', 'agy', 'Claude', 'Codex',
  'Gemini', 'Google', 'Antigravity', 'OpenAI', 'DeepSeek', 'Ollama', 'Anthropic', 'ChatGPT', 'Plus', 'Pro', 'Max', 'Opus',
  'Sonnet', 'GPT', 'WASM', 'WebAssembly', 'Ctrl', 'Shift', 'Enter', 'Alt', 'Esc', 'Tab', 'pdflatex', 'xelatex', 'lualatex',
  'latexmk', 'Markdown', 'E2EE', 'AES', 'GCM', 'URL', 'Yjs', 'Cloudflare', 'Worker', 'JetBrains', 'Fira', 'Code', 'Consolas',
  'Cascadia', 'Courier', 'New', 'NSimSun', 'Segoe', 'Times', 'Microsoft', 'YaHei', 'Ostrivane', 'Tavrin', 'XHigh',
  'low', 'medium', 'high', 'xhigh', 'auto', 'mode', 'accept-edits', 'stdin', 'prompt', 'cwd', 'model', 'Base', 'SKILL', 'CLAUDE',
  'AGENTS', 'GEMINI', 'https', 'jsDelivr', 'CDN', 'Sarasa', 'Mono', 'LXGW', 'WenKai', 'Aa', 'sk-ant', 'AIza',
  'collab', 'example', 'com', 'room', 'key', 'openai', 'gemini', 'anthropic', 'claude', 'codex',
  // The effort levels the Chinese settings texts name as they are.
  'Fast', 'Balanced', 'Deep', 'Live', 'sk-', 'sk-ant-',
];

// The dialogs whose controls must stay reachable too.
export const DIALOGS = ['#appSettingsModal .modal-card', '#aiSettingsModal .modal-card', '#aiStyleModal .modal-card', '#collabModal .modal-card',
  '#newTexModal .modal-card', '#historyModal .modal-card', '.choice-dialog .modal-card'];

// What a rendered reply can do: copy a code block, open a project file at a line, open a web
// address in the system browser. Links never navigate the page itself.
import { tr } from '../frame/ui_lang.js';
import { state, showStatus } from '../frame/state.js';
import { callToolSafe, app } from '../frame/app.js';
import { callArea } from '../frame/areas.js';
import { toggleWorkspacePane } from '../frame/workspace_requests.js';
import { t } from '../frame/ui_lang.js';
import { renderAiMarkdownWhenReady, EDIT_LABELS } from './markdown.js';
import { parseAiFileHref, matchProjectFile, projectPdfPath, applyEditBlock } from './rules.js';

const projectRoot = () => state.editor.projectRoot || state.aiProjectFolder
  || (state.workspaceFolder && state.workspaceFolder.path) || '';

async function openFileLink(href) {
  const { absPath, lineNum } = parseAiFileHref(href);
  if (!absPath) return;
  if (/\.pdf$/i.test(absPath)) {
    const pdf = projectPdfPath(absPath, projectRoot());
    if (!pdf) {
      showStatus(tr('Only PDFs inside the project can be opened from a reply'), 2400);
      return;
    }
    callArea('reader', 'loadPdfFromPath', pdf, { preserveScroll: false });
    return;
  }
  if (state.layout && state.layout.visible && !state.layout.visible.code) await toggleWorkspacePane('code', true);
  const hit = matchProjectFile(absPath, state.editor.files, state.editor.projectRoot);
  if (hit) {
    await callArea('editor', 'openTexFile', hit.relPath);
    if (lineNum > 0) setTimeout(() => callArea('editor', 'flashCmLine', lineNum), 60);
    return;
  }
  // Not a listed file: the back end decides, through the project's checked paths.
  const r = await callToolSafe('open_local_tex_path', { absPath });
  const d = r.data || {};
  if (d.pdfPath) callArea('reader', 'loadPdfFromPath', d.pdfPath, { preserveScroll: true });
  if (d.relPath) {
    await callArea('editor', 'openTexFile', d.relPath, { forceReload: true });
    if (lineNum > 0) setTimeout(() => callArea('editor', 'flashCmLine', lineNum), 80);
  } else if (!d.pdfPath && d.error) {
    showStatus(d.error, 2400);
  }
}

// An edit block of a reply offered for review: the file's text with the block applied is
// stored as an edit proposal, and the proposals dialog opens on it, where its diff is shown
// and it is accepted (after a snapshot) or rejected.
async function proposeEditBlock(card, btn) {
  const relPath = card.dataset.file || '';
  const [search, replace] = Array.from(card.querySelectorAll('.ai-edit-part pre code'), (c) => c.textContent);
  if (!state.path) {
    showStatus(t('chat.edit.needsPdf'), 2600);
    return;
  }
  btn.disabled = true;
  try {
    const read = await callToolSafe('read_tex_file', { path: state.path, relPath, includeSymbols: false });
    const current = read.data && typeof read.data.content === 'string' ? read.data.content : null;
    if (current === null) {
      showStatus(read.error || t('chat.edit.notProposed'), 2800);
      return;
    }
    const proposed = applyEditBlock(current, search || '', replace || '');
    if (proposed === null) {
      showStatus(t('chat.edit.noLongerMatches').replace('{file}', read.data.relPath || relPath), 3200);
      return;
    }
    const sent = await callToolSafe('submit_edit_proposal', {
      path: state.path, relPath: read.data.relPath || relPath, baseContent: current, proposedContent: proposed,
      note: t('chat.edit.proposalNote'), author: 'AI',
    });
    if (!sent.ok) {
      showStatus(sent.error || t('chat.edit.notProposed'), 2800);
      return;
    }
    await callArea('editor', 'openProposalsModal');
  } finally {
    btn.disabled = false;
  }
}

export function bindAiMarkdownActions(container) {
  if (!container) return;
  for (const btn of container.querySelectorAll('.ai-edit-propose')) {
    if (btn.dataset.bound) continue;
    btn.dataset.bound = '1';
    btn.addEventListener('click', (e) => {
      e.preventDefault();
      const card = btn.closest('.ai-edit-block');
      if (card) proposeEditBlock(card, btn).catch(() => { btn.disabled = false; });
    });
  }
  for (const btn of container.querySelectorAll('.ai-code-copy')) {
    if (btn.dataset.bound) continue;
    btn.dataset.bound = '1';
    // The renderer writes the button's English label; it speaks the interface language.
    btn.textContent = tr(btn.textContent);
    btn.addEventListener('click', async (e) => {
      e.preventDefault();
      const code = btn.closest('.ai-code-wrap')?.querySelector('pre code');
      const ok = await callArea('comments', 'copyTextRobust', code ? code.textContent : '');
      if (!ok) return;
      const before = btn.textContent;
      btn.textContent = tr('Copied ✓');
      setTimeout(() => { btn.textContent = before; }, 1400);
    });
  }
  for (const a of container.querySelectorAll('a.ai-file-link, a.ai-ext-link')) {
    if (a.dataset.bound) continue;
    a.dataset.bound = '1';
    a.addEventListener('click', (e) => {
      e.preventDefault();
      if (a.classList.contains('ai-file-link')) {
        openFileLink(a.dataset.fileHref || '').catch(() => {});
        return;
      }
      const url = a.getAttribute('href') || '';
      if (/^https?:\/\//i.test(url)) Promise.resolve(app.openLink({ url })).catch(() => {});
    });
  }
}

// Rendered reply HTML into an element, with its actions bound. A render that finishes late
// (its formulas waited for KaTeX) is dropped when the element was filled again meanwhile.
const fills = new WeakMap();
export function fillRendered(el, text) {
  const labels = {};
  for (const key of Object.keys(EDIT_LABELS)) labels[key] = t(`chat.edit.${key}`, EDIT_LABELS[key]);
  const seq = (fills.get(el) || 0) + 1;
  fills.set(el, seq);
  renderAiMarkdownWhenReady(text, (html) => {
    if (fills.get(el) !== seq) return;
    el.innerHTML = html;
    bindAiMarkdownActions(el);
  }, { labels });
}

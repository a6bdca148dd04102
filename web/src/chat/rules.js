// The chat pane's decisions, apart from the DOM: scopes, the drawer's layout, the labels the
// pane draws, what a poll answer means, the reply-context prefix and where a file link leads.
// The labels come out in the interface language (chat/texts.js holds both sides).
import { tr } from '../frame/ui_lang.js';
import './texts.js';
import { isStoppedText } from '../frame/job_text.js';

export const norm = (p) => String(p || '').replace(/\\/g, '/').replace(/\/+$/, '').toLowerCase();

// The key a remembered conversation is stored under: project folder, workspace, PDF.
export function chatScopeKey({ aiProjectFolder, workspacePath, pdfPath }) {
  const raw = aiProjectFolder || workspacePath || pdfPath || '';
  return raw ? String(raw).replace(/\\/g, '/').toLowerCase() : '';
}

// After a PDF loads: does it stay in the project whose conversations are shown?
export function isSameChatProject({ workspacePath, pdfPath, aiProjectFolder }) {
  const scope = norm(workspacePath || String(pdfPath || '').replace(/[\\/][^\\/]*$/, ''));
  const current = norm(aiProjectFolder);
  return !!scope && !!current && (scope === current || scope.startsWith(`${current}/`));
}

export function timeAgo(updatedAt, nowSec) {
  const s = Math.max(0, Math.floor(nowSec - (Number(updatedAt) || 0)));
  if (s < 60) return tr('just now');
  if (s < 3600) return tr('{m}m ago', { m: Math.floor(s / 60) });
  if (s < 86400) return tr('{h}h ago', { h: Math.floor(s / 3600) });
  return tr('{d}d ago', { d: Math.floor(s / 86400) });
}

// The drawer: open by itself only for a lone, wide chat pane; floating when narrow.
export function drawerLayout({ width, visiblePanes, aiVisible, open, userToggled }) {
  const v = visiblePanes || 1;
  const isOpen = !userToggled && aiVisible ? (v === 1 && width >= 1060) : open;
  return { open: isOpen, overlay: width > 0 && width < 450 };
}

export const isRunning = (job) => !!job && job.status === 'running';

export function runningThreadIds(jobsByThread) {
  return Object.keys(jobsByThread || {}).filter((id) => isRunning(jobsByThread[id]));
}

export function elapsedSeconds(job, nowSec) {
  const started = Number(job && job.startedAt) || 0;
  if (!started) return 0;
  return Math.max(0, Math.floor(nowSec - started));
}

// The head's status label.
export function headStatus({ activeJob, running, messageCount, nowSec }) {
  const r = running.length;
  if (isRunning(activeJob)) {
    const e = elapsedSeconds(activeJob, nowSec);
    return r > 1 ? tr('Working ({e}s) · {r} active', { e, r }) : tr('Working ({e}s)...', { e });
  }
  if (r > 0) return tr('{r} bg running', { r });
  return messageCount > 0 ? tr('{n} msg', { n: messageCount }) : '';
}

export function deleteConfirmText(thread, job) {
  const title = (thread && thread.title) || tr('Chat');
  const running = isRunning(job);
  if (!running && !(thread && Number(thread.messageCount) > 0)) return '';
  return running
    ? tr('Stop & permanently delete running conversation "{title}"?', { title })
    : tr('Permanently delete conversation "{title}"?', { title });
}

// What one poll answer says: the new job map, the running ids, the conversations that ended.
export function readPollAnswer(answer, previousJobs) {
  let jobs = {};
  if (answer && answer.jobsByThread && typeof answer.jobsByThread === 'object') jobs = answer.jobsByThread;
  else if (answer && answer.threadId) jobs = { [answer.threadId]: answer };
  const running = Array.isArray(answer && answer.runningThreadIds) ? answer.runningThreadIds : runningThreadIds(jobs);
  const finished = [];
  for (const [id, prev] of Object.entries(previousJobs || {})) {
    if (!isRunning(prev)) continue;
    if (!isRunning(jobs[id])) finished.push(id);
  }
  return { jobs, running, finished };
}

// Whether a job's turn got through its closing steps (a summary is set only there): its files
// were written and recompiled, and its comments marked sent, even when it ended in error
// because its message could not be saved.
export const turnClosed = (job) => !!job && (job.status === 'done' || (job.status === 'error' && !!job.summaryShort));

// What stands in the conversation's place while the job is known: the author's message when
// it is in no file (the job keeps it, running or ended), then, for a failed turn whose
// message is not the last one of the conversation (it could not be saved), the reply the job
// kept and the error. Nothing else for a stopped turn or a failure the conversation shows.
export function unsavedTurnMessages(messages, job) {
  if (!job) return [];
  const list = messages || [];
  const out = [];
  const mine = job.unsavedMessage && typeof job.unsavedMessage === 'object' ? job.unsavedMessage : null;
  if (mine && !(mine.id && list.some((m) => m && m.id === mine.id))) out.push(mine);
  if (job.status !== 'error' || !job.error || isStoppedText(job.error)) return out;
  const error = `\u26a0 ${job.error}`;
  const last = list[list.length - 1];
  if (last && last.isError && last.text === error) return out;
  if (job.replyText) {
    out.push({
      role: 'assistant', text: job.replyText, summary: job.summaryShort || '',
      changedFiles: Array.isArray(job.changedFiles) ? job.changedFiles : [], provider: job.providerUsed || '',
    });
  }
  out.push({ role: 'assistant', isError: true, text: error });
  return out;
}

export function formatStandaloneFetchError(err) {
  const msg = String((err && err.message) || err || '');
  if (!msg || /Failed to fetch|NetworkError|Load failed/.test(msg)) {
    return '连接本地桌面服务失败（可能旧窗口已退出或超时断开），请关闭当前页面后重新双击 Tavrin.vbs 启动。';
  }
  return msg;
}

const quoteLines = (text) => `> ${String(text).replace(/\n/g, '\n> ')}`;

// The text that carries quote chips and reply notes in front of a message.
export function formatAiReplyContextPrefix(quotes, notes) {
  const blocks = [];
  for (const q of quotes || []) blocks.push(`> [Quoted from previous AI reply]:\n${quoteLines(q.quote || '')}`);
  for (const n of notes || []) {
    let b = '[Note on AI reply]\n';
    if (n.quote) b += `Excerpt:\n${quoteLines(n.quote)}\n`;
    b += n.comment ? `User note: ${n.comment}` : 'User marked this excerpt for follow-up.';
    blocks.push(b);
  }
  return blocks.join('\n\n');
}

export function joinPrefixAndText(prefix, text) {
  if (prefix && text) return `${prefix}\n\n${text}`;
  return prefix || text || '';
}

export function newQuoteChip(msgId, quote, now = Date.now(), rand = Math.random) {
  const hex = Math.floor(rand() * 0x10000).toString(16).padStart(4, '0');
  return { id: `q_${now}_${hex}`, msgId: msgId || '', quote };
}

// Notes shown under replies: by msgId when it names an assistant reply of the list, else
// under the last one; none when the list has no such reply.
export function groupReplyNotes(messages, notes) {
  const replies = messages.filter((m) => m && m.role !== 'user' && !m.isError && m.id).map((m) => m.id);
  const byMsg = new Map(replies.map((id) => [id, []]));
  if (!replies.length) return byMsg;
  const last = replies[replies.length - 1];
  for (const n of notes || []) (byMsg.get(n.msgId) || byMsg.get(last)).push(n);
  return byMsg;
}

export function annotationChip(a) {
  const page = a && a.page !== undefined && a.page !== null ? a.page : '?';
  const comment = (a && a.comment) || (a && a.quote) || 'annotation';
  const tip = a && a.quote ? `${a.quote} — ${(a && a.comment) || ''}` : `${(a && a.comment) || ''}`;
  return { text: `p.${page} ${comment}`, title: tip };
}

// A file link's target: the path (slashes forward, decoded) and the line it names.
export function parseAiFileHref(href) {
  const t = String(href || '').trim();
  const hash = t.indexOf('#');
  const frag = hash >= 0 ? t.slice(hash + 1) : '';
  let p = hash >= 0 ? t.slice(0, hash) : t;
  const m = /^L(\d+)/i.exec(frag);
  p = p.replace(/^file:\/\//i, '');
  try { p = decodeURIComponent(p); } catch (_) { /* kept undecoded */ }
  p = p.replace(/^\/(?=[A-Za-z]:)/, '').replace(/\\/g, '/');
  return { absPath: p, lineNum: m ? Number(m[1]) : 0 };
}

// The project file a link names, by the first rule that matches any entry: inside the
// project root, a trailing path, then the file name alone.
export function matchProjectFile(path, files, projectRoot) {
  const p = String(path || '').toLowerCase();
  const list = Array.isArray(files) ? files.filter((f) => f && f.relPath) : [];
  const rel = (f) => String(f.relPath).toLowerCase();
  const root = norm(projectRoot);
  const rules = [
    (f) => !!root && p.startsWith(`${root}/`) && p.slice(root.length + 1) === rel(f),
    (f) => p.endsWith(`/${rel(f)}`),
    (f) => p.split('/').pop() === rel(f).split('/').pop(),
  ];
  for (const rule of rules) {
    const hit = list.find(rule);
    if (hit) return hit;
  }
  return null;
}

// A PDF named by a reply opens only when it lies in the project: a relative path is taken
// from the project root, an absolute one must be under it, and ".." never climbs out.
export function projectPdfPath(path, projectRoot) {
  const root = String(projectRoot || '').replace(/\\/g, '/').replace(/\/+$/, '');
  if (!root) return '';
  const p = String(path || '');
  const abs = p.startsWith('/') || /^[A-Za-z]:/.test(p) ? p : `${root}/${p}`;
  const parts = [];
  for (const seg of abs.split('/')) {
    if (seg === '..') {
      if (!parts.length) return '';
      parts.pop();
    } else if (seg !== '.' && (seg || !parts.length)) parts.push(seg);
  }
  const clean = parts.join('/');
  return norm(clean).startsWith(`${norm(root)}/`) ? clean : '';
}

const EFFORT_SUFFIX = /-(none|low|medium|high|xhigh|max)$/i;
export const EFFORT_LABELS = {
  low: 'Fast (low effort)', medium: 'Balanced (medium effort)', high: 'Deep (high effort)', xhigh: 'XHigh (max math depth)',
};

// The sibling agy model for an effort, when the current model names an effort and the list
// has one; otherwise ''.
export function siblingEffortModel(model, effort, modelIds) {
  const m = String(model || '').trim();
  if (!EFFORT_SUFFIX.test(m)) return '';
  const stem = m.replace(EFFORT_SUFFIX, '');
  const candidates = effort === 'xhigh' ? [`${stem}-xhigh`, `${stem}-high`] : [`${stem}-${effort}`];
  const ids = new Set(modelIds || []);
  return candidates.find((c) => ids.has(c)) || '';
}

export { STOPPED_TEXT, isStoppedText } from '../frame/job_text.js';

export function effortOfModel(model) {
  const m = /-(low|medium|high|xhigh)$/i.exec(String(model || ''));
  return m ? m[1].toLowerCase() : '';
}

export function reviewMessage(relPath) {
  const file = relPath ? ` (currently viewing ${relPath})` : '';
  return `Please review the current paper${file} and give numbered, concrete suggestions (clarity, mathematical rigor, typos, or LaTeX improvements) for me to apply manually.`;
}

// The text `current` with an edit block applied as the back end applies one: the first
// occurrence of `search` replaced by `replace`; null when `search` is empty or not there.
export function applyEditBlock(current, search, replace) {
  const text = String(current ?? '');
  if (!search) return null;
  const at = text.indexOf(search);
  if (at < 0) return null;
  return text.slice(0, at) + replace + text.slice(at + search.length);
}

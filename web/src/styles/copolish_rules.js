// The AI co-polish's decisions, apart from the markup: reading a clarify reply, numbering
// its questions, joining picked chips into an answer, keeping the answers of earlier sets,
// the undo stack and the status line of a running job.
import { tr } from '../frame/ui_lang.js';
import './texts.js';

const str = (v) => (typeof v === 'string' ? v : '');
const arr = (v) => (Array.isArray(v) ? v : []);

export const RUNNING_STAGE = {
  clarify: 'AI 正在思考需要向你确认的澄清问题...',
  polish: 'AI 正在忠实润色你的写作风格规范...',
};
export const DEFAULT_INTRO = '请确认以下细节，帮助 AI 更精准地把你的意思转化为规范：';

// The clarify reply of a finished job; a reply that is not JSON becomes its one question.
export function parseClarifyReply(replyText) {
  const text = str(replyText) || '{}';
  try {
    const v = JSON.parse(text);
    if (v && typeof v === 'object') return v;
  } catch (_) { /* shown as one question below */ }
  return { intro: '', questions: [{ question: text, options: [] }] };
}

// The cards to draw: {label, question, why, options}, numbered by position in the reply
// (an empty question is skipped but keeps its number); null when there is no question.
export function clarifyCards(parsed) {
  const qs = arr(parsed && parsed.questions);
  if (qs.length === 0) return null;
  const cards = [];
  qs.forEach((q, i) => {
    const question = str(q && q.question).trim();
    if (!question) return;
    const label = /^\d+[.\u3001)]/.test(question) ? question : `${i + 1}. ${question}`;
    const options = arr(q && q.options).map((o) => str(o).trim()).filter(Boolean);
    cards.push({ label, question, why: str(q && q.why).trim(), options });
  });
  const intro = str(parsed && parsed.intro) || DEFAULT_INTRO;
  return { intro, cards };
}

// The answer after a chip click: the parts at either semicolon, with the option added
// (when picked and absent) or its first occurrence removed, joined by the full-width one.
export function toggleChipAnswer(value, option, picked) {
  const parts = str(value).split(/[\uff1b;]/).map((p) => p.trim()).filter(Boolean);
  if (picked) {
    if (!parts.includes(option)) parts.push(option);
  } else {
    const at = parts.indexOf(option);
    if (at >= 0) parts.splice(at, 1);
  }
  return parts.join('；');
}

// The pairs to send: the answered cards merged into the history (same question replaced,
// new ones appended); with nothing answered now, a copy of the history.
export function mergeQaPairs(history, current) {
  const now = arr(current).filter((p) => p && str(p.question) && str(p.answer).trim())
    .map((p) => ({ question: p.question, answer: p.answer.trim() }));
  if (now.length === 0) return arr(history).map((p) => ({ ...p }));
  const merged = arr(history).map((p) => ({ ...p }));
  for (const pair of now) {
    const at = merged.findIndex((p) => p.question === pair.question);
    if (at >= 0) merged[at] = pair; else merged.push(pair);
  }
  return merged;
}

// The undo stack after a polish result: the pre-polish text is pushed only when the
// polish changed it.
export function pushPolishUndo(stack, backup, polished) {
  const b = str(backup);
  if (!b || b.trim() === polished) return arr(stack);
  return [...arr(stack), b];
}

// A finished polish's title for an empty title input: its first level-one heading, cut.
export function titleFromPolish(polished) {
  for (const line of str(polished).split('\n')) {
    const m = /^#\s+(.*)$/.exec(line.replace(/\r$/, ''));
    if (m) return Array.from(m[1].trim()).slice(0, 64).join('');
  }
  return '';
}

// The status line of a running job: "⏳ {stage} ({seconds}s)".
export function runningStatusLine(job, mode, nowMs) {
  const started = Number(job && job.startedAt) || 0;
  const seconds = started > 0 ? Math.max(0, Math.round(nowMs / 1000 - started)) : 0;
  const stage = str(job && job.stage) || RUNNING_STAGE[mode === 'clarify' ? 'clarify' : 'polish'];
  return `⏳ ${tr(stage)} (${seconds}s)`;
}

// The mode a polled job ran in.
export function jobMode(job, assistMode) {
  return str(job && job.summaryShort) || str(assistMode) || 'polish';
}

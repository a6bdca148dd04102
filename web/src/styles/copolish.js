// The AI co-polish inside the styles manager: clarifying questions with answer chips,
// a polish that streams into the editor, undo and stop. The back end runs the job; this
// side starts it, polls it every 420 ms and takes its result. The editor is read-only
// while a job runs, and a result lands in the style that was selected when it started
// (in a new draft when the selection moved meanwhile).
import { tr } from '../frame/ui_lang.js';
import './texts.js';
import { els, showStatus, setShown, isShown } from '../frame/state.js';
import { callTool } from '../frame/app.js';
import {
  styleMgrState as S, hideStyleClarifyPanel, updateStyleUndoBtn, hideStyleSaveVersionBox,
  startBlankStyleDraft, editorText, setEditorText, isExistingStyle,
} from './manager.js';
import {
  parseClarifyReply, clarifyCards, toggleChipAnswer, mergeQaPairs, pushPolishUndo, titleFromPolish,
  runningStatusLine, jobMode,
} from './copolish_rules.js';

const POLL_MS = 420;
let target = null; // {selectedId, isNewDraft} of the editor when the job started

const sc = (r) => (r && r.structuredContent) || null;
const onTarget = () => !!target && target.selectedId === S.selectedId && target.isNewDraft === S.isNewDraft;

export function setStyleAssistRunningUI(running, statusText) {
  S.assisting = running;
  for (const id of ['btnStyleAiClarify', 'btnStyleAiPolish', 'btnStyleAskMore', 'btnStyleApplyAnswers']) {
    if (els[id]) els[id].disabled = running;
  }
  setShown(els.btnStyleAiStop, running);
  if (els.styleEditTextarea) els.styleEditTextarea.readOnly = running;
  updateStyleUndoBtn();
  const line = els.styleAiStatus;
  if (!line) return;
  if (statusText) {
    line.textContent = tr(statusText);
    setShown(line, true);
  } else if (!running) {
    setShown(line, false);
  }
}

export function stopStyleAssistPolling() {
  if (S.pollTimer) clearInterval(S.pollTimer);
  S.pollTimer = null;
}

export function startStyleAssistPolling() {
  stopStyleAssistPolling();
  S.pollTimer = setInterval(pollOnce, POLL_MS);
}

export function collectClarifyQaPairs() {
  const inputs = els.styleClarifyList ? [...els.styleClarifyList.querySelectorAll('.style-clarify-ans')] : [];
  const current = inputs.map((i) => ({ question: i.dataset.question || '', answer: i.value }));
  S.qaHistory = mergeQaPairs(S.qaHistory, current);
  return S.qaHistory.map((p) => ({ ...p }));
}

export async function runStyleAiAssist(mode, useAnswers) {
  if (S.assisting) return;
  const draft = editorText().trim();
  if (!draft) {
    showStatus('请先在编辑框写下你的写作想法或初步准则（哪怕只有几句话）', 2600);
    if (els.styleEditTextarea) els.styleEditTextarea.focus();
    return;
  }
  const title = els.styleEditNameInput ? els.styleEditNameInput.value.trim() : '';
  const hint = els.stylePolishHintInput ? els.stylePolishHintInput.value.trim() : '';
  const qaPairs = useAnswers ? collectClarifyQaPairs() : [];
  S.assistMode = mode;
  if (mode === 'polish') S.prePolishBackup = editorText();
  target = { selectedId: S.selectedId, isNewDraft: S.isNewDraft };
  setStyleAssistRunningUI(true, mode === 'clarify'
    ? '⏳ AI 正在阅读你的草稿并构思澄清问题...'
    : '⏳ AI 正在根据你的想法润色整理为 Markdown 规范...');
  try {
    const a = sc(await callTool('start_style_ai_assist', { mode, title, draft, hint, qaPairs }));
    if (!a || a.started !== true) {
      const error = (a && typeof a.error === 'string' && a.error) || '无法启动 AI 协助';
      setStyleAssistRunningUI(false, `⚠ ${error}`);
      showStatus(error, 2800);
      return;
    }
    startStyleAssistPolling();
  } catch (_) {
    setStyleAssistRunningUI(false, '⚠ 启动 AI 协助失败');
    showStatus('启动 AI 协助失败', 2400);
  }
}

async function pollOnce() {
  let job;
  try {
    const a = sc(await callTool('get_style_ai_assist_job', {}));
    job = a && a.job;
  } catch (_) {
    return;
  }
  // An answer that comes after the poll was stopped (a final status seen, or a stop) is late.
  if (!job || typeof job !== 'object' || !S.pollTimer) return;
  const mode = jobMode(job, S.assistMode);
  if (job.status === 'running') {
    setStyleAssistRunningUI(true, runningStatusLine(job, mode, Date.now()));
    if (mode === 'polish' && typeof job.streamText === 'string' && job.streamText && onTarget()) {
      setEditorText(job.streamText);
      const ta = els.styleEditTextarea;
      if (ta) ta.scrollTop = ta.scrollHeight;
    }
    return;
  }
  stopStyleAssistPolling();
  const provider = job.providerUsed || 'AI';
  if (job.status === 'done' && mode === 'clarify') {
    setStyleAssistRunningUI(false, tr('✓ AI 已提出澄清问题 ({provider})，回答后点击「结合回答润色文稿」', { provider }));
    renderStyleClarifyQuestions(parseClarifyReply(job.replyText));
  } else if (job.status === 'done') {
    takePolishResult(String(job.replyText || '').trim(), provider);
  } else if (job.status === 'error') {
    restoreBackup(mode);
    const error = job.error || 'AI 处理失败';
    setStyleAssistRunningUI(false, `⚠ ${error}`);
    showStatus(error, 3000);
  } else {
    setStyleAssistRunningUI(false, '');
  }
}

function restoreBackup(mode) {
  if (mode === 'polish' && S.prePolishBackup && onTarget()) setEditorText(S.prePolishBackup);
}

function takePolishResult(polished, provider) {
  if (polished) {
    if (!onTarget()) {
      // The author moved to another style meanwhile: offer the result as a new draft.
      startBlankStyleDraft({ skipConfirm: true });
      S.prePolishBackup = '';
    }
    S.undoStack = pushPolishUndo(S.undoStack, S.prePolishBackup, polished);
    setEditorText(polished);
    S.dirty = true;
    if (isExistingStyle()) S.aiModifiedExisting = true;
    const name = els.styleEditNameInput;
    if (name && !name.value.trim()) name.value = titleFromPolish(polished);
  }
  hideStyleClarifyPanel(true);
  setStyleAssistRunningUI(false, tr('✓ AI 已完成润色 ({provider}) — 请审阅微调，满意后点击右下角「💾 保存 .md」生效（或点「↩ 撤销润色」）', { provider }));
  updateStyleUndoBtn();
  showStatus('AI 已完成写作风格润色，确认无误后点击「保存 .md」生效 ✓', 2800);
}

export function renderStyleClarifyQuestions(parsed) {
  const view = clarifyCards(parsed);
  if (!view) {
    setStyleAssistRunningUI(false, '✓ AI 认为当前表述已足够清晰，可直接点击「✨ AI 润色成规范」');
    return;
  }
  const doc = globalThis.document;
  if (els.styleClarifyIntro) els.styleClarifyIntro.textContent = tr(view.intro);
  const list = els.styleClarifyList;
  if (!list) return;
  list.replaceChildren();
  for (const card of view.cards) {
    const item = doc.createElement('div');
    item.className = 'style-clarify-item';
    const q = doc.createElement('div');
    q.className = 'style-clarify-q';
    q.textContent = card.label;
    item.appendChild(q);
    if (card.why) {
      const why = doc.createElement('div');
      why.className = 'style-clarify-why';
      why.textContent = card.why;
      item.appendChild(why);
    }
    const input = doc.createElement('input');
    input.type = 'text';
    input.className = 'path-input style-clarify-ans';
    input.placeholder = tr('用你自己的话回答，或点击上方候选偏好（不关心可留空）');
    input.dataset.question = card.question;
    if (card.options.length) {
      const chips = doc.createElement('div');
      chips.className = 'style-clarify-chips';
      for (const option of card.options) {
        const chip = doc.createElement('button');
        chip.type = 'button';
        chip.className = 'style-clarify-chip';
        chip.textContent = option;
        chip.addEventListener('click', () => {
          const picked = chip.classList.toggle('picked');
          input.value = toggleChipAnswer(input.value, option, picked);
          input.focus();
        });
        chips.appendChild(chip);
      }
      item.appendChild(chips);
    }
    item.appendChild(input);
    list.appendChild(item);
  }
  setShown(els.styleClarifyBox, true);
  const first = list.querySelector('.style-clarify-ans');
  if (first) first.focus();
}

export function undoLastPolish() {
  if (S.undoStack.length === 0) return;
  setEditorText(S.undoStack.pop());
  if (S.undoStack.length === 0) {
    S.aiModifiedExisting = false;
    hideStyleSaveVersionBox();
  }
  S.dirty = true;
  setStyleAssistRunningUI(false, '已恢复到润色前的原稿内容');
  showStatus('已撤销上次 AI 润色，恢复原稿', 2000);
}

export async function stopStyleAssist() {
  try {
    await callTool('cancel_style_ai_assist', {});
  } catch (_) {
    return;
  }
  stopStyleAssistPolling();
  restoreBackup(S.assistMode);
  setStyleAssistRunningUI(false, '已停止 AI 处理（原稿已保留）');
}

// The polish button uses the answers exactly when the question panel is shown.
export function polishFromBar() {
  return runStyleAiAssist('polish', isShown(els.styleClarifyBox));
}

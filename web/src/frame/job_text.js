// The back end ends a turn the user stopped as an error whose text is its stop text (the
// chat's message carries it after a warning sign): the page shows such a turn as a stop,
// not a failure, wherever it shows a turn's outcome.
export const STOPPED_TEXT = '已手动停止 AI 生成。';

export function isStoppedText(text) {
  return String(text || '').replace(/^\u26a0\s*/, '').trim() === STOPPED_TEXT;
}

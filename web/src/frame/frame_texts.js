// The frame's own texts in both languages, [English, Chinese]: the workspace modes' status
// lines, the chat composer's mode text, the window buttons and the polling loop's notices.
import { addTexts } from './ui_lang.js';

export const FRAME_TEXTS = addTexts([
  ['Mode: PDF Read', '模式：纯 PDF 阅读'],
  ['Mode: LaTeX Edit', '模式：LaTeX 编辑'],
  ['Mode: Annotate → AI Edit', '模式：批注 → AI 自动修改'],
  ['Mode: AI Suggest → Human Edit', '模式：AI 建议 → 人工编辑'],
  ['At least one pane must remain open', '至少需要保留一个栏位'],
  ['Pane order updated', '栏位顺序已更新'],
  ['Suggest', '建议'],
  ['Auto', '自动'],
  ['Suggest-Only: AI reviews & advises; you edit', '仅建议：AI 审阅并给出建议，由你修改'],
  ['Auto-Edit: AI replies & edits .tex directly', '自动修改：AI 回复并直接修改 .tex'],
  ['Restore', '还原'],
  ['Maximize', '最大化'],
  ['AI chat font size: {v}px (click to reset to 12.5px)', '对话字号：{v}px（点击重置为 12.5px）'],
  ['Synced {path} to collab peers', '已将 {path} 同步给协作者'],
  ['New collaborator edit proposal ({n})!', '收到协作者的修改建议（{n}）！'],
  ['Synced {path} from disk', '已从磁盘同步 {path}'],
  ['Font {n}px', '字号 {n}px'],
  ['Font 14px', '字号 14px'],
  // The page's own choice dialog
  ['Confirm', '确认'],
  ['Unsaved changes', '未保存的修改'],
  ['Save', '保存'],
  ['Discard', '不保存'],
  ['Cancel', '取消'],
]);

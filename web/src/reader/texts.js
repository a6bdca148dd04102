// The PDF reader's own texts in both languages: [English, Chinese] (frame/ui_lang.js).
// Texts its pure modules compose with numbers or names in them are read back from the
// composed text ({parse: true}).
import { addTexts } from '../frame/ui_lang.js';

const parse = { parse: true };

export const READER_TEXTS = addTexts([
  // Loading and the centre messages
  ['Unsaved changes in {file} could not be saved; the PDF was not switched', '{file} 中未保存的修改无法保存，未切换 PDF'],
  ['Loading PDF...', '正在加载 PDF...'],
  ['Loading document...', '正在加载文档...'],
  ['Reload failed', '重新加载失败'],
  ['Retry', '重试'],
  ['Error loading PDF', 'PDF 加载失败'],
  ['PDF updated', 'PDF 已更新'],
  ['No PDF selected', '未选择 PDF'],
  ['Choose a PDF from the Files sidebar, open a single file, or open an entire folder.', '从侧栏的文件列表选择 PDF，或打开单个文件或整个文件夹。'],
  ['📄 Open File...', '📄 打开文件...'],
  ['📁 Open Folder...', '📁 打开文件夹...'],
  ['No PDF yet', '尚无 PDF'],
  ['No PDF opened', '未打开 PDF'],
  ['Auto-reload ON', '自动重载：开'],
  ['Auto-reload OFF', '自动重载：关'],
  ['Auto-reload when PDF is recompiled', 'PDF 重新编译后自动重载'],
  ['Reload current PDF', '重新加载当前 PDF'],
  // Tabs and drawer
  ['{path} — Click to switch open PDFs', '{path} — 点击切换已打开的 PDF', parse],
  ['1 PDF open', '已打开 1 个 PDF'],
  ['{n} PDFs open', '已打开 {n} 个 PDF', parse],
  ['1 PDF open — Click to expand list', '已打开 1 个 PDF — 点击展开列表'],
  ['{n} PDFs open — Click to expand list', '已打开 {n} 个 PDF — 点击展开列表', parse],
  ['Close {name}', '关闭 {name}'],
  ['Click to load', '点击加载'],
  ['Show/hide open PDFs', '显示/隐藏已打开的 PDF 列表'],
  // History and links
  ['Back to p. {page}', '后退到第 {page} 页', parse],
  ['Forward to p. {page}', '前进到第 {page} 页', parse],
  ['Jump Back to p. {page} (Alt+Left)', '后退跳转到第 {page} 页 (Alt+←)', parse],
  ['Jump Forward to p. {page} (Alt+Right)', '前进跳转到第 {page} 页 (Alt+→)', parse],
  ['Jump Back (Alt+Left)', '后退跳转 (Alt+←)'],
  ['Jump Forward (Alt+Right)', '前进跳转 (Alt+→)'],
  ['Jump to internal link', '跳转到文内链接'],
  ['Jump to {dest}', '跳转到 {dest}', parse],
  ['Page {page}', '第 {page} 页', parse],
  ['Rendering preview...', '正在绘制预览...'],
  ['Preview unavailable', '无法预览'],
  ['Link Hover Preview: ON (click to turn OFF floating theorem/equation previews)', '链接悬浮预览：开（点击关闭定理/公式悬浮预览）'],
  ['Link Hover Preview: OFF (click to enable floating theorem/equation previews)', '链接悬浮预览：关（点击开启定理/公式悬浮预览）'],
  ['Link preview ON', '链接预览：开'],
  ['Link preview OFF', '链接预览：关'],
  ['Jump Here', '跳转到此处'],
  // Outline
  ['Open a PDF to view bookmarks.', '打开 PDF 即可查看书签。'],
  ['This PDF has no outline bookmarks.', '此 PDF 没有目录书签。'],
  ['Could not load outline.', '无法加载目录。'],
  // Files tree
  ['Workspace', '工作区'],
  ['{name} (Source & PDF)', '{name}（源码与 PDF）', parse],
  ['No PDF files found in ', '未在以下文件夹中找到 PDF 文件：'],
  ['No PDF / LaTeX files found in ', '未在以下文件夹中找到 PDF / LaTeX 文件：'],
  ['folder', '文件夹'],
  ['No PDF files found yet. Enter a local path above.', '尚未找到 PDF 文件。请在上方输入本地路径。'],
  ['No project files found yet. Open a local PDF or .tex file.', '尚未找到项目文件。请打开本地 PDF 或 .tex 文件。'],
  ['Project', '项目'],
  ['New LaTeX / Bib file', '新建 LaTeX / Bib 文件'],
  ['Close folder', '关闭当前文件夹'],
  ['Hide subfolder {name}', '隐藏子文件夹 {name}'],
  ['{path} (click to fold; right-click or × to hide)', '{path}（点击折叠，右键或点 × 隐藏）'],
  ['Hidden subfolder: {name} (restore it from the row at the bottom)', '已隐藏子文件夹：{name}（底部可一键恢复）'],
  ['👁 {n} subfolder(s) hidden · click to restore all', '👁 已隐藏 {n} 个子文件夹 · 点击全部恢复'],
  ['All hidden subfolders restored', '已恢复所有隐藏的子文件夹'],
  // Find
  ['Match case (Aa)', '区分大小写 (Aa)'],
  ['Find in PDF...', '在 PDF 中查找...'],
  ['… {searched} / {total} p.', '… 已搜 {searched} / {total} 页'],
  ['{current} / {n} · {searched} / {total} p.', '{current} / {n} · 已搜 {searched} / {total} 页'],
]);

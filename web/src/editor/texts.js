// The source editor's own texts in both languages: [English, Chinese] (frame/ui_lang.js).
// The compile drawer's texts are composed elsewhere with numbers in them: those pairs are
// read back from the composed text ({parse: true}).
import { addTexts } from '../frame/ui_lang.js';

const parse = { parse: true };

export const EDITOR_TEXTS = addTexts([
  // The compile drawer and its button
  ['Logs', '日志'],
  ['Logs ✓', '日志 ✓'],
  ['Logs (⚠ {n})', '日志 (⚠ {n})', parse],
  ['Logs (✕ {n})', '日志 (✕ {n})', parse],
  ['Problems (0)', '问题 (0)'],
  ['Problems ({n})', '问题 ({n})', parse],
  ['{engine} failed ({n} error(s), {secs}s)', '{engine} 失败（{n} 个错误，{secs}s）', parse],
  ['Compiled cleanly with {engine} in {secs}s.', '已用 {engine} 顺利编译，用时 {secs}s。', parse],
  ['{engine} failed without a recognisable message — see Raw Log.', '{engine} 编译失败且没有可识别的信息——请查看原始日志。', parse],
  ['<div class="empty-hint">Click <b>▶ Recompile</b> (or press <b>Ctrl+S</b>) to compile LaTeX.</div>',
    '<div class="empty-hint">点击 <b>▶ 编译</b>（或按 <b>Ctrl+S</b>）编译 LaTeX。</div>'],
  ['(empty log)', '（日志为空）'],
  ['Compile failed', '编译失败'],
  ['ERROR', '错误'],
  ['WARNING', '警告'],
  ['error', '出错'],
  ['Close', '关闭'],
  ['Drag to resize the log', '拖动调整日志高度'],
  // Compiling
  ['⚡ Compiling...', '⚡ 编译中...'],
  ['Compiling...', '编译中...'],
  ['Compiled ({secs}s)', '编译完成（{secs}s）', parse],
  ['Compiled with errors', '编译完成但有错误'],
  ['Compile failed — see Logs', '编译失败——请查看日志'],
  ['Compiling in browser (WebAssembly)...', '正在浏览器内编译（WebAssembly）...'],
  ['Compiling LaTeX...', '正在编译 LaTeX...'],
  ['Compile error', '编译出错'],
  // Files
  ['(No .tex files found)', '（未找到 .tex 文件）'],
  ['Unsaved changes of {file} kept', '已保留 {file} 未保存的修改'],
  ['Could not read file', '无法读取文件'],
  ['Kept in the room only: nothing is written to disk', '只保存在房间中：不写入磁盘'],
  ['Conflict: file changed on disk', '冲突：文件已在磁盘上被修改'],
  ['Saved {file}', '已保存 {file}', parse],
  ['Save failed', '保存失败'],
  ['File already exists: {file}', '文件已存在：{file}'],
  ['Created {file}', '已创建 {file}'],
  ['Could not create file', '无法创建文件'],
  // Snapshots and proposals
  ['Enter a relative path inside the project (e.g. <code>sections/intro.tex</code> or <code>refs.bib</code>):',
    '输入项目内的相对路径（例如 <code>sections/intro.tex</code> 或 <code>refs.bib</code>）：'],
  ['Version Snapshots', '版本快照'],
  ['Snapshots — {file}', '历史快照 — {file}'],
  ['Snapshots', '历史快照'],
  ['No backup snapshots saved for this file yet. Snapshots are created automatically before edits, collaborator changes, and proposal accepts.',
    '此文件还没有备份快照。每次修改、协作者更改和接受修改建议之前都会自动创建快照。'],
  ['Loading snapshots...', '正在加载快照...'],
  ['Failed to load snapshots.', '加载快照失败。'],
  ['Restoring...', '正在恢复...'],
  ['Restore This Version', '恢复此版本'],
  ['Restored {file}', '已恢复 {file}'],
  ['Restore failed', '恢复失败'],
  ['Loading proposals...', '正在加载修改建议...'],
  ['No collaborator edit proposals yet.', '暂无协作者的修改建议。'],
  ['Failed to load proposals.', '加载修改建议失败。'],
  ['Proposal rejected', '已拒绝修改建议'],
  ['Applying...', '正在应用...'],
  ['Proposal accepted & recompiled ✓', '已接受修改建议并重新编译 ✓'],
  ['Proposals ({n})', '修改建议 ({n})'],
  // SyncTeX (composed by editor/synctex.js)
  ['No SyncTeX match (recompile first)', '没有 SyncTeX 匹配（请先重新编译）'],
  ['Synced to p. {page}', '已定位到第 {page} 页', parse],
  ['SyncTeX lookup failed', 'SyncTeX 查找失败'],
  ['No SyncTeX target here', '此处没有 SyncTeX 目标'],
  // The find panel
  ['{n} of {total}', '第 {n} / {total} 个'],
  ['No matches', '无匹配'],
  ['{total} matches', '{total} 个匹配'],
]);

// The styles manager's decisions, apart from the markup: what the header button, the sync
// bar and the rows show, which local rule files are offered, what a save sends, and the
// version names. The texts come out in the interface language (styles/texts.js).
import { tr } from '../frame/ui_lang.js';
import './texts.js';

const str = (v) => (typeof v === 'string' ? v : '');
const trimmed = (v) => str(v).trim();
const arr = (v) => (Array.isArray(v) ? v : []);

export const DEFAULT_STYLE_NAME = '数学与学术写作准则';
export const NEW_DRAFT_BADGE = '(未保存新草稿 .md)';

// The chat head's style button: label, tooltip and whether it carries `style-active`.
export function styleHeaderView(profiles, activeIds) {
  const ids = arr(activeIds);
  const n = ids.length;
  if (n === 0) {
    return { text: tr('✦ Style'), title: tr('编写个人写作风格 / 让 AI 提问澄清并润色为 Markdown 档案 (.md)'), active: false };
  }
  const names = arr(profiles).filter((p) => p && ids.includes(p.id)).map((p) => str(p.name));
  return {
    text: tr('✦ Style ({n})', { n }),
    title: tr('已启用写作风格 ({n})：{names}（点击编写、让 AI 提问澄清或润色）', { n, names: names.join(tr('、')) }),
    active: true,
  };
}

// The sync bar's status line from a list payload: {on, text, tone ('green' | 'muted'), title}.
export function externalSyncView(answer) {
  const a = answer && typeof answer === 'object' ? answer : {};
  const on = a.syncExternalAi !== false;
  if (!on) {
    return { on, text: tr('已暂停外部同步'), tone: 'muted', title: tr('已关闭同步至外部 AI 全局规则文件（软件内所有 AI 仍正常生效）') };
  }
  const status = a.externalSyncStatus && typeof a.externalSyncStatus === 'object' ? a.externalSyncStatus : {};
  const targets = arr(status.targets).filter((t) => t && typeof t === 'object');
  const okCount = targets.filter((t) => t.ok === true).length;
  if (okCount === 0) {
    return {
      on, text: tr('保存或勾选后自动同步'), tone: 'muted',
      title: tr('同步目标：Antigravity SKILL.md · Claude CLAUDE.md · Codex AGENTS.md · Gemini GEMINI.md'),
    };
  }
  const count = typeof status.activeCount === 'number' ? status.activeCount : arr(a.activeIds).length;
  const title = targets.map((t) => `${t.ok === true ? '✓' : '✗'} ${str(t.name)}: ${str(t.path)}`).join('\n');
  return { on, text: count > 0 ? tr('✓ 已同步 {n} 个 AI', { n: okCount }) : tr('✓ 已清空（未勾选风格）'), tone: 'green', title };
}

// The local rule files still worth offering: not already a profile by id, and not the
// source some profile was imported from.
export function offeredLocalSkills(localSkills, profiles) {
  const ps = arr(profiles).filter((p) => p && typeof p === 'object');
  const ids = new Set(ps.map((p) => str(p.id).toLowerCase()));
  const sources = ps.map((p) => str(p.sourceDesc).toLowerCase());
  return arr(localSkills).filter((s) => {
    if (!s || typeof s !== 'object') return false;
    if (ids.has(str(s.id).toLowerCase())) return false;
    const p = str(s.path).toLowerCase();
    return !(p && sources.some((d) => d.includes(p)));
  });
}

// The active list a row's checkbox sends: appended at the end when ticked, removed when not.
export function toggledActiveIds(activeIds, id, checked) {
  const rest = arr(activeIds).filter((x) => x !== id);
  return checked ? [...rest, id] : rest;
}

export function profileFileName(p) {
  return str(p && p.fileName) || `${str(p && p.id)}.md`;
}

// "{fileName} · {kb} KB", never below 0.1 KB.
export function profileSubLine(p) {
  const kb = Math.max(0.1, Number(p && p.charCount) / 1024 || 0);
  return `${profileFileName(p)} · ${kb.toFixed(1)} KB`;
}

const VERSION_MARK = /^(.*?)\s*(?:\(v(\d+)\)|v(\d+))$/i;

// "{stem} (v{n})": one past the base's own version mark (2 without one), skipping names
// some listed profile already bears, in any letter case.
export function suggestNextStyleVersionName(base, profiles) {
  const clean = trimmed(base) || '写作风格';
  let stem = clean;
  let n = 2;
  const m = VERSION_MARK.exec(clean);
  if (m) {
    stem = m[1].trim() || clean;
    n = Number(m[2] || m[3]) + 1;
  }
  const taken = new Set(arr(profiles).map((p) => trimmed(p && p.name).toLowerCase()));
  while (taken.has(`${stem} (v${n})`.toLowerCase())) n += 1;
  return `${stem} (v${n})`;
}

const H1 = /^#\s+(.*)$/;

// The text of the first line that is a level-one heading, trimmed, or null.
export function firstLevelOneHeading(text) {
  for (const line of str(text).split('\n')) {
    const m = H1.exec(line.replace(/\r$/, ''));
    if (m) return m[1].trim();
  }
  return null;
}

// A new version's text: its first level-one heading takes the version name when it named
// the old style (or the title typed), or when there was no old name; other headings stay.
export function retitleForVersion(content, versionName, oldName, titleInput) {
  const lines = str(content).split('\n');
  const at = lines.findIndex((l) => H1.test(l.replace(/\r$/, '')));
  if (at < 0) return str(content);
  const heading = H1.exec(lines[at].replace(/\r$/, ''))[1].trim();
  if (oldName && heading !== oldName && heading !== trimmed(titleInput)) return str(content);
  lines[at] = `# ${versionName}`;
  return lines.join('\n');
}

// What a save sends, from the editor's state: {args, newVersion, name} or {empty: true}.
//   mode: "auto" | "overwrite" | "keep_old"; existing: a saved style is selected;
//   versionInput / switchActive: the version panel's name and checkbox.
export function buildStyleSave({
  mode = 'auto', existing, selectedId, profiles, titleInput, editorText, versionInput, switchActive,
}) {
  const content0 = trimmed(editorText);
  if (!content0) return { empty: true };
  const oldId = str(selectedId);
  const old = arr(profiles).find((p) => p && p.id === oldId);
  const oldName = old ? trimmed(old.name) : '';
  const newVersion = mode === 'keep_old' && !!existing;
  let name = trimmed(titleInput);
  let content = content0;
  if (newVersion) {
    const versionName = trimmed(versionInput) || suggestNextStyleVersionName(oldName || name, profiles);
    content = retitleForVersion(content0, versionName, oldName, titleInput);
    name = versionName;
  }
  const args = { name: name || DEFAULT_STYLE_NAME, content };
  if (newVersion) {
    args.saveAsNew = true;
    args.active = true;
    args.sourceDesc = oldName ? `Evolved from ${oldName}` : 'AI Co-Polished Version';
    if (switchActive && oldId) args.deactivateId = oldId;
  } else if (existing) {
    args.id = oldId;
  } else {
    args.active = true;
  }
  return { args, newVersion, name: args.name };
}

// The message a successful save shows.
export function savedMessage({ newVersion, mode, name }) {
  if (newVersion) return [tr('已保留老版本，并另存启用新版本「{name}」 ✓', { name }), 2600];
  if (mode === 'overwrite') return [tr('已覆盖更新「{name}」 ✓', { name }), 2200];
  return [tr('已保存并启用 Markdown 风格档案 ✓'), 2000];
}

// Whether the editor differs from the style as saved: its text (the store keeps it trimmed
// with one final line break, so the ends do not count), and for a saved style its title.
export function unsavedStyleChanges({ text, savedText, name, savedName, isNewDraft }) {
  if (trimmed(text) !== trimmed(savedText)) return true;
  return !isNewDraft && trimmed(name) !== trimmed(savedName);
}

// The undo button: hidden while nothing can be undone or a job runs; its depth past one.
export function undoButtonView(depth, assisting) {
  if (!depth || assisting) return { shown: false, text: '' };
  return { shown: true, text: depth > 1 ? tr('↩ 撤销润色 ({n})', { n: depth }) : tr('↩ 撤销润色') };
}

// The AI settings dialog's decisions, apart from its markup: which engine pill is active,
// which boxes show, what an agent's box says, the extra-folder list, the sign-in throttle
// and the arguments a save sends.
import { isStoppedText } from '../frame/job_text.js';
import { tr } from '../frame/ui_lang.js';
import './texts.js';

export const AGENT_KINDS = Object.freeze(['claude_cli', 'codex_cli', 'gemini_cli']);

const str = (v) => (typeof v === 'string' ? v : '');

// The web providers of a settings view (its `webProviders`, in the back end's order): the
// engine's id and option text, the key field's label and placeholder, the key's argument
// and its removal flag, whether a key is stored and its mask, and the model (and base
// address) settings with their defaults. Entries without an id or settings are left out.
export function webProvidersOf(view) {
  const list = view && Array.isArray(view.webProviders) ? view.webProviders : [];
  return Object.freeze(list
    .filter((p) => p && typeof p === 'object' && /^[a-z][a-z0-9_]*$/.test(p.id) && str(p.keySetting) && str(p.modelSetting))
    .map((p) => Object.freeze({
      id: p.id,
      label: str(p.label) || p.id,
      keyLabel: str(p.keyLabel),
      keyPlaceholder: str(p.keyPlaceholder),
      keySetting: p.keySetting,
      clearFlag: str(p.clearFlag),
      hasKey: p.hasKey === true,
      keyMasked: str(p.keyMasked),
      modelSetting: p.modelSetting,
      defaultModel: str(p.defaultModel),
      baseUrlSetting: str(p.baseUrlSetting),
      defaultBaseUrl: str(p.defaultBaseUrl),
    })));
}

// The element ids of a web provider's box: "openai" gives aiOpenaiFields, aiOpenaiKeyInput, ...
export function webBoxIds(id) {
  const part = String(id).charAt(0).toUpperCase() + String(id).slice(1);
  return {
    box: `ai${part}Fields`,
    keyInput: `ai${part}KeyInput`,
    clear: `btnClear${part}Key`,
    baseUrlInput: `ai${part}BaseUrlInput`,
    modelInput: `ai${part}ModelInput`,
  };
}

// The names the sign-in texts use, and the ones the pill's switch status uses.
export const AGENT_NAMES = Object.freeze({
  claude_cli: 'Claude Code CLI', codex_cli: 'OpenAI Codex CLI', gemini_cli: 'Google Gemini CLI',
});
export const PILL_SWITCH_NAMES = Object.freeze({
  claude_cli: '独立 Claude Code CLI', codex_cli: '独立 OpenAI Codex CLI', gemini_cli: 'Google Gemini CLI',
});

// The pills in their order: the key the markup names, the engine, the agy vendor pool and
// the agent whose detection shows or hides the pill. The "api" pill stands for every web
// provider of the view (webIds below) and picks the first when none is chosen.
export const ENGINE_PILLS = Object.freeze([
  { key: 'auto', engine: 'auto' },
  { key: 'agy-google', engine: 'agy', vendor: 'google', agent: 'agy' },
  { key: 'agy-anthropic', engine: 'agy', vendor: 'anthropic', agent: 'agy' },
  { key: 'claude_cli', engine: 'claude_cli', agent: 'claude_cli' },
  { key: 'codex_cli', engine: 'codex_cli', agent: 'codex_cli' },
  { key: 'gemini_cli', engine: 'gemini_cli', agent: 'gemini_cli' },
  { key: 'custom_cli', engine: 'custom_cli' },
  { key: 'api' },
].map(Object.freeze));

// The agy choice is on an extra pool (Claude or GPT) for agy or auto with such a vendor.
export function isExtraAgyPool(provider, vendor) {
  return (provider === 'agy' || provider === 'auto') && (vendor === 'anthropic' || vendor === 'openai');
}

// `webIds`: the web providers' ids, all of which the "🔑 API Key" pill stands for.
export function activePillKey(provider, vendor, webIds = []) {
  if (webIds.includes(provider)) return 'api';
  if (isExtraAgyPool(provider, vendor)) return 'agy-anthropic';
  if (provider === 'agy') return 'agy-google';
  return provider || 'auto';
}

// `found`: {agy, claude_cli, codex_cli, gemini_cli} booleans. [{key, active, hidden, dot}].
export function enginePillsView(provider, vendor, found = {}, webIds = []) {
  const active = activePillKey(provider, vendor, webIds);
  return ENGINE_PILLS.map((p) => {
    const detected = p.agent ? !!found[p.agent] : false;
    return { key: p.key, active: p.key === active, hidden: !!p.agent && !detected && p.key !== active, dot: detected };
  });
}

// Which boxes of the dialog show for engine `provider`: each web provider's for its own
// engine, and the first one's also for auto when no agent was found.
export function fieldVisibility(provider, found = {}, webIds = []) {
  const noAgent = !found.agy && !AGENT_KINDS.some((k) => found[k]);
  const shown = {
    aiAgyBox: provider === 'auto' || provider === 'agy',
    aiAgySubscriptionNote: !!found.agy,
    aiClaudeCliBox: provider === 'claude_cli',
    aiCodexCliBox: provider === 'codex_cli',
    aiGeminiCliBox: provider === 'gemini_cli',
    aiCustomCliBox: provider === 'custom_cli',
  };
  webIds.forEach((id, i) => {
    shown[webBoxIds(id).box] = provider === id || (i === 0 && provider === 'auto' && noAgent);
  });
  return shown;
}

export function agentBadge(found, resolvedPath = '') {
  return found
    ? { text: tr('Installed ✓'), cls: 'ok', title: String(resolvedPath || '') }
    : { text: tr('Not found'), cls: 'missing', title: String(resolvedPath || '') };
}

// An agent box's path rows: the detected row replaces the path row when the agent was found
// at a resolved path and no custom path is saved.
export function agentPathView(found, resolvedPath, savedPath) {
  const resolved = String(resolvedPath || '');
  const saved = String(savedPath || '');
  const detected = !!found && !!resolved && !saved.trim();
  return {
    placeholder: resolved ? tr('Detected: {path}', { path: resolved }) : null,
    detectedShown: detected,
    detectedText: detected ? tr('✓ 已自动扫描定位：{path}', { path: resolved }) : '',
    pathShown: !detected,
  };
}

// The model select of an agent box: the default, each scanned model once, or the saved
// model marked as saved when nothing was scanned. {options: [{value, text}], selected}.
export function agentModelOptions(models, savedModel) {
  const saved = String(savedModel || '');
  const options = [{ value: '', text: tr('Default (CLI Auto)') }];
  const seen = new Set();
  for (const m of Array.isArray(models) ? models : []) {
    const id = m && m.id !== undefined && m.id !== null ? String(m.id) : '';
    if (!id || seen.has(id)) continue;
    seen.add(id);
    const label = m.label !== undefined && m.label !== null ? String(m.label) : id;
    options.push({ value: id, text: label && label !== id ? `${label} (${id})` : id });
  }
  if (saved && seen.has(saved)) return { options, selected: saved };
  if (saved && !seen.size) {
    options.push({ value: saved, text: tr('{model} (saved)', { model: saved }) });
    return { options, selected: saved };
  }
  return { options, selected: '' };
}

// Two listed folders are one when they match after trimming; Windows paths (a drive letter
// or a backslash) also ignoring letter case, as their file systems do.
export function sameFolder(a, b) {
  const x = String(a || '').trim();
  const y = String(b || '').trim();
  if (x === y) return true;
  const windows = (p) => /^[A-Za-z]:[\\/]/.test(p) || p.includes('\\');
  return windows(x) && windows(y) && x.toLowerCase() === y.toLowerCase();
}

// The list with `folder` appended, unless it is blank or already listed.
export function addExtraDir(list, folder) {
  const current = Array.isArray(list) ? list.slice() : [];
  const path = String(folder || '').trim();
  if (!path || current.some((d) => sameFolder(d, path))) return current;
  current.push(path);
  return current;
}

// At most one sign-in check per kind within `windowMs`; the time counts from the attempt,
// so a failed check also holds the next one back.
export function createSignInThrottle(windowMs = 15000) {
  const last = new Map();
  return {
    allow(kind, now = Date.now()) {
      const before = last.get(kind);
      if (before !== undefined && now - before < windowMs) return false;
      last.set(kind, now);
      return true;
    },
  };
}

// The message an answer of ensure_cli_logged_in leads to, or '' when none.
export function signInCheckMessage(kind, answer) {
  const a = answer && typeof answer === 'object' ? answer : {};
  if (!a.launchedLogin) return '';
  const name = AGENT_NAMES[kind] || String(kind);
  return a.directBrowser
    ? tr('检测到 {name} 尚未授权登录，已自动在浏览器打开授权页——点击「同意授权」后即可直接使用！', { name })
    : tr('检测到 {name} 尚未登录，已自动打开授权引导窗口。', { name });
}

// The status after "Launch ... Sign-In" of an agent box: [text, ms].
export function launchLoginStatus(kind, answer, failed) {
  const name = AGENT_NAMES[kind] || String(kind);
  if (failed) return [tr('Failed to launch sign-in'), 2200];
  if (answer && answer.directBrowser) return [tr('已在浏览器打开 {name} 授权登录页，点击同意授权即可完成登录 ✓', { name }), 4000];
  return [tr('Opened terminal to install/sign in to {name}', { name }), 3200];
}

const trimmed = (v) => String(v === undefined || v === null ? '' : v).trim();

const FINISHED = ['done', 'error', 'needs_setup'];

// The dialog's last-run line: {text, error} or null. The page's own record of the shown
// conversation's job is newer than the settings view it read when the dialog opened, once
// that job has finished; a stopped turn reads as a stop, not an error.
export function lastRunView(pageJob, viewJob) {
  const fresh = pageJob && typeof pageJob === 'object' && FINISHED.includes(pageJob.status);
  const j = fresh ? pageJob : (viewJob && typeof viewJob === 'object' ? viewJob : {});
  const error = trimmed(j.error);
  const summary = trimmed(j.summaryShort);
  if (error && j.status === 'error' && isStoppedText(error)) return { text: tr('Last AI run: {summary}', { summary: tr('AI stopped') }), error: false };
  if (error) return { text: tr('Last AI error: {error}', { error: tr(error) }), error: j.status === 'error' };
  if (summary) return { text: tr('Last AI run: {summary}', { summary: tr(summary) }), error: false };
  return null;
}

// The arguments of "Save Settings" from the form's values, by setting. For each of
// `webProviders` (webProvidersOf) its model and base address go trimmed, its key as typed,
// or its removal flag when `form.clearKeys` marks the key.
export function buildSaveArgs(form, webProviders = []) {
  const f = form || {};
  const args = {
    provider: f.provider || 'auto',
    applyMode: f.applyMode || 'direct',
    smartContext: f.smartContext === undefined ? true : !!f.smartContext,
    agyEffort: f.agyEffort || 'medium',
    agyModel: f.agyModel || '',
    agyAgentMode: f.agyAgentMode || 'auto',
    claudeCliPath: trimmed(f.claudeCliPath),
    claudeCliModel: trimmed(f.claudeCliModel),
    codexCliPath: trimmed(f.codexCliPath),
    codexCliModel: trimmed(f.codexCliModel),
    geminiCliPath: trimmed(f.geminiCliPath),
    geminiCliModel: trimmed(f.geminiCliModel),
    customCliCmd: trimmed(f.customCliCmd),
    customCliModel: trimmed(f.customCliModel),
    extraDirs: Array.isArray(f.extraDirs) ? f.extraDirs.slice() : [],
  };
  for (const p of webProviders) {
    args[p.modelSetting] = trimmed(f[p.modelSetting]);
    if (p.baseUrlSetting) args[p.baseUrlSetting] = trimmed(f[p.baseUrlSetting]);
    const key = p.keySetting;
    if (f.clearKeys && f.clearKeys[key] && p.clearFlag) args[p.clearFlag] = true;
    else args[key] = f[key] === undefined || f[key] === null ? '' : String(f[key]);
  }
  return args;
}

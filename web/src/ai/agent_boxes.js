// The three agent boxes of the AI settings dialog (Claude Code, Codex CLI, Gemini CLI) share
// one layout; the markup holds an empty box for each and this fills it once.
import { els } from '../frame/state.js';
import { el, fieldRow, withId } from './dom.js';

// kind, the view keys' prefix, the element ids' part, and the box's own texts.
export const AGENT_BOXES = Object.freeze([
  { kind: 'claude_cli', key: 'claudeCli', ids: 'ClaudeCli', title: 'Claude Code CLI', exe: 'claude', login: 'Launch Claude Code CLI Install / Sign-In' },
  { kind: 'codex_cli', key: 'codexCli', ids: 'CodexCli', title: 'OpenAI Codex CLI', exe: 'codex', login: 'Launch OpenAI Codex CLI Install / Sign-In' },
  { kind: 'gemini_cli', key: 'geminiCli', ids: 'GeminiCli', title: 'Google Gemini CLI', exe: 'gemini', login: 'Launch Google Gemini CLI Install / Sign-In' },
].map(Object.freeze));

function buildBox(box, spec) {
  const p = `ai${spec.ids}`;
  const model = withId(el('select', { cls: 'editor-select ai-wide-select' }), `${p}ModelInput`);
  const path = withId(el('input', { cls: 'path-input' }), `${p}PathInput`);
  Object.assign(path, { type: 'text', spellcheck: false, autocomplete: 'off', placeholder: `Auto-detect ${spec.exe} executable (leave blank)` });
  const toggle = withId(el('button', { cls: 'btn ai-box-btn', text: 'Custom Path' }), `btnToggle${spec.ids}Path`);
  const login = withId(el('button', { cls: 'btn ai-login-btn', text: spec.login }), `btnLaunch${spec.ids}Login`);
  toggle.type = 'button';
  login.type = 'button';
  const detected = withId(el('div', { cls: 'ai-detected-row' }, [
    withId(el('span', { cls: 'ai-detected-text' }), `${p}DetectedText`), toggle,
  ]), `${p}DetectedRow`);
  detected.hidden = true;
  box.replaceChildren(
    el('div', { cls: 'ai-cli-head' }, [
      el('span', { cls: 'ai-cli-title', text: spec.title }),
      withId(el('span', { cls: 'ai-cli-badge missing', text: 'Not found' }), `${p}StatusBadge`),
    ]),
    fieldRow('Model', model),
    detected,
    fieldRow('CLI Path', path, { rowId: `${p}PathRow` }),
    login,
  );
}

// Fills each empty agent box of the markup; a box already filled is left alone.
export function buildAgentBoxes() {
  for (const spec of AGENT_BOXES) {
    const box = els[`ai${spec.ids}Box`];
    if (box && !box.children.length) buildBox(box, spec);
  }
}

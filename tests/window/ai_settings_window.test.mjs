// The AI settings dialog in the real program and window: opened from the frame's settings
// with real clicks, a model and a key typed with real keys, saved, and read back. The page
// is the built one, given as a live interface folder with a small driver after its script
// that says where to click next in the window title; the program runs in a private keyring
// session (tests/support/with_keyring).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import {
  REPO_ROOT, startProgram, waitForTitle, geometry, poll, screenshot, tempDir, windowName, x,
} from './window_rig.mjs';

const DIST = path.join(REPO_ROOT, 'build/dist-web');
const BULLETS = '\u2022\u2022\u2022\u2022';

function builtPage() {
  const html = fs.readFileSync(path.join(DIST, 'index.html'), 'utf8');
  const css = /<style id="twvAppStyle">([\s\S]*?)<\/style>/.exec(html)[1];
  const body = /<body>([\s\S]*)<\/body>/.exec(html)[1];
  return { css, body, js: fs.readFileSync(path.join(DIST, 'app.embedded.js'), 'utf8') };
}

// Each step waits for its condition, then names its action in the title: "step:N:click:X:Y"
// (the element's centre in the window) or "step:N:type". The last reports what was saved.
const DRIVER = `
;(async () => {
  const w = window.__SHELL_API__.window.getCurrentWindow();
  const $ = (sel) => document.querySelector(sel);
  const visible = (sel) => { const e = $(sel); return !!e && e.getClientRects().length > 0; };
  const until = async (f) => { for (;;) { try { if (f()) return; } catch (_) {} await new Promise((r) => setTimeout(r, 50)); } };
  // Brought into view first, as a user would scroll to it (the settings tabs can overflow).
  const centre = (sel) => { $(sel).scrollIntoView({ block: 'nearest', inline: 'nearest' }); const r = $(sel).getBoundingClientRect(); return Math.round(r.left + r.width / 2) + ':' + Math.round(r.top + r.height / 2); };
  // Loaded, with its usage and quota boxes answered (they change the dialog's height).
  const settingsLoaded = () => $('#aiSettingsModal').classList.contains('visible') && $('#aiClaudeCliModelInput').options.length > 0
    && $('#aiUsageSummaryGrid').children.length === 4 && !$('#btnRefreshAiQuota').disabled;
  // Where to click once the layout holds still.
  const settledCentre = async (sel) => {
    for (let last = ''; ;) {
      const now = centre(sel);
      if (now === last) return now;
      last = now;
      await new Promise((r) => setTimeout(r, 150));
    }
  };
  const steps = [
    [() => window.__TWV_APP_BOOTED__ === true, 'click', '#btnAppSettings'],
    [() => $('#appSettingsModal').classList.contains('visible'), 'click', '#tabSetAi'],
    [() => visible('#btnAiSettings'), 'click', '#btnAiSettings'],
    [settingsLoaded, 'click', '[data-pill="api"]'],
    [() => $('#aiProviderSelect').value === 'gemini', 'click', '#aiGeminiModelInput'],
    [() => document.activeElement === $('#aiGeminiModelInput'), 'type', 'gemini-window-model'],
    [() => $('#aiGeminiModelInput').value === 'gemini-window-model', 'click', '#aiGeminiKeyInput'],
    [() => document.activeElement === $('#aiGeminiKeyInput'), 'type', 'AIzaSy-window-key-0123-LAST'],
    [() => $('#aiGeminiKeyInput').value === 'AIzaSy-window-key-0123-LAST', 'click', '#btnSaveAiSettings'],
    [() => !$('#aiSettingsModal').classList.contains('visible'), 'click', '#btnAppSettings'],
    [() => $('#appSettingsModal').classList.contains('visible'), 'click', '#tabSetAi'],
    [() => visible('#btnAiSettings'), 'click', '#btnAiSettings'],
  ];
  for (let i = 0; i < steps.length; i += 1) {
    const [ready, action, arg] = steps[i];
    await until(ready);
    await w.setTitle('step:' + i + ':' + action + ':' + (action === 'click' ? await settledCentre(arg) : arg));
  }
  await until(() => settingsLoaded() && $('#aiProviderSelect').value === 'gemini');
  const fields = {
    provider: $('#aiProviderSelect').value, model: $('#aiGeminiModelInput').value, key: $('#aiGeminiKeyInput').value,
    status: $('#statusPill').textContent,
  };
  await w.setTitle('done:' + JSON.stringify(fields));
})();
`;

test('the AI settings dialog opens from the frame and a save round-trips', async () => {
  const page = builtPage();
  const dataDir = tempDir('ostri-win-ai-');
  const app = startProgram({
    dataDir,
    launcher: [path.join(REPO_ROOT, 'tests/support/with_keyring')],
    live: { css: page.css, body: page.body, js: page.js + DRIVER },
  });
  try {
    let done = null;
    let step = -1;
    while (!done) {
      const win = await waitForTitle(/^(step:\d+:|done:)/, 60000);
      if (win.name.startsWith('done:')) {
        done = { id: win.id, fields: JSON.parse(win.name.slice(5)) };
        break;
      }
      const [, n, action, ...rest] = win.name.split(':');
      if (Number(n) === step) {
        await new Promise((r) => setTimeout(r, 50));
        continue;
      }
      step = Number(n);
      if (action === 'click') {
        const g = geometry(win.id);
        x('xdotool', ['mousemove', String(g.x + Number(rest[0])), String(g.y + Number(rest[1])), 'click', '1']);
      } else {
        x('xdotool', ['key', 'ctrl+a']);
        x('xdotool', ['type', '--delay', '15', rest.join(':')]);
      }
      await poll(`step ${n} to be taken`, () => windowName(win.id) !== win.name, 20000).catch((e) => {
        screenshot(win.id, `ai-settings-window-stuck-${n}`);
        throw e;
      });
    }
    assert.deepEqual(done.fields, {
      provider: 'gemini', model: 'gemini-window-model', key: `${BULLETS}LAST`, status: 'AI settings saved ✓',
    });
    const stored = JSON.parse(fs.readFileSync(path.join(dataDir, 'ai_config.json'), 'utf8'));
    assert.deepEqual([stored.provider, stored.geminiModel, stored.geminiApiKey], ['gemini', 'gemini-window-model', '']);
    await new Promise((r) => setTimeout(r, 1500));
    const shot = await poll('the dialog to paint', () => {
      const s = screenshot(done.id, 'ai-settings-window');
      return s && s.spread > 0.02 ? s : null;
    });
    assert.ok(shot.spread > 0.02);
  } finally {
    await app.stop();
  }
});

// A chat turn in the real window: the page's composer sends a message typed on the keyboard,
// the back end asks the loopback OpenAI-compatible mock, and the reply is drawn in the pane.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { startProgram, waitForTitle, geometry, poll, screenshot, tempDir, x } from './window_rig.mjs';
import { startOpenAiMock } from '../servers/openai_mock.mjs';

const HOST_BIN = path.resolve('build/ostrivane-host');

// Pixels that differ between two screenshots inside one region (WxH+X+Y).
function changedPixels(a, b, region) {
  try {
    execFileSync('compare', ['-metric', 'AE', '-fuzz', '8%', `${a}[${region}]`, `${b}[${region}]`, 'null:'], { stdio: 'pipe' });
    return 0;
  } catch (e) {
    return Number(String(e.stderr).trim().split(/\s/)[0]) || 0;
  }
}

// The AI settings written the way the page writes them: through the tool, in the batch host.
function saveSettings(dataDir, settings) {
  const line = JSON.stringify({ cmd: 'dispatch_tool', args: { name: 'save_ai_settings', arguments: settings } });
  const out = execFileSync(HOST_BIN, ['--data-dir', dataDir, '--batch'], { input: `${line}\n`, encoding: 'utf8' });
  assert.ok(out.includes('"ok"'), out);
}

test('a turn typed into the chat pane shows its reply', async () => {
  const mock = await startOpenAiMock();
  const dir = tempDir('ostri-win-chat-');
  fs.writeFileSync(path.join(dir, 'paper.tex'), '\\documentclass{article}\\begin{document}Chat window test\\end{document}\n');
  execFileSync('pdflatex', ['-interaction=nonstopmode', 'paper.tex'], { cwd: dir, stdio: 'ignore' });
  const data = tempDir('ostri-win-chat-data-');
  saveSettings(data, { provider: 'openai', openaiBaseUrl: mock.url, openaiModel: 'mock-model' });
  mock.script({ text: 'Window reply: $e^{i\\pi}+1=0$ holds.' });
  const app = startProgram({ target: path.join(dir, 'paper.pdf'), dataDir: data, env: { OPENAI_API_KEY: 'sk-window' } });
  try {
    const win = await waitForTitle(/^Ostrivane$/);
    await poll('the page to paint', () => {
      const s = screenshot(win.id, 'chat-window-start');
      return s && s.spread > 0.02 ? s : null;
    });
    const g = geometry(win.id);
    // Into the composer's text field, above its row of controls (two rows at this width).
    x('xdotool', ['mousemove', String(g.x + 140), String(g.y + g.height - 105), 'click', '1']);
    x('xdotool', ['type', '--delay', '20', 'Hello from the window']);
    const typed = screenshot(win.id, 'chat-window-typed');
    x('xdotool', ['key', 'Return']);
    await poll('the mock to be asked', () => (mock.lastPrompt().includes('Hello from the window') ? true : null), 30000);
    const threads = path.join(dir, '.tavrin/chats/threads');
    await poll('the reply to be stored', () => {
      const files = fs.existsSync(threads) ? fs.readdirSync(threads) : [];
      return files.some((f) => fs.readFileSync(path.join(threads, f), 'utf8').includes('Window reply')) ? true : null;
    }, 30000);
    // Drawn: the message list (above the composer) changes from the empty-conversation card.
    await poll('the reply to be drawn', () => {
      const shot = screenshot(win.id, 'chat-window-reply');
      return shot && changedPixels(typed.file, shot.file, '340x560+10+90') > 3000 ? shot : null;
    }, 15000);
    assert.equal(app.child.exitCode, null, app.stderr());
  } finally {
    await app.stop();
    await mock.close();
  }
});

// Shared by the rooms' browser tests: projects compiled by real TeX, pages on their own test
// hosts (each its own data folder) in one browser, the test relay, and a watcher of files.
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { makeTempDir, writeFile, startHost, openPage } from './harness.mjs';

// The editor's own helpers, for the rooms' tests too.
export { editorText, typeAtEndOfLine, waitForEditorFile } from './editor_support.mjs';

// A 1 x 1 PNG, as a picture the project includes.
export const FIG_PNG = Buffer.from('iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==', 'base64');

export function makeProject(files, { compile = true, assets = {} } = {}) {
  const dir = makeTempDir('ostri-room-proj-');
  for (const [rel, text] of Object.entries(files)) writeFile(path.join(dir, rel), text);
  for (const [rel, bytes] of Object.entries(assets)) {
    fs.mkdirSync(path.dirname(path.join(dir, rel)), { recursive: true });
    fs.writeFileSync(path.join(dir, rel), bytes);
  }
  if (compile) execFileSync('pdflatex', ['-interaction=nonstopmode', 'main.tex'], { cwd: dir, stdio: 'ignore' });
  return { dir, pdf: path.join(dir, 'main.pdf'), read: (rel) => fs.readFileSync(path.join(dir, rel), 'utf8'), file: (rel) => path.join(dir, rel) };
}

// A host on its own data folder with the collaboration settings stored, and its page.
export async function startRoomPage(browser, { target, config = {}, dialogAnswers } = {}) {
  const host = await startHost({ target, dialogAnswers });
  await host.callTool('save_collab_config', config);
  const page = await openPage(browser.context, host);
  page.on('dialog', (d) => d.dismiss().catch(() => {}));
  return {
    host, page,
    async close() {
      await page.close().catch(() => {});
      await host.stop();
    },
  };
}

export async function waitForEditorText(page, pattern, timeout = 10000) {
  await page.waitForFunction((src) => new RegExp(src).test([...document.querySelectorAll('#cmHost .cm-line')].map((l) => l.textContent).join('\n')), pattern.source, { timeout });
}

export async function waitForStatus(page, pattern, timeout = 10000) {
  await page.waitForFunction((src) => new RegExp(src).test(document.getElementById('statusPill').textContent), pattern.source, { timeout });
}

export async function waitForText(page, selector, pattern, timeout = 10000) {
  await page.waitForFunction(([sel, src]) => {
    const el = document.querySelector(sel);
    return !!el && new RegExp(src).test(el.textContent);
  }, [selector, pattern.source], { timeout });
}

// Through the settings dialog, as the author does.
export async function openCollabDialog(page, tab = 'room') {
  await page.click('#btnAppSettings');
  await page.click('#btnCollab');
  await page.waitForSelector('#collabModal.visible');
  if (tab === 'join') await page.click('#collabTabJoin');
  if (tab === 'settings') await page.click('#collabTabSettings');
}

export async function closeCollabDialog(page) {
  await page.click('#btnCloseCollabModal');
}

export async function joinInPage(page, link, consent) {
  await openCollabDialog(page, 'join');
  await page.fill('#collabJoinUrlInput', link);
  await page.click('#btnJoinBrowserOnly');
  if (consent) await page.click(`.choice-dialog .btn:text-is("${consent}")`);
}

export async function waitUntil(check, timeoutMs = 10000, what = 'a condition') {
  const end = Date.now() + timeoutMs;
  for (;;) {
    const v = await check();
    if (v) return v;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 20));
  }
}

// Notes every distinct content a file takes, with the time it was first seen.
export function watchFile(file) {
  const seen = [];
  const read = () => { try { return fs.readFileSync(file, 'utf8'); } catch (_) { return null; } };
  let last = read();
  const timer = setInterval(() => {
    const now = read();
    if (now !== last) {
      seen.push({ at: Date.now(), text: now });
      last = now;
    }
  }, 10);
  return { changes: seen, stop: () => clearInterval(timer) };
}

// Through the settings dialog's appearance tab, so the page keeps its room.
export async function setTheme(page, theme) {
  await page.click('#btnAppSettings');
  await page.click('#tabSetAppearance');
  await page.selectOption('#appThemeSelect', theme);
  await page.waitForFunction((t) => document.documentElement.dataset.theme === t, theme);
  await page.keyboard.press('Escape');
}
